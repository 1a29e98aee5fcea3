#include "panel/StatusItem.h"

#include "foundation/Log.h"
#include "panel/StatusNotifierItem.h"
#include "platform/x11/X11WindowGeometry.h"
#include "ui/PanelGeometry.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSystemTrayIcon>
#include <QWidget>

#include <typeinfo>

namespace {

// The window Qt embeds into an XEmbed tray host for the icon.
QWidget *embeddedTrayWindow()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->inherits("QSystemTrayIconSys") || QByteArray(typeid(*window).name()).contains("QSystemTrayIconSys"))
            return window;
    }
    return nullptr;
}

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

} // namespace

TrayStatusItem::TrayStatusItem(QObject *parent)
    : StatusItem(parent)
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A second click soon after the first arrives as a double click: it is a click all the same.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            iconClicked();
        // An embedded icon has popped its menu up already.
        else if (reason == QSystemTrayIcon::Context && !(m_tray->contextMenu() && embeddedTrayWindow()))
            Q_EMIT menuRequested();
    });
}

TrayStatusItem::~TrayStatusItem() = default;

void TrayStatusItem::iconClicked()
{
    // A status-notifier host tells where it was clicked, but Qt drops that: the pointer is still
    // on the icon when the host passes the click on, so its place stands for the icon.
    if (reportedGeometry().isEmpty())
        m_clickSpot = QCursor::pos();
    Q_EMIT clicked();
}

void TrayStatusItem::setIcon(const QIcon &icon)
{
    m_icon = icon;
    m_tray->setIcon(icon);
    if (m_ownItem)
        m_ownItem->setIcon(icon);
}

void TrayStatusItem::setToolTip(const QString &text)
{
    m_toolTip = text;
    m_tray->setToolTip(text);
    if (m_ownItem)
        m_ownItem->setToolTip(text);
}

void TrayStatusItem::show()
{
    // Qt's icon is shown only where no watcher takes the program's own item: shown first, it
    // would reach the panel and leave it again as the own item comes.
    if (!m_watcher)
        followWatcher();
    if (!m_ownItem)
        m_tray->show();
}

void TrayStatusItem::followWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(StatusNotifierItem::watcherService, bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) { watcherOwnerChanged(newOwner); });
    if (bus.interface() && bus.interface()->isServiceRegistered(StatusNotifierItem::watcherService).value())
        useOwnItem();
}

void TrayStatusItem::watcherOwnerChanged(const QString &newOwner)
{
    if (newOwner.isEmpty()) {
        if (m_ownItem) {
            m_ownItem->forgetWatcher();
            // An X11 tray, if there is one, holds the icon until the next watcher comes.
            if (onX11())
                m_tray->show();
        }
        return;
    }
    useOwnItem();
}

void TrayStatusItem::useOwnItem()
{
    if (!m_ownItem) {
        m_ownItem = std::make_unique<StatusNotifierItem>();
        m_ownItem->setIcon(m_icon);
        m_ownItem->setToolTip(m_toolTip);
        m_ownItem->setMenu(m_menu);
        // The pointer's place stands for the icon, as for Qt's item: the host's place for the
        // click is in the screen's pixels, not in the windows' coordinates.
        connect(m_ownItem.get(), &StatusNotifierItem::activated, this, &TrayStatusItem::iconClicked);
        connect(m_ownItem.get(), &StatusNotifierItem::contextMenuRequested, this, &StatusItem::menuRequested);
        Log(QStringLiteral("statusitem"))
            .info(QStringLiteral("A status-notifier watcher is on the session bus: the tray icon registers with it"));
    }
    // The host shows the icon now: an embedded one beside it would be a second.
    m_tray->hide();
    m_ownItem->registerWithWatcher();
}

void TrayStatusItem::setMenu(QMenu *menu)
{
    m_menu = menu;
    m_tray->setContextMenu(menu);
    if (m_ownItem)
        m_ownItem->setMenu(menu);
}

bool TrayStatusItem::hasButton() const
{
    if (m_ownItem && m_ownItem->isRegistered())
        return true;
    return QSystemTrayIcon::isSystemTrayAvailable() && m_tray->isVisible();
}

bool TrayStatusItem::hasHost() const
{
    // Where Qt's icon went over D-Bus, this asks the watcher; where it was embedded, the X11 tray.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return true;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(StatusNotifierItem::watcherService).value();
}

QRect TrayStatusItem::geometry() const
{
    const QRect reported = reportedGeometry();
    if (!reported.isEmpty() || !m_clickSpot)
        return reported;
    return PanelGeometry::iconAround(*m_clickSpot);
}

QRect TrayStatusItem::reportedGeometry() const
{
    // The tray host reparents the icon's window, so Qt's position for it is stale on X11: ask the
    // server where it is.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        if (QWidget *window = embeddedTrayWindow()) {
            const QRect onScreen = X11WindowGeometry::rootGeometry(window->winId());
            if (!onScreen.isEmpty())
                return onScreen;
        }
    }
    return m_tray->geometry();
}
