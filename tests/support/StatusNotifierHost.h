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
// Activate(x, y) and ContextMenu(x, y), as a panel does on a button release. The watcher answers on
// a thread of its own: Qt asks it a blocking question from the main thread when it makes a tray
// icon. Start it before the application makes its tray icon (Qt decides once per process).
class StatusNotifierHost : public QObject
{
    Q_OBJECT

public:
    StatusNotifierHost();
    ~StatusNotifierHost() override;

    // Owns the watcher name; false when the bus refuses it (another host has it).
    bool start();
    // The bus names of the items registered so far.
    QStringList items() const;
    // The panel passes a primary click at `pos` (screen pixels) on to the newest item.
    void activate(QPoint pos);
    // The panel passes a secondary click on to the newest item.
    void contextMenu(QPoint pos);

private:
    void callItem(const QString &method, QPoint pos);

    QThread m_thread;
    std::unique_ptr<StatusNotifierWatcherObject> m_watcher;
};
