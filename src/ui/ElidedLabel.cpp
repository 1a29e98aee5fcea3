#include "ui/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

void ElidedLabel::setElide(Elide elide)
{
    m_elide = elide;
    update();
}

QString ElidedLabel::elidedText(const QString &text, const QFontMetrics &fm, int width, Elide elide)
{
    if (fm.horizontalAdvance(text) <= width)
        return text;
    const qsizetype at = elide == Elide::keepingDomain ? text.lastIndexOf(u'@') : -1;
    if (at > 0) {
        const QString domain = text.mid(at);
        const int left = width - fm.horizontalAdvance(domain);
        // Room for a letter and the ellipsis before the domain; otherwise the domain goes too.
        if (left >= fm.horizontalAdvance(QStringLiteral("M\u2026"))) {
            const QString head = fm.elidedText(text.left(at), Qt::ElideRight, left);
            if (!head.isEmpty())
                return head + domain;
        }
        return fm.elidedText(text, Qt::ElideMiddle, width);
    }
    return fm.elidedText(text, Qt::ElideRight, width);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for the ellipsis and a few letters before it.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")) + m.left() + m.right(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    const QRect area = contentsRect();
    if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    const QString shown = elidedText(text(), fontMetrics(), area.width(), m_elide);
    // The alignment below is already the visual one: the text keeps its own direction, so the
    // ellipsis stays at its end in a mirrored window.
    p.setLayoutDirection(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    style()->drawItemText(&p, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), shown, foregroundRole());
}
