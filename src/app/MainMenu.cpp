/*
 * Holds the main menu bar in a guarded pointer, so current() returns null once it is deleted.
 */
#include "app/MainMenu.h"

QPointer<QMenuBar> MainMenu::s_current;

QMenuBar *MainMenu::current() { return s_current.data(); }

void MainMenu::install(QMenuBar *bar) { s_current = bar; }

void MainMenu::remove()
{
    if (s_current) {
        s_current->hide();
        s_current->deleteLater();
    }
    s_current.clear();
}
