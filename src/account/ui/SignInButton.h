#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

// A flat button of the sign-in views, painted in code: a rounded rectangle filled in one colour,
// optionally bordered, with an optional symbol and a text centred on it. It stretches to the width
// it is given and is at least as high as its minimum height.
class SignInButton : public QAbstractButton
{
    Q_OBJECT

public:
    // Paints the symbol into the rectangle given to it.
    using SymbolPainter = std::function<void(QPainter &, const QRectF &)>;

    explicit SignInButton(const QString &text, QWidget *parent = nullptr);

    // An invalid border colour draws no border.
    void setColours(const QColor &fill, const QColor &foreground, const QColor &border = QColor());
    void setSymbol(const QSizeF &size, SymbolPainter painter);
    void setMinimumButtonHeight(int height);
    // The opacity the whole button is drawn at while disabled (1 while enabled).
    void setDisabledOpacity(qreal opacity);
    qreal drawnOpacity() const { return isEnabled() ? 1.0 : m_disabledOpacity; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_foreground;
    QColor m_border;
    QSizeF m_symbolSize;
    SymbolPainter m_symbol;
    int m_minimumHeight = 48;
    qreal m_disabledOpacity = 1.0;
};
