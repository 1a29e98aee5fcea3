#include "ui/WrappingCheckBox.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
// Room kept round the text for the focus ring: its two pixels and two more between it and the
// text.
constexpr int kRingRoom = 4;

} // namespace

WrappingCheckBox::WrappingCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingCheckBox::textLeft() const
{
    return style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this)
        + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, this);
}

QRect WrappingCheckBox::textRect() const
{
    // Right to left, the indicator is at the right edge and the text runs to its left.
    return QStyle::visualRect(layoutDirection(), rect(),
                              QRect(textLeft(), 0, std::max(width() - textLeft() - kRingRoom, 1), height()));
}

int WrappingCheckBox::heightForWidth(int width) const
{
    const QRect text = fontMetrics().boundingRect(QRect(0, 0, std::max(width - textLeft() - kRingRoom, 1), 100000),
                                                  kTextFlags, this->text());
    // As high as the one-line check box at least, and room for the ring below the text.
    return std::max(lineHeight(), textTop() + text.height() + kRingRoom);
}

int WrappingCheckBox::lineHeight() const
{
    return std::max(fontMetrics().height() + 2 * kRingRoom, QCheckBox::sizeHint().height());
}

int WrappingCheckBox::textTop() const { return std::max(kRingRoom, (lineHeight() - fontMetrics().height()) / 2); }

QSize WrappingCheckBox::sizeHint() const
{
    const QSize oneLine = QCheckBox::sizeHint();
    return {oneLine.width() + kRingRoom, heightForWidth(oneLine.width() + kRingRoom)};
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // The longest word decides how narrow it can get.
    int word = 0;
    const QStringList words = text().split(u' ', Qt::SkipEmptyParts);
    for (const QString &w : words)
        word = std::max(word, fontMetrics().horizontalAdvance(w));
    const int width = std::min(textLeft() + word + kRingRoom, QCheckBox::sizeHint().width() + kRingRoom);
    return {width, heightForWidth(width)};
}

bool WrappingCheckBox::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void WrappingCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    // The indicator beside the first line.
    option.rect = QRect(0, 0, width(), lineHeight());
    option.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    p.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);

    const QRect text = textRect();
    const QRect drawn = text.adjusted(0, textTop(), 0, 0);
    const int flags
        = int(QStyle::visualAlignment(layoutDirection(), Qt::Alignment(kTextFlags & Qt::AlignHorizontal_Mask)))
        | (kTextFlags & ~Qt::AlignHorizontal_Mask);
    p.drawItemText(drawn, flags, palette(), isEnabled(), this->text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The style rings this frame two pixels out at the sides and one above and below: the
        // ring's outer edge lands kRingRoom from the text all round.
        focus.rect = fontMetrics()
                         .boundingRect(drawn, flags, this->text())
                         .adjusted(2 - kRingRoom, 1 - kRingRoom, kRingRoom - 2, kRingRoom - 1);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
