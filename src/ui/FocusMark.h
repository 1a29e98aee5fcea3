#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <algorithm>

// The ring that shows which control of a painted panel has the keyboard: two pixels of a deep
// blue that reads on the cream, yellow and paper colours alike.
namespace FocusMark {

inline QColor colour() { return QColor(0x1f, 0x5f, 0xd1); }

// Draws the ring just inside `rect`, with corners of `radius` (negative: a capsule).
inline void draw(QPainter &p, const QRectF &rect, qreal radius = -1)
{
    const QRectF ring = rect.adjusted(1, 1, -1, -1);
    const qreal r = radius < 0 ? std::min(ring.width(), ring.height()) / 2 : radius;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour(), 2));
    p.drawRoundedRect(ring, r, r);
    p.restore();
}

} // namespace FocusMark
