#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <memory>

// The program's own status-notifier item: org.kde.StatusNotifierItem with its menu as
// com.canonical.dbusmenu, on a session-bus connection of its own. Qt settles once per process, when
// its first tray icon is made, whether that icon goes over D-Bus, and keeps an embedded icon (or,
// on Wayland, none) when no status-notifier watcher was there yet; this item is what the tray icon
// registers instead with a watcher that comes later. Main thread only.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

    explicit StatusNotifierItem(QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    void setIcon(const QIcon &icon);
    void setToolTip(const QString &text);
    // The menu a host reads and shows itself; the item does not own it. Null: none.
    void setMenu(QMenu *menu);

    // Puts the item on the bus (the first call) and asks the watcher that owns the name now to show
    // it; the answer comes later (registeredChanged). False when there is no bus or it refused the
    // item's objects.
    bool registerWithWatcher();
    // The watcher went: the item waits for the next one.
    void forgetWatcher();
    // Whether the current watcher took the item.
    bool isRegistered() const { return m_registered; }
    // The item's bus name, which a watcher lists.
    QString serviceName() const;

    // What the item exports, for its adaptors.
    QIcon icon() const { return m_icon; }
    QString toolTip() const { return m_toolTip; }
    QMenu *menu() const { return m_menu; }

    // Called by the host through the adaptor.
    void hostActivated(QPoint at);
    void hostAskedForMenu(QPoint at);

Q_SIGNALS:
    // A primary click on the item, at the place the host gave (null when it gave none).
    void activated(QPoint at);
    // A host that shows no exported menu asks the item to show its menu.
    void contextMenuRequested(QPoint at);
    void registeredChanged(bool registered);
    // For the adaptors: what the host must read again.
    void iconChanged();
    void toolTipChanged();
    void menuChanged();

private:
    bool publish();

    QString m_connectionName;
    bool m_published = false;
    bool m_registered = false;
    // Tells a registration's answer from one of an earlier watcher.
    quint64 m_registration = 0;
    QIcon m_icon;
    QString m_toolTip;
    QPointer<QMenu> m_menu;
};
