#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>

#include <memory>
#include <optional>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;

// The application's item in the desktop's tray (system tray / status notifier area). Kept behind
// this interface because a platform without a tray (offscreen, some Wayland desktops) has none.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~StatusItem() override = default;

    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void show() = 0;
    // The menu of the secondary click. A status-notifier host reads it over D-Bus and shows it
    // itself (xfce4-panel shows only such a menu, never asking the item); an embedding tray's icon
    // pops it up. The item does not own it.
    virtual void setMenu(QMenu *menu) = 0;
    // Whether a tray host shows the item, so it can be clicked.
    virtual bool hasButton() const = 0;
    // Whether the desktop has a tray host at all that could show the item, now or once it has
    // taken it in.
    virtual bool hasHost() const { return hasButton(); }
    // The icon's rectangle on screen in global coordinates. A status-notifier host (most current
    // desktop panels) reports none: there it is the spot of the last click on the icon, and empty
    // before the first.
    virtual QRect geometry() const = 0;

Q_SIGNALS:
    // The user clicked the item (primary button).
    void clicked();
    // The host asked the item to show its menu itself at the pointer (secondary button), as hosts
    // that read no menu do.
    void menuRequested();
};

// The tray icon of the running desktop. Qt settles when its icon is made whether it goes to a
// status-notifier host over D-Bus (when a watcher is there then) or is embedded in an X11 tray
// (which it docks into whenever one appears); on Wayland there is no such fallback. So the icon
// follows the session bus's status-notifier watcher itself: while one is there, at the start or
// later, the program's own status-notifier item registers with it and Qt's icon stays hidden; Qt's
// icon is shown only where there is none (an X11 tray embeds it).
class TrayStatusItem : public StatusItem
{
    Q_OBJECT

public:
    explicit TrayStatusItem(QObject *parent = nullptr);
    ~TrayStatusItem() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &text) override;
    void show() override;
    void setMenu(QMenu *menu) override;
    bool hasButton() const override;
    // A status-notifier watcher on the session bus, or a tray that embeds icons (X11 only).
    bool hasHost() const override;
    QRect geometry() const override;

private:
    // Where the tray itself says the icon is; empty under a status-notifier host.
    QRect reportedGeometry() const;
    void followWatcher();
    void watcherOwnerChanged(const QString &newOwner);
    void useOwnItem();
    void iconClicked();

    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<StatusNotifierItem> m_ownItem;
    QDBusServiceWatcher *m_watcher = nullptr;
    QIcon m_icon;
    QString m_toolTip;
    QMenu *m_menu = nullptr;
    // The pointer's place when the host last passed on a click, while the tray reports no geometry.
    std::optional<QPoint> m_clickSpot;
};
