#include "ui/WrappingCheckBox.h"

#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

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
                              QRect(textLeft(), 0, std::max(width() - textLeft(), 1), height()));
}

int WrappingCheckBox::heightForWidth(int width) const
{
    const QRect text
        = fontMetrics().boundingRect(QRect(0, 0, std::max(width - textLeft(), 1), 100000), kTextFlags, this->text());
    // As high as the one-line check box at least, so a short text looks as it always did.
    return std::max(lineHeight(), textTop() + text.height());
}

int WrappingCheckBox::lineHeight() const { return std::max(fontMetrics().height(), QCheckBox::sizeHint().height()); }

int WrappingCheckBox::textTop() const { return std::max(0, (lineHeight() - fontMetrics().height()) / 2); }

QSize WrappingCheckBox::sizeHint() const
{
    const QSize oneLine = QCheckBox::sizeHint();
    return {oneLine.width(), heightForWidth(oneLine.width())};
}

QSize WrappingCheckBox::minimumSizeHint() const
{
    // The longest word decides how narrow it can get.
    int word = 0;
    const QStringList words = text().split(u' ', Qt::SkipEmptyParts);
    for (const QString &w : words)
        word = std::max(word, fontMetrics().horizontalAdvance(w));
    const int width = std::min(textLeft() + word, QCheckBox::sizeHint().width());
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
        focus.rect = fontMetrics().boundingRect(drawn, flags, this->text()).adjusted(-1, 0, 1, 0);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}
