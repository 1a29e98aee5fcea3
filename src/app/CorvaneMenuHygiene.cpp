/*
 * Removes from a menu bar, and recursively from its submenus, every action whose
 * "plumetta.commandGroup" property names an emptied group.
 */
#include "app/CorvaneMenuHygiene.h"

#include <QMenu>
#include <QMenuBar>

namespace {

void strip(QWidget *menu)
{
    const QList<QAction *> actions = menu->actions();
    for (QAction *a : actions) {
        if (CorvaneMenuHygiene::emptiedGroups().contains(a->property("plumetta.commandGroup").toString())) {
            menu->removeAction(a);
            continue;
        }
        // Only kept actions are searched further; a removed action's submenu is not visited.
        if (a->menu())
            strip(a->menu());
    }
}

} // namespace

const QStringList &CorvaneMenuHygiene::emptiedGroups()
{
    static const QStringList groups{QStringLiteral("textEditing"), QStringLiteral("textFormatting"),
                                    QStringLiteral("toolbar")};
    return groups;
}

void CorvaneMenuHygiene::apply(QMenuBar *bar) const
{
    if (bar)
        strip(bar);
}
