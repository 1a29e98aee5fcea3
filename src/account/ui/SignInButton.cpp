#include "account/ui/SignInButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {
constexpr qreal kCornerRadius = 12;
constexpr int kSymbolSpacing = 10;
constexpr int kSidePadding = 16;
} // namespace

SignInButton::SignInButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SignInButton::setColours(const QColor &fill, const QColor &foreground, const QColor &border)
{
    m_fill = fill;
    m_foreground = foreground;
    m_border = border;
    update();
}

void SignInButton::setSymbol(const QSizeF &size, SymbolPainter painter)
{
    m_symbolSize = size;
    m_symbol = std::move(painter);
    updateGeometry();
    update();
}

void SignInButton::setMinimumButtonHeight(int height)
{
    m_minimumHeight = height;
    updateGeometry();
}

void SignInButton::setDisabledOpacity(qreal opacity)
{
    m_disabledOpacity = opacity;
    update();
}

QSize SignInButton::sizeHint() const
{
    const QFontMetrics fm(font());
    int width = 2 * kSidePadding + fm.horizontalAdvance(text());
    if (m_symbol)
        width += qCeil(m_symbolSize.width()) + kSymbolSpacing;
    const int height = std::max({m_minimumHeight, fm.height() + 8, qCeil(m_symbolSize.height()) + 8});
    return {width, height};
}

QSize SignInButton::minimumSizeHint() const { return sizeHint(); }

void SignInButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Pressed, the button dims a little, as a plain button does.
    p.setOpacity(drawnOpacity() * (isDown() ? 0.75 : 1.0));

    const QRectF bounds = rect();
    QPainterPath shape;
    shape.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    p.fillPath(shape, m_fill);
    if (m_border.isValid()) {
        // A 1-pixel line inside the edge, over the fill.
        p.setPen(QPen(m_border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
    }
    // The focus ring shows while the window's keys are the keyboard's (Tab moved the focus, no click
    // since), as the style's marks do: not where the window put the focus on opening, and still
    // once the window is active again after another (the browser of a sign-in) was.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
    }

    const QFontMetricsF fm(font());
    const qreal symbolWidth = m_symbol ? m_symbolSize.width() + kSymbolSpacing : 0;
    const qreal available = bounds.width() - 2 * kSidePadding - symbolWidth;
    const QString label = fm.elidedText(text(), Qt::ElideRight, std::max<qreal>(available, 0));
    const qreal textWidth = fm.horizontalAdvance(label);
    const qreal start = bounds.center().x() - (symbolWidth + textWidth) / 2;
    // The symbol leads the text: on its left, or right to left on its right.
    const bool mirrored = layoutDirection() == Qt::RightToLeft;
    const qreal textX = mirrored || !m_symbol ? start : start + symbolWidth;
    if (m_symbol) {
        const qreal symbolX = mirrored ? start + textWidth + kSymbolSpacing : start;
        const QRectF symbolRect(QPointF(symbolX, bounds.center().y() - m_symbolSize.height() / 2), m_symbolSize);
        m_symbol(p, symbolRect);
    }
    p.setFont(font());
    p.setPen(m_foreground);
    p.drawText(QRectF(textX, bounds.top(), textWidth + 1, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
}
