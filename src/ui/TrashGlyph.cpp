/*
 * Paints the shared trash icon two pixels inside its fixed 30-pixel square, in the theme's ink at
 * 80% opacity.
 */
#include "ui/TrashGlyph.h"

#include "notes/PlumetTheme.h"
#include "ui/PanelIcons.h"
#include "ui/PanelStyle.h"

#include <QPainter>

TrashGlyph::TrashGlyph(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(30, 30);
}

void TrashGlyph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    PanelIcons::drawTrash(p, QRectF(2, 2, 26, 26), PanelStyle::withOpacity(PlumetTheme::ink(), 0.8));
}
