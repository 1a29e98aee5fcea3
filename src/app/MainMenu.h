#pragma once

#include <QMenuBar>
#include <QPointer>

// The application's main menu: the menu bar of the ordinary window that installed it last.
// Only the gate and the Settings window have one; the tray application has none otherwise.
class MainMenu
{
public:
    static QMenuBar *current();
    // Makes the bar the application's main menu; the previous one stays where it is shown.
    static void install(QMenuBar *bar);
    // Removes the current main menu from its window and deletes it.
    static void remove();

private:
    static QPointer<QMenuBar> s_current;
};
