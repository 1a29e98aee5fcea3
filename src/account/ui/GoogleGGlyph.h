#pragma once

#include <QSizeF>

class QPainter;

// The four-colour G of the Google button, drawn from its 24 × 24 design grid. Every coordinate,
// x and y alike, is scaled by the canvas width / 24: the mark stays round whatever the canvas
// height, and what falls outside the canvas is cut off.
class GoogleGGlyph
{
public:
    GoogleGGlyph() = delete;

    // Paints into the canvas whose top-left corner is the painter's origin.
    static void paint(QPainter &painter, const QSizeF &canvas);
};
