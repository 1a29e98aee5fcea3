/*
 * Paints a button entirely through a stored function, then shades it while pressed and rings it
 * while it has focus or a keyboard mark set from outside. dialogButton supplies one such function:
 * a rounded fill with centred text.
 */
#include "ui/PaintedButton.h"

#include "ui/FocusMark.h"
#include "ui/PanelStyle.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

PaintedButton::PaintedButton(PaintFn paint, QWidget *parent)
    : QAbstractButton(parent)
    , m_paint(std::move(paint))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

PaintedButton *PaintedButton::dialogButton(const QString &text, const QColor &fill, const QColor &textColor,
                                           QWidget *parent)
{
    auto *button = new PaintedButton(
        [fill, textColor](QPainter &p, const QRectF &r, const QAbstractButton &b) {
            QPainterPath shape;
            shape.addRoundedRect(r, 9, 9);
            p.fillPath(shape, fill);
            p.setPen(textColor);
            p.setFont(PanelStyle::font(13, QFont::DemiBold));
            p.drawText(r, Qt::AlignCenter, b.text());
        },
        parent);
    button->setText(text);
    button->setMinimumHeight(38);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setHint(QSize(100, 38));
    button->setFocusMarkRadius(9);
    return button;
}

void PaintedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_paint(p, QRectF(rect()), *this);
    if (isDown()) {
        // Pressed: a light shade over the button's drawing.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(rect(), QColor(0, 0, 0, 24));
    }
    if (hasFocus() || m_keyboardMark) {
        // Back to normal blending, so the mark is not limited to the pixels already painted.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        FocusMark::draw(p, QRectF(rect()), m_focusRadius);
    }
}

void PaintedButton::setKeyboardMark(bool shown)
{
    // Setting the same value again causes no repaint.
    if (shown == m_keyboardMark)
        return;
    m_keyboardMark = shown;
    update();
}

void PaintedButton::keyPressEvent(QKeyEvent *event)
{
    // Space is the button's own key; Return presses a focused button too, as in dialogs.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
