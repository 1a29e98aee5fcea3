/*
 * Paints the logo in a fixed square widget, inset by 8% of its width on every side, optionally
 * over a soft shadow cast by a smaller rounded square.
 */
#include "ui/LogoGlyph.h"

#include "ui/PanelIcons.h"
#include "ui/SoftShadow.h"

#include <QPainter>
#include <QPainterPath>

LogoGlyph::LogoGlyph(qreal size, bool shadow, QWidget *parent)
    : QWidget(parent)
    , m_shadow(shadow)
{
    // A size of 20 makes a 28 × 28 widget.
    const int side = qRound(size * 1.4);
    setFixedSize(side, side);
}

void LogoGlyph::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(width() * 0.08, width() * 0.08, -width() * 0.08, -width() * 0.08);
    if (m_shadow) {
        QPainterPath shape;
        // The shadow shape is inset a further 10% per side, so it stays under the logo.
        shape.addRoundedRect(
            box.adjusted(box.width() * 0.1, box.height() * 0.1, -box.width() * 0.1, -box.height() * 0.1), 6, 6);
        SoftShadow::draw(p, shape, 0.1, 5, 3);
    }
    PanelIcons::drawLogo(p, box);
}
