#pragma once

#include <QColor>
#include <QFont>

// The look of the sign-in views: light or dark, to match the host's background, with the host's
// brand colour as the accent. Every text and fill colour of those views comes from here, never from
// the desktop's palette, so the views stay legible on the background the host paints.
class CorvaneProviderButtonStyle
{
public:
    enum class Kind { light, dark };

    static CorvaneProviderButtonStyle light(const QColor &accent) { return {Kind::light, accent}; }
    static CorvaneProviderButtonStyle dark(const QColor &accent) { return {Kind::dark, accent}; }

    Kind kind() const { return m_kind; }
    QColor accent() const { return m_accent; }

    bool operator==(const CorvaneProviderButtonStyle &other) const = default;

    // Roles shared by the screen and the buttons.
    QColor primaryText() const;
    QColor secondaryText() const;
    QColor errorText() const;
    QColor textOnAccent() const;
    QColor accentFill() const { return m_accent; }
    QColor cardBorder() const;

    // The provider buttons. An invalid border colour means no border.
    QColor appleFill() const;
    QColor appleForeground() const;
    QColor googleFill() const;
    QColor googleText() const;
    QColor googleBorder() const;
    QColor emailFill() const { return m_accent; }
    QColor emailForeground() const { return textOnAccent(); }
    QColor cancelText() const;

    // The desktop's UI font at a size in logical pixels (the unit of every length of these views)
    // and a weight.
    static QFont font(int size, QFont::Weight weight);

private:
    CorvaneProviderButtonStyle(Kind kind, const QColor &accent)
        : m_kind(kind)
        , m_accent(accent)
    {
    }

    Kind m_kind;
    QColor m_accent;
};
