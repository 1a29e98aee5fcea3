#pragma once

#include <QAbstractButton>

#include <functional>

// A plain button (no bezel of its own) drawn by a function; its whole rectangle takes clicks.
// While it is pressed a light shade lies over the drawing. It takes no keyboard focus unless
// given a focus policy; then a focus mark rings it while it has the keyboard, and Return or
// Space presses it.
class PaintedButton : public QAbstractButton
{
    Q_OBJECT

public:
    using PaintFn = std::function<void(QPainter &, const QRectF &, const QAbstractButton &)>;

    PaintedButton(PaintFn paint, QWidget *parent = nullptr);

    // A dialog's rounded button, as wide as its row allows: its text on `fill`.
    static PaintedButton *dialogButton(const QString &text, const QColor &fill, const QColor &textColor,
                                       QWidget *parent);

    QSize sizeHint() const override { return m_hint.isValid() ? m_hint : QSize(28, 28); }
    void setHint(QSize hint) { m_hint = hint; }
    // Corner radius of the focus mark; negative (the default) rings it as a capsule.
    void setFocusMarkRadius(qreal radius) { m_focusRadius = radius; }
    // Rings it as the focus does, for a window that holds the keys by other means (a keyboard
    // grab, its focus left with another program) and has put them on this button.
    void setKeyboardMark(bool shown);
    bool hasKeyboardMark() const { return m_keyboardMark; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    PaintFn m_paint;
    QSize m_hint;
    qreal m_focusRadius = -1;
    bool m_keyboardMark = false;
};
