/*
 * Picks each colour role from fixed values by the style's kind, light or dark, and builds fonts
 * from the application font. cardBorder has no values of its own: it is secondaryText faded
 * further.
 */
#include "account/ui/CorvaneProviderButtonStyle.h"

#include <QGuiApplication>

namespace {

QColor rgb(double r, double g, double b, double a = 1.0)
{
    // fromRgbF takes float components, hence the narrowing from double.
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor withOpacity(QColor colour, double opacity)
{
    // This multiplies the existing alpha instead of replacing it. For cardBorder's light tone that
    // gives 0.6 × 0.35 = 0.21.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

} // namespace

QColor CorvaneProviderButtonStyle::primaryText() const
{
    return m_kind == Kind::light ? rgb(0.10, 0.10, 0.12) : rgb(0.96, 0.95, 1.00);
}

QColor CorvaneProviderButtonStyle::secondaryText() const
{
    // The dark tone is plain white faded, not the dark primary colour faded.
    return m_kind == Kind::light ? rgb(0.10, 0.10, 0.12, 0.6) : rgb(1, 1, 1, 0.6);
}

QColor CorvaneProviderButtonStyle::errorText() const
{
    return m_kind == Kind::light ? rgb(0.75, 0.18, 0.16) : rgb(1.00, 0.45, 0.42);
}

QColor CorvaneProviderButtonStyle::textOnAccent() const
{
    return m_kind == Kind::light ? rgb(0.12, 0.10, 0.08) : rgb(1, 1, 1);
}

QColor CorvaneProviderButtonStyle::cardBorder() const { return withOpacity(secondaryText(), 0.35); }

// The fill and foreground values swap between the two kinds, so the mark keeps its contrast with
// the fill.
QColor CorvaneProviderButtonStyle::appleFill() const { return m_kind == Kind::light ? rgb(0, 0, 0) : rgb(1, 1, 1); }

QColor CorvaneProviderButtonStyle::appleForeground() const
{
    return m_kind == Kind::light ? rgb(1, 1, 1) : rgb(0, 0, 0);
}

QColor CorvaneProviderButtonStyle::googleFill() const
{
    return m_kind == Kind::light ? rgb(1, 1, 1) : rgb(0.075, 0.075, 0.08);
}

QColor CorvaneProviderButtonStyle::googleText() const
{
    return m_kind == Kind::light ? rgb(0.12, 0.12, 0.13) : rgb(0.89, 0.89, 0.89);
}

QColor CorvaneProviderButtonStyle::googleBorder() const
{
    return m_kind == Kind::light ? rgb(0.86, 0.87, 0.88) : rgb(0.235, 0.251, 0.263);
}

QColor CorvaneProviderButtonStyle::cancelText() const
{
    return m_kind == Kind::light ? rgb(0.12, 0.12, 0.13, 0.65) : rgb(1, 1, 1, 0.65);
}

QFont CorvaneProviderButtonStyle::font(int size, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    // setPixelSize replaces any point size the application font had, so every size stays in the
    // views' logical pixels.
    f.setPixelSize(size);
    f.setWeight(weight);
    return f;
}
