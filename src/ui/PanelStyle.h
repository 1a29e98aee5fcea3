#pragma once

#include <QColor>
#include <QFont>
#include <QGuiApplication>

// Fonts and tones shared by the panel's views. Sizes are logical pixels; the desktop's sans-serif
// family stands in for a rounded system font.
namespace PanelStyle {

inline QFont font(int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont f = QGuiApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// A theme colour at an opacity: the lighter tones of the palette.
inline QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// The theme's orange: warnings and failures (an upload that failed, a file that could not be
// attached).
inline QColor orange() { return QColor(255, 149, 0); }

// The red of destructive actions, deep enough for white text on it (5.9:1).
inline QColor destructive() { return QColor(196, 30, 22); }

} // namespace PanelStyle
