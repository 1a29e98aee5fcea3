#include "account/ui/SignInSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtMath>

namespace SignInSymbols {

namespace {

// Maps a design grid of the given size onto the centre of `rect`, scaled to fit.
void mapGrid(QPainter &p, const QRectF &rect, const QSizeF &grid)
{
    const qreal s = std::min(rect.width() / grid.width(), rect.height() / grid.height());
    p.translate(rect.center().x() - grid.width() * s / 2, rect.center().y() - grid.height() * s / 2);
    p.scale(s, s);
}

QPainterPath stroked(const QPainterPath &path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

} // namespace

void drawAppleMark(QPainter &p, const QRectF &rect, const QColor &colour)
{
    // Design grid 100 × 120: the body with its bite on the right, the leaf above.
    QPainterPath body;
    body.moveTo(50, 36);
    body.cubicTo(44, 32, 36, 29, 28, 30);
    body.cubicTo(12, 32, 2, 46, 2, 64);
    body.cubicTo(2, 84, 12, 106, 22, 114);
    body.cubicTo(28, 119, 34, 120, 40, 117);
    body.cubicTo(44, 115, 47, 114, 50, 114);
    body.cubicTo(53, 114, 56, 115, 60, 117);
    body.cubicTo(66, 120, 72, 119, 78, 114);
    body.cubicTo(86, 106, 92, 96, 96, 86);
    body.cubicTo(84, 81, 77, 71, 77, 59);
    body.cubicTo(77, 49, 82, 41, 90, 36);
    body.cubicTo(84, 30, 76, 29, 70, 30);
    body.cubicTo(62, 30, 56, 32, 50, 36);
    body.closeSubpath();
    body.moveTo(51, 27);
    body.cubicTo(50, 16, 58, 4, 71, 2);
    body.cubicTo(72, 14, 63, 26, 51, 27);
    body.closeSubpath();

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    mapGrid(p, rect, QSizeF(100, 120));
    p.fillPath(body, colour);
    p.restore();
}

void drawEnvelope(QPainter &p, const QRectF &rect, const QColor &colour)
{
    // Design grid 40 × 30.
    QPainterPath envelope;
    envelope.addRoundedRect(QRectF(0, 0, 40, 30), 4.5, 4.5);
    QPainterPath flap;
    flap.moveTo(2.5, 3);
    flap.lineTo(20, 16.5);
    flap.lineTo(37.5, 3);

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    mapGrid(p, rect, QSizeF(40, 30));
    p.fillPath(envelope.subtracted(stroked(flap, 2.6)), colour);
    p.restore();
}

void drawWifiSlash(QPainter &p, const QRectF &rect, const QColor &colour)
{
    // Design grid 32 × 26: three arcs and a dot around the bottom centre, and the slash.
    const QPointF base(16, 23);
    QPainterPath fan;
    for (const qreal radius : {7.0, 14.0, 21.0}) {
        QPainterPath arc;
        const QRectF circle(base.x() - radius, base.y() - radius, 2 * radius, 2 * radius);
        arc.arcMoveTo(circle, 45);
        arc.arcTo(circle, 45, 90);
        fan = fan.united(stroked(arc, 3.0));
    }
    fan.addEllipse(base, 2.6, 2.6);

    QPainterPath slash;
    slash.moveTo(4.5, 1.5);
    slash.lineTo(27.5, 24.5);
    // A gap on each side of the slash keeps it readable where it crosses the arcs.
    const QPainterPath cut = fan.subtracted(stroked(slash, 7.0));

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    mapGrid(p, rect, QSizeF(32, 26));
    p.fillPath(cut.united(stroked(slash, 3.0)), colour);
    p.restore();
}

void drawSpinner(QPainter &p, const QRectF &rect, const QColor &colour, int step)
{
    constexpr int kSpokes = 12;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    mapGrid(p, rect, QSizeF(16, 16));
    p.translate(8, 8);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the current step is the darkest; the ones behind it fade out.
        const int age = (step - i + kSpokes) % kSpokes;
        QColor c = colour;
        c.setAlphaF(float(colour.alphaF() * (1.0 - 0.75 * age / (kSpokes - 1))));
        QPen pen(c, 1.6, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.save();
        p.rotate(i * 360.0 / kSpokes);
        p.drawLine(QPointF(0, -7), QPointF(0, -4));
        p.restore();
    }
    p.restore();
}

} // namespace SignInSymbols
