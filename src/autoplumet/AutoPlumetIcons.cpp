/*
 * Draws the feature's glyphs with QPainter, each into any rectangle. Each public function first
 * makes a Grid, so its coordinates, and also its pen widths, are in units of a 24 × 24 grid scaled
 * to the rectangle. The painter's state is put back when the function returns. Outline glyphs
 * stroke with round caps and joins. The shield and the check circle are filled shapes with another
 * shape subtracted, so the cut shows whatever was painted behind.
 */
#include "autoplumet/AutoPlumetIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace AutoPlumetIcons {

namespace {

// Maps a 24 × 24 design grid onto the rectangle.
class Grid
{
public:
    // Translating before scaling makes the scale work from the rectangle's top left. For example,
    // a 14 × 14 rectangle at (10, 10) gives a factor of 14/24 ≈ 0.58, so grid point (12, 12) lands
    // at (17, 17).
    Grid(QPainter &p, const QRectF &rect)
        : m_p(p)
    {
        m_p.save();
        m_p.setRenderHint(QPainter::Antialiasing);
        m_p.translate(rect.topLeft());
        m_p.scale(rect.width() / 24.0, rect.height() / 24.0);
    }
    // Restoring here also undoes the pen, brush and transform that the draw function set after the
    // save. Callers get their painter back unchanged.
    ~Grid() { m_p.restore(); }

private:
    QPainter &m_p;
};

// The width is in grid units, so it shrinks with the icon: 1.8 on a 14-pixel icon comes to about
// 1.05 pixels.
QPen stroke(const QColor &color, qreal width = 1.8)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

void drawSheet(QPainter &p, const QRectF &sheet) { p.drawRoundedRect(sheet, 2.5, 2.5); }

} // namespace

void drawClipboard(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    p.setPen(stroke(color));
    p.setBrush(Qt::NoBrush);
    drawSheet(p, QRectF(5, 4.5, 14, 17));
    p.setBrush(color);
    // The clip is filled with the brush set just above. The two lines below ignore the brush and
    // use only the pen.
    p.drawRoundedRect(QRectF(8.5, 2.5, 7, 4), 1.5, 1.5);
    p.drawLine(QPointF(8.5, 11.5), QPointF(15.5, 11.5));
    p.drawLine(QPointF(8.5, 15.5), QPointF(13.5, 15.5));
}

void drawLockShield(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    QPainterPath shield;
    shield.moveTo(12, 2);
    shield.lineTo(20.5, 5.5);
    shield.cubicTo(20.5, 14, 17, 19.5, 12, 22);
    shield.cubicTo(7, 19.5, 3.5, 14, 3.5, 5.5);
    shield.closeSubpath();
    // The padlock is cut out of the shield, so it shows whatever lies behind.
    QPainterPath shackle;
    // The arc starts at the rectangle's left middle and sweeps 180° over the top to the right.
    // That is the shackle's upper half.
    shackle.arcMoveTo(QRectF(9.5, 7, 5, 6), 180);
    shackle.arcTo(QRectF(9.5, 7, 5, 6), 180, -180);
    QPainterPathStroker stroker;
    stroker.setWidth(1.6);
    // The open arc becomes a closed outline 1.6 wide. Only then can it be united with the body and
    // cut from the shield.
    QPainterPath lock = stroker.createStroke(shackle);
    QPainterPath body;
    body.addRoundedRect(QRectF(8.5, 10.5, 7, 6), 1.2, 1.2);
    lock = lock.united(body);
    // Filled without a pen, so no outline runs round the cut-out.
    p.fillPath(shield.subtracted(lock), color);
}

void drawPhoto(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    p.setPen(stroke(color));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 5, 18, 14), 2.5, 2.5);
    QPainterPath hills;
    hills.moveTo(4, 17.5);
    hills.lineTo(9.5, 11.5);
    hills.lineTo(13.5, 15.5);
    hills.lineTo(16, 13);
    hills.lineTo(20, 17.5);
    p.drawPath(hills);
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(15.5, 9), 1.6, 1.6);
}

void drawDocument(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    p.setPen(stroke(color));
    p.setBrush(Qt::NoBrush);
    QPainterPath page;
    page.moveTo(6, 3);
    page.lineTo(14, 3);
    page.lineTo(19, 8);
    page.lineTo(19, 21);
    page.lineTo(6, 21);
    page.closeSubpath();
    p.drawPath(page);
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(14, 8), QPointF(19, 8)}));
}

void drawTextLines(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    p.setPen(stroke(color));
    p.drawLine(QPointF(4, 6), QPointF(20, 6));
    p.drawLine(QPointF(4, 10), QPointF(16, 10));
    p.drawLine(QPointF(4, 14), QPointF(20, 14));
    p.drawLine(QPointF(4, 18), QPointF(13, 18));
}

void drawPasteArrow(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    p.setPen(stroke(color));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(
        QPolygonF({QPointF(9, 6), QPointF(5, 6), QPointF(5, 21), QPointF(19, 21), QPointF(19, 6), QPointF(15, 6)}));
    p.drawLine(QPointF(12, 2.5), QPointF(12, 15));
    p.drawPolyline(QPolygonF({QPointF(8.5, 11.5), QPointF(12, 15), QPointF(15.5, 11.5)}));
}

void drawArrowCounterClockwise(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    p.setPen(stroke(color, 2));
    p.setBrush(Qt::NoBrush);
    // Three quarters of a circle, open at the top left, with its head there.
    p.drawArc(QRectF(4, 4, 16, 16), 120 * 16, -300 * 16);
    p.drawPolyline(QPolygonF({QPointF(3.5, 4), QPointF(6.3, 6.2), QPointF(9.5, 4.2)}));
}

void drawCheckmarkCircle(QPainter &p, const QRectF &rect, const QColor &color)
{
    Grid grid(p, rect);
    QPainterPath circle;
    circle.addEllipse(QRectF(2, 2, 20, 20));
    QPainterPath tick;
    tick.moveTo(7.5, 12.5);
    tick.lineTo(10.5, 15.5);
    tick.lineTo(16.5, 8.5);
    QPainterPathStroker stroker;
    stroker.setWidth(2.2);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // The tick is turned into a 2.2-wide outline before subtracting. Subtracting the bare open
    // path would cut nothing.
    p.fillPath(circle.subtracted(stroker.createStroke(tick)), color);
}

} // namespace AutoPlumetIcons
