/*
 * Draws the four-colour G as four filled paths on a 24-unit grid, each built by its own helper and
 * filled in its own colour. paint saves the painter, turns on antialiasing, drops the pen, clips
 * and scales, fills the parts in order, then restores, so the caller's painter is left as it was.
 */
#include "account/ui/GoogleGGlyph.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>

namespace {

// Takes each channel as a fraction from 0 to 1.
QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); }

QPainterPath bluePart()
{
    QPainterPath p;
    p.moveTo(22.56, 12.25);
    p.cubicTo(22.56, 11.47, 22.49, 10.72, 22.36, 10);
    p.lineTo(12, 10);
    p.lineTo(12, 14.26);
    p.lineTo(17.92, 14.26);
    p.cubicTo(17.66, 15.63, 16.88, 16.79, 15.71, 17.57);
    p.lineTo(19.28, 20.34);
    p.cubicTo(21.36, 18.42, 22.56, 15.6, 22.56, 12.25);
    return p;
}

QPainterPath greenPart()
{
    QPainterPath p;
    p.moveTo(12, 23);
    p.cubicTo(14.97, 23, 17.46, 22.02, 19.28, 20.34);
    p.lineTo(15.71, 17.57);
    p.cubicTo(14.72, 18.23, 13.48, 18.63, 12, 18.63);
    p.cubicTo(9.14, 18.63, 6.71, 16.7, 5.84, 14.1);
    p.lineTo(2.18, 16.94);
    p.cubicTo(4, 20.53, 7.7, 23, 12, 23);
    return p;
}

QPainterPath yellowPart()
{
    QPainterPath p;
    p.moveTo(5.84, 14.09);
    p.cubicTo(5.62, 13.43, 5.49, 12.73, 5.49, 12);
    p.cubicTo(5.49, 11.27, 5.62, 10.57, 5.84, 9.91);
    p.lineTo(2.18, 7.07);
    p.cubicTo(1.43, 8.55, 1, 10.22, 1, 12);
    p.cubicTo(1, 13.78, 1.43, 15.45, 2.18, 16.93);
    p.lineTo(5.03, 14.71);
    p.lineTo(5.84, 14.09);
    return p;
}

QPainterPath redPart()
{
    QPainterPath p;
    p.moveTo(12, 5.38);
    p.cubicTo(13.62, 5.38, 15.06, 5.94, 16.21, 7.02);
    p.lineTo(19.36, 3.87);
    p.cubicTo(17.45, 2.09, 14.97, 1, 12, 1);
    p.cubicTo(7.7, 1, 3.99, 3.47, 2.18, 7.07);
    p.lineTo(5.84, 9.91);
    p.cubicTo(6.71, 7.31, 9.14, 5.38, 12, 5.38);
    return p;
}

} // namespace

void GoogleGGlyph::paint(QPainter &painter, const QSizeF &canvas)
{
    // The scale comes from the width alone; a 48 × 30 canvas gives s = 2, so the G is 48 tall and
    // everything below y = 30 is clipped.
    const qreal s = canvas.width() / 24.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The clip is set before the scale, so it is in canvas units, and it is intersected with any
    // clip the caller already set.
    painter.setClipRect(QRectF(QPointF(0, 0), canvas), Qt::IntersectClip);
    painter.scale(s, s);
    const std::pair<QPainterPath, QColor> parts[] = {
        {bluePart(), rgb(0.26, 0.52, 0.96)},
        {greenPart(), rgb(0.2, 0.66, 0.33)},
        {yellowPart(), rgb(0.98, 0.74, 0.02)},
        {redPart(), rgb(0.92, 0.26, 0.21)},
    };
    // Each path is copied out of the const array so its fill rule can be set.
    for (auto [path, colour] : parts) {
        path.setFillRule(Qt::WindingFill);
        painter.fillPath(path, colour);
    }
    painter.restore();
}
