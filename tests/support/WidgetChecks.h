#pragma once

#include <QLabel>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace WidgetChecks {

// The visible texts under `root` that are not shown whole: a wrapped label lower than its lines
// need at the width it got, a one-line label narrower or lower than its text, a label reaching out
// of its parent, or one that a widget between it and `root` cuts at the side (a content wider than
// the scroll area showing it). Leaving at the top or bottom of a scrolled area is not cutting.
inline QStringList cutTexts(const QWidget *root)
{
    QStringList cut;
    const QList<QLabel *> labels = root->findChildren<QLabel *>();
    for (const QLabel *l : labels) {
        if (!l->isVisibleTo(root) || l->text().isEmpty())
            continue;
        bool whole = true;
        if (l->wordWrap()) {
            whole = l->height() >= l->heightForWidth(l->width());
        } else {
            const QSize need = l->minimumSizeHint();
            whole = l->width() >= need.width() && l->height() >= need.height();
        }
        if (const QWidget *parent = l->parentWidget())
            whole = whole && parent->rect().contains(l->geometry());
        for (const QWidget *a = l->parentWidget(); whole && a && a != root->parentWidget(); a = a->parentWidget()) {
            const QRect r(l->mapTo(a, QPoint(0, 0)), l->size());
            whole = r.left() >= 0 && r.right() < a->width();
        }
        if (!whole)
            cut.append(l->text());
    }
    return cut;
}

} // namespace WidgetChecks
