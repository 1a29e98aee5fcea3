#include "account/ui/SignInTextButton.h"

#include <QPainter>

namespace {

// Room kept round the text for the focus ring: its pixel and three more to the text.
constexpr int kRingRoom = 4;

} // namespace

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
    return {fm.horizontalAdvance(text()) + 2 * kRingRoom, fm.height() + m_topPadding + 2 * kRingRoom};
}

void SignInTextButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(isDown() ? 0.6 : 1.0);
    const QRect area = rect().adjusted(0, m_topPadding, 0, 0);
    // As the filled buttons and the style: a ring while the window's keys are the keyboard's (Tab
    // moved the focus, no click since), also on a button the program gave the focus then, and
    // once the window is active again after the browser of a sign-in was.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1));
        p.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    p.setFont(font());
    p.setPen(m_colour);
    p.drawText(area, Qt::AlignCenter, text());
}
