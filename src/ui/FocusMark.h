#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <algorithm>
#include <cmath>

// The ring that shows which control of a painted panel has the keyboard: two pixels of a deep
// blue that reads on the cream, yellow and paper colours alike. The application's style draws it
// round the standard controls too, in a blue that reads on their window.
namespace FocusMark {

inline QColor colour() { return QColor(0x1f, 0x5f, 0xd1); }

// The ring's colour on a window of colour `window`: the deep blue on a light one, a light blue on
// a dark one (a dark desktop palette), either at 3:1 or more against it.
inline QColor colourOn(const QColor &window)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal around = luminance(window);
    const auto contrast = [&](const QColor &c) {
        const qreal l = luminance(c);
        return (std::max(l, around) + 0.05) / (std::min(l, around) + 0.05);
    };
    const QColor light(0x8a, 0xb4, 0xf8);
    if (contrast(colour()) >= 3.0)
        return colour();
    if (contrast(light) >= 3.0)
        return light;
    // A window of middle brightness: black or white, whichever stands out more.
    return contrast(Qt::black) >= contrast(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
}

// Draws the ring just inside `rect`, with corners of `radius` (negative: a capsule), in `ink`.
inline void draw(QPainter &p, const QRectF &rect, qreal radius, const QColor &ink)
{
    const QRectF ring = rect.adjusted(1, 1, -1, -1);
    const qreal r = radius < 0 ? std::min(ring.width(), ring.height()) / 2 : radius;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, 2));
    p.drawRoundedRect(ring, r, r);
    p.restore();
}

// The same in the deep blue of the painted panels.
inline void draw(QPainter &p, const QRectF &rect, qreal radius = -1) { draw(p, rect, radius, colour()); }

} // namespace FocusMark
