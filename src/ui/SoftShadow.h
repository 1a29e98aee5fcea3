#pragma once

#include <QtGlobal>

class QPainter;
class QPainterPath;

// A drop shadow without a blur filter: a few spreading layers of translucent black under a shape.
namespace SoftShadow {

// Paints the shadow of `shape` with `opacity` in all, spread over `radius` pixels and moved `dy`
// pixels down. Paint the shape itself afterwards.
void draw(QPainter &p, const QPainterPath &shape, qreal opacity, qreal radius, qreal dy);

} // namespace SoftShadow
