#include "account/ui/SignInTextButton.h"

#include <QFocusEvent>
#include <QPainter>

SignInTextButton::SignInTextButton(const QString &text, const QColor &colour, int topPadding, QWidget *parent)
    : QAbstractButton(parent)
    , m_colour(colour)
    , m_topPadding(topPadding)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SignInTextButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2, fm.height() + m_topPadding};
}

// Like the filled buttons: a focus ring only where the keyboard moved the focus.
void SignInTextButton::focusInEvent(QFocusEvent *event)
{
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SignInTextButton::focusOutEvent(QFocusEvent *event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
}

void SignInTextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(isDown() ? 0.6 : 1.0);
    const QRect area = rect().adjusted(0, m_topPadding, 0, 0);
    if (hasFocus() && m_keyboardFocus) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1));
        p.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    p.setFont(font());
    p.setPen(m_colour);
    p.drawText(area, Qt::AlignCenter, text());
}
