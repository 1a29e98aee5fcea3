/*
 * Paints a flat, pointing-hand push button the usual way, then adds the focus mark over it while
 * it has focus, coloured from the window colour.
 */
#include "ui/LinkButton.h"

#include "ui/FocusMark.h"

#include <QPainter>

LinkButton::LinkButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
}

void LinkButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter p(this);
    FocusMark::draw(p, QRectF(rect()), 4, FocusMark::colourOn(palette().color(QPalette::Window)));
}
