/*
 * Paints a soft shadow by filling translucent black copies of the shape, each grown by a stroke
 * and moved down, widest first; near the shape the layers overlap, so the shadow darkens towards
 * it.
 */
#include "ui/SoftShadow.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

namespace SoftShadow {

void draw(QPainter &p, const QPainterPath &shape, qreal opacity, qreal radius, qreal dy)
{
    // A few spreading layers stand in for a blurred shadow.
    const int layers = 4;
    for (int i = layers; i >= 1; --i) {
        // With radius 8 the stroke widths are 8, 6, 4 and 2; a stroke reaches half its width
        // beyond the outline.
        const qreal spread = radius * i / layers;
        QPainterPathStroker stroker;
        stroker.setWidth(spread);
        QPainterPath grown = shape.united(stroker.createStroke(shape)).translated(0, dy);
        p.fillPath(grown, QColor::fromRgbF(0, 0, 0, float(opacity / layers)));
    }
}

} // namespace SoftShadow
