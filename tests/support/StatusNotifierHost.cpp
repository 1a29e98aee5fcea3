#include "support/StatusNotifierHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kConnectionName = QStringLiteral("plumetta-test-status-notifier-host");
} // namespace

// The watcher object the host exports; its slots run on the host's thread.
class StatusNotifierWatcherObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_items;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // (The watcher's signals are left out: no item waits for them.)
    void RegisterStatusNotifierItem(const QString &service)
    {
        const QMutexLocker lock(&m_mutex);
        if (!m_items.contains(service))
            m_items.append(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

StatusNotifierHost::StatusNotifierHost()
    : m_watcher(std::make_unique<StatusNotifierWatcherObject>())
{
    m_thread.setObjectName(QStringLiteral("status-notifier-host"));
    m_thread.start();
    m_watcher->moveToThread(&m_thread);
}

StatusNotifierHost::~StatusNotifierHost()
{
    QDBusConnection bus(kConnectionName);
    bus.unregisterObject(kWatcherPath);
    bus.unregisterService(kWatcherService);
    QDBusConnection::disconnectFromBus(kConnectionName);
    m_thread.quit();
    m_thread.wait();
}

bool StatusNotifierHost::start()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(kWatcherPath, m_watcher.get(),
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        return false;
    return bus.registerService(kWatcherService);
}

QStringList StatusNotifierHost::items() const { return m_watcher->registeredItems(); }

void StatusNotifierHost::activate(QPoint pos) { callItem(QStringLiteral("Activate"), pos); }

void StatusNotifierHost::contextMenu(QPoint pos) { callItem(QStringLiteral("ContextMenu"), pos); }

void StatusNotifierHost::callItem(const QString &method, QPoint pos)
{
    const QStringList registered = items();
    if (registered.isEmpty())
        return;
    // An item registers its bus name; its object sits at the protocol's fixed path.
    // The newest: the items of tests before may have left without telling.
    QDBusMessage call = QDBusMessage::createMethodCall(registered.constLast(), QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.kde.StatusNotifierItem"), method);
    call.setArguments({pos.x(), pos.y()});
    // Not awaited: the item answers on the main thread, which may be the caller's.
    QDBusConnection(kConnectionName).asyncCall(call);
}

#include "StatusNotifierHost.moc"
