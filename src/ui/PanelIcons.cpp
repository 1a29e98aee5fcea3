/*
 * Draws the panel's glyphs as paths whose points are fractions of the target rectangle, so each
 * glyph scales with it. Each draw function saves and restores the painter, so the caller's pen,
 * brush and hints survive. The cloud glyphs cut their mark out of a shared cloud shape, leaving a
 * see-through gap rather than painting over it.
 */
#include "ui/PanelIcons.h"

#include "notes/PlumetTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace PanelIcons {

namespace {

// Maps a 0..1 unit square onto the rectangle.
QPointF at(const QRectF &r, qreal x, qreal y) { return QPointF(r.x() + x * r.width(), r.y() + y * r.height()); }

// Three ellipses and a rounded bar overlap; simplified() merges them into one outline, since the
// default odd-even fill would otherwise leave the overlaps as holes.
QPainterPath cloudPath(const QRectF &r)
{
    const qreal w = r.width();
    const qreal h = r.height();
    QPainterPath path;
    path.addEllipse(QRectF(r.x() + 0.02 * w, r.y() + 0.42 * h, 0.42 * w, 0.42 * h));
    path.addEllipse(QRectF(r.x() + 0.22 * w, r.y() + 0.14 * h, 0.52 * w, 0.56 * h));
    path.addEllipse(QRectF(r.x() + 0.54 * w, r.y() + 0.36 * h, 0.44 * w, 0.48 * h));
    path.addRoundedRect(QRectF(r.x() + 0.2 * w, r.y() + 0.56 * h, 0.6 * w, 0.28 * h), 0.05 * w, 0.05 * w);
    return path.simplified();
}

} // namespace

void drawLogo(QPainter &p, const QRectF &rect)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Works in the largest centred square, so a non-square rectangle does not stretch the logo.
    const qreal s = std::min(rect.width(), rect.height());
    const QRectF box(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    const qreal note = s * 0.66;
    const qreal radius = s * 0.12;
    const QColor outline = PlumetTheme::ink();
    // The sheets are listed back to front: each later one is painted over the earlier ones, a step
    // further left and down.
    const struct
    {
        qreal dx, dy;
        QColor fill;
    } layers[] = {
        {0.30, 0.02, PlumetTheme::face(PlumetTheme::Paper::mint)},
        {0.17, 0.15, PlumetTheme::face(PlumetTheme::Paper::peach)},
        {0.04, 0.30, PlumetTheme::brand()},
    };
    // Pen widths follow the square with a one-pixel floor; at 18 pixels the outline is 1.08 wide.
    QPen pen(outline, std::max(1.0, s * 0.06));
    pen.setJoinStyle(Qt::RoundJoin);
    for (const auto &layer : layers) {
        const QRectF sheet(box.x() + layer.dx * s, box.y() + layer.dy * s, note, note);
        p.setPen(pen);
        p.setBrush(layer.fill);
        p.drawRoundedRect(sheet, radius, radius);
    }
    // Two lines of writing on the front note.
    const QRectF front(box.x() + 0.04 * s, box.y() + 0.30 * s, note, note);
    QPen writing(outline, std::max(1.0, s * 0.05), Qt::SolidLine, Qt::RoundCap);
    p.setPen(writing);
    // The front rectangle repeats the last layer's offsets; the two must change together or the
    // writing leaves the sheet.
    p.drawLine(at(front, 0.22, 0.40), at(front, 0.78, 0.40));
    p.drawLine(at(front, 0.22, 0.64), at(front, 0.60, 0.64));
    p.restore();
}

QIcon logoIcon()
{
    QIcon icon;
    // Three pixel sizes let QIcon pick a sharper pixmap at higher device scales.
    for (int size : {18, 36, 54}) {
        QPixmap pixmap(size, size);
        // A new QPixmap's content is undefined, so it is cleared first.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        drawLogo(p, QRectF(0, 0, size, size));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void drawCloudCheck(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cloud = cloudPath(rect);
    QPainterPath check;
    check.moveTo(at(rect, 0.34, 0.56));
    check.lineTo(at(rect, 0.46, 0.68));
    check.lineTo(at(rect, 0.68, 0.42));
    QPainterPathStroker stroker;
    stroker.setWidth(rect.width() * 0.1);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // The tick is stroked into an outline with round caps and joins, then subtracted, so it shows
    // as a gap in the cloud.
    p.fillPath(cloud.subtracted(stroker.createStroke(check)), color);
    p.restore();
}

void drawCloudExclamation(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath mark;
    const qreal w = rect.width();
    // A bar 10% wide running from 0.3 to 0.6 down, and a dot of radius 6% at 0.71, form the mark
    // cut from the cloud.
    mark.addRoundedRect(QRectF(at(rect, 0.45, 0.3), QSizeF(0.1 * w, 0.3 * rect.height())), 0.05 * w, 0.05 * w);
    mark.addEllipse(at(rect, 0.5, 0.71), 0.06 * w, 0.06 * w);
    p.fillPath(cloudPath(rect).subtracted(mark), color);
    p.restore();
}

void drawStar(QPainter &p, const QRectF &rect, const QColor &color, bool filled)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = rect.center();
    const qreal outer = std::min(rect.width(), rect.height()) / 2.0;
    const qreal inner = outer * 0.45;
    QPolygonF star;
    // Ten vertices alternate between the outer and inner radius, 36° apart, starting straight up
    // at −90°.
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2 == 0) ? outer : inner;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(c.x() + r * std::cos(angle), c.y() + 0.06 * outer + r * std::sin(angle));
    }
    QPen pen(color, std::max(1.0, outer * 0.2));
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(filled ? QBrush(color) : QBrush(Qt::NoBrush));
    p.drawPolygon(star);
    p.restore();
}

void drawPaperclip(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(1.0, rect.width() * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath clip;
    clip.moveTo(at(rect, 0.62, 0.30));
    clip.lineTo(at(rect, 0.62, 0.72));
    // arcTo first adds a line to the arc's start; this one starts at 0° on the right (x 0.62) and
    // turns 180° clockwise underneath to x 0.30, forming the bottom loop.
    clip.arcTo(QRectF(at(rect, 0.30, 0.56), QSizeF(rect.width() * 0.32, rect.height() * 0.34)), 0, -180);
    clip.lineTo(at(rect, 0.30, 0.22));
    clip.arcTo(QRectF(at(rect, 0.30, 0.04), QSizeF(rect.width() * 0.48, rect.height() * 0.34)), 180, -180);
    clip.lineTo(at(rect, 0.78, 0.70));
    p.drawPath(clip);
    p.restore();
}

void drawArrowClockwise(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = rect.width();
    QPen pen(color, std::max(1.0, w * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF arc = rect.adjusted(w * 0.14, w * 0.14, -w * 0.14, -w * 0.14);
    // Angles are in sixteenths of a degree: from 80° the arc runs 290° counter-clockwise, leaving
    // a 70° gap at the top right.
    p.drawArc(arc, 80 * 16, 290 * 16);
    // The arrow head at the arc's open end, pointing clockwise.
    const QPointF tip = at(rect, 0.56, 0.14);
    QPolygonF head;
    // The tip is the arc's 80° end, (0.5 + 0.36 cos 80°, 0.5 − 0.36 sin 80°) ≈ (0.56, 0.14); it
    // has to move with the arc's start.
    head << tip + QPointF(-0.2 * w, -0.14 * w) << tip << tip + QPointF(-0.18 * w, 0.17 * w);
    p.drawPolyline(head);
    p.restore();
}

void drawPlus(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, std::max(1.5, rect.width() * 0.17), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The arms stop 12% from the edges, so round caps half of the 17% pen stay inside the
    // rectangle.
    p.drawLine(at(rect, 0.5, 0.12), at(rect, 0.5, 0.88));
    p.drawLine(at(rect, 0.12, 0.5), at(rect, 0.88, 0.5));
    p.restore();
}

void drawEllipsis(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The radius follows the width; the outer dots, centred at 0.18 and 0.82, stop 8% from the
    // sides.
    const qreal r = rect.width() * 0.1;
    for (qreal x : {0.18, 0.5, 0.82})
        p.drawEllipse(at(rect, x, 0.5), r, r);
    p.restore();
}

void drawTrash(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = rect.width();
    QPen pen(color, std::max(1.0, w * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(at(rect, 0.12, 0.24), at(rect, 0.88, 0.24));
    p.drawLine(at(rect, 0.38, 0.24), at(rect, 0.42, 0.1));
    p.drawLine(at(rect, 0.42, 0.1), at(rect, 0.58, 0.1));
    p.drawLine(at(rect, 0.58, 0.1), at(rect, 0.62, 0.24));
    QPainterPath can;
    can.moveTo(at(rect, 0.2, 0.24));
    can.lineTo(at(rect, 0.26, 0.9));
    can.lineTo(at(rect, 0.74, 0.9));
    can.lineTo(at(rect, 0.8, 0.24));
    p.drawPath(can);
    p.drawLine(at(rect, 0.42, 0.4), at(rect, 0.43, 0.76));
    p.drawLine(at(rect, 0.58, 0.4), at(rect, 0.57, 0.76));
    p.restore();
}

void drawSpinner(QPainter &p, const QRectF &rect, const QColor &color, int step)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = rect.center();
    const qreal outer = std::min(rect.width(), rect.height()) / 2.0;
    for (int i = 0; i < 12; ++i) {
        const qreal angle = (i * 30 - 90) * M_PI / 180.0;
        QColor tick = color;
        // The tick at step is opaque; the others dim by their distance d = (step − i) mod 12
        // behind it, as 1 − d/12, with the +12 keeping the remainder non-negative. At step 3, tick
        // 2 gets 0.2 + 0.8 × 11/12 ≈ 0.93 and tick 4 gets 0.2 + 0.8 × 1/12 ≈ 0.27.
        tick.setAlphaF(
            color.alphaF()
            * (0.2 + 0.8 * (((i - step) % 12 + 12) % 12 == 0 ? 1.0 : 1.0 - (((step - i) % 12 + 12) % 12) / 12.0)));
        p.setPen(QPen(tick, std::max(1.0, outer * 0.22), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x() + outer * 0.5 * std::cos(angle), c.y() + outer * 0.5 * std::sin(angle)),
                   QPointF(c.x() + outer * 0.95 * std::cos(angle), c.y() + outer * 0.95 * std::sin(angle)));
    }
    p.restore();
}

QIcon trashIcon(int size, const QColor &color)
{
    // Drawn at twice the size with a device pixel ratio of 2, so the icon stays `size` logical
    // pixels but is sharp on double-density screens.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    drawTrash(p, QRectF(0, 0, size, size), color);
    p.end();
    return QIcon(pixmap);
}

} // namespace PanelIcons
