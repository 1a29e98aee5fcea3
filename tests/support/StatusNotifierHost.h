#pragma once

#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QStringList>
#include <QThread>

#include <memory>

class StatusNotifierWatcherObject;

// A desktop panel's tray as a status-notifier host (what xfce4-panel's systray, KDE's and most
// current panels are): it owns org.kde.StatusNotifierWatcher on the session bus, so Qt registers
// its tray icon here instead of embedding a window, and it passes clicks on to the item with
// Activate(x, y) and ContextMenu(x, y), as a panel does on a button release. For the secondary
// click a panel first reads the menu the item exports (com.canonical.dbusmenu) and shows that
// itself; xfce4-panel never calls ContextMenu on an item that names a menu. The watcher answers on
// a thread of its own: Qt asks it a blocking question from the main thread when it makes a tray
// icon. Start it before the application makes its tray icon (Qt decides once per process).
class StatusNotifierHost : public QObject
{
    Q_OBJECT

public:
    StatusNotifierHost();
    ~StatusNotifierHost() override;

    // Owns the watcher name on the session bus, or on the bus at `busAddress` (a program copy's
    // own); false when the bus refuses it (another host has it).
    bool start(const QString &busAddress = QString());
    // The bus names of the items registered so far whose owners are still on the bus, oldest first.
    QStringList items() const;
    // Every bus name that registered an item, gone or not, oldest first.
    QStringList registrations() const;
    // The panel passes a primary click at `pos` (screen pixels) on to the newest item.
    void activate(QPoint pos);
    // The panel passes a secondary click on to the newest item.
    void contextMenu(QPoint pos);
    // The menu the newest item exports, read as a panel reads it before showing it: the labels of
    // its top-level entries, a separator as an empty text. Empty when the item exports none.
    // Waits for the item while running the caller's events (the item may answer on this thread).
    QStringList menuEntries();
    // Picks the entry with that label in the exported menu, as the panel does for a user's click.
    // False when there is no such entry.
    bool clickMenuEntry(const QString &label);

private:
    struct MenuEntry
    {
        int id = 0;
        QString label;
    };
    void callItem(const QString &method, QPoint pos);
    QList<MenuEntry> readMenu(QString *menuPath);

    QThread m_thread;
    std::unique_ptr<StatusNotifierWatcherObject> m_watcher;
};
