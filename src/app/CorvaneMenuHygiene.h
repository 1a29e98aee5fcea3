#pragma once

#include <QStringList>

class QMenuBar;
class QWidget;

// The command groups the application's windows leave empty: text editing, text formatting and
// the toolbar. Actions declare their group with the property "plumetta.commandGroup".
struct CorvaneMenuHygiene
{
    static const QStringList &emptiedGroups();
    // Removes every action of an emptied group from the bar and its submenus.
    void apply(QMenuBar *bar) const;
};
