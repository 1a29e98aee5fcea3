#pragma once

#include <QStringList>

class QMenu;

// Keeps the application's menus free of items that have no use here (dictation, character
// palette, writing tools, AutoFill, Services, a Format menu). Cleans the main menu at launch,
// shortly after, at every activation and each time a cleaned submenu is about to open.
class CorvaneMenuChrome
{
public:
    CorvaneMenuChrome() = delete;

    // Once per process, first thing of the launch.
    static void installSanitizer();
    // One pass over the main menu's top-level submenus.
    static void sanitizeNow();
    // Removes the junk items of one menu and its surplus separators.
    static void stripJunk(QMenu *menu);

    // Title prefixes of the items removed, in the order they are tested.
    static const QStringList &junkPrefixes();

private:
    static void tidySeparators(QMenu *menu);
};
