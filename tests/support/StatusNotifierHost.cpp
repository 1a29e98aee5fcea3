/*
 * Acts as a test's own D-Bus status-notifier watcher: it exports a watcher object under the
 * watcher's well-known name on a named connection of its own and records which bus names register
 * as tray items. The watcher object lives on a thread of its own, so its slots run there while the
 * test's thread reads the list; a mutex guards that list. items() drops registrations whose bus
 * names have left the bus, and every other call acts on the last live item. It reads that item's
 * dbusmenu layout, sends it menu clicks, and calls its Activate and ContextMenu methods as a panel
 * would. start() must succeed before any of this sees an item.
 */
#include "support/StatusNotifierHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kConnectionName = QStringLiteral("plumetta-test-status-notifier-host");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// One entry of a dbusmenu layout, (ia{sv}av): its id, its properties and its children.
struct LayoutNode
{
    int id = 0;
    QVariantMap properties;
    QList<LayoutNode> children;
};

// Parses one (ia{sv}av) node recursively: each child arrives wrapped in a variant that holds
// another such structure, so it is unwrapped and read the same way. The structure and the array
// must be opened and closed in this order for the reads to line up.
LayoutNode readLayout(const QDBusArgument &argument)
{
    LayoutNode node;
    argument.beginStructure();
    argument >> node.id >> node.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        node.children.append(readLayout(qvariant_cast<QDBusArgument>(child.variant())));
    }
    argument.endArray();
    argument.endStructure();
    return node;
}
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
        // The test's thread reads this while registrations arrive on the watcher's thread, hence
        // the lock; the caller gets a copy.
        const QMutexLocker lock(&m_mutex);
        return m_items;
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // (The watcher's signals are left out: no item waits for them.)
    void RegisterStatusNotifierItem(const QString &service)
    {
        // A service that registers twice is listed once.
        const QMutexLocker lock(&m_mutex);
        if (!m_items.contains(service))
            m_items.append(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

// The watcher is created on the constructing thread and then moved, so its exported slots are
// invoked on m_thread.
StatusNotifierHost::StatusNotifierHost()
    : m_watcher(std::make_unique<StatusNotifierWatcherObject>())
{
    m_thread.setObjectName(QStringLiteral("status-notifier-host"));
    m_thread.start();
    m_watcher->moveToThread(&m_thread);
}

// The object and the name go before the connection closes; the thread is stopped and waited for
// before the members, the watcher among them, are destroyed.
StatusNotifierHost::~StatusNotifierHost()
{
    QDBusConnection bus(kConnectionName);
    bus.unregisterObject(kWatcherPath);
    bus.unregisterService(kWatcherService);
    QDBusConnection::disconnectFromBus(kConnectionName);
    m_thread.quit();
    m_thread.wait();
}

// An empty address means the session bus. Returns false when connecting, exporting or claiming the
// name fails; the name is claimed last, after the object it leads to is exported.
bool StatusNotifierHost::start(const QString &busAddress)
{
    QDBusConnection bus = busAddress.isEmpty()
        ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)
        : QDBusConnection::connectToBus(busAddress, kConnectionName);
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(kWatcherPath, m_watcher.get(),
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
        return false;
    return bus.registerService(kWatcherService);
}

QStringList StatusNotifierHost::items() const
{
    // As a panel's watcher does, an item whose bus name has left is gone: a program that took its
    // tray icon off the bus, or one of a test before.
    QStringList registered = m_watcher->registeredItems();
    QDBusConnectionInterface *bus = QDBusConnection(kConnectionName).interface();
    if (!bus)
        return registered;
    const QDBusReply<QStringList> names = bus->registeredServiceNames();
    if (!names.isValid())
        return registered;
    const QStringList alive = names.value();
    // E.g. registered [":1.5", ":1.9"] with only ":1.9" still on the bus gives [":1.9"]; when the
    // name list cannot be read, every registration is kept.
    registered.removeIf([&](const QString &item) { return !alive.contains(item); });
    return registered;
}

// The raw list, including items whose bus names have left.
QStringList StatusNotifierHost::registrations() const { return m_watcher->registeredItems(); }

void StatusNotifierHost::activate(QPoint pos) { callItem(QStringLiteral("Activate"), pos); }

void StatusNotifierHost::contextMenu(QPoint pos) { callItem(QStringLiteral("ContextMenu"), pos); }

// Reads the menu of the most recently registered live item. It returns an empty list when there is
// no item, no reply or no menu; menuPath is then left unchanged or holds the path it read. Each
// call waits at most 5 seconds.
QList<StatusNotifierHost::MenuEntry> StatusNotifierHost::readMenu(QString *menuPath)
{
    const QStringList registered = items();
    if (registered.isEmpty())
        return {};
    QDBusConnection bus(kConnectionName);
    const QString item = registered.constLast();
    QDBusMessage get = QDBusMessage::createMethodCall(
        item, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({kItemInterface, QStringLiteral("Menu")});
    const QDBusMessage menuProperty = bus.call(get, QDBus::BlockWithGui, 5000);
    if (menuProperty.type() != QDBusMessage::ReplyMessage || menuProperty.arguments().isEmpty())
        return {};
    const QVariant value = qvariant_cast<QDBusVariant>(menuProperty.arguments().constFirst()).variant();
    *menuPath = qvariant_cast<QDBusObjectPath>(value).path();
    // These paths mean the item has no menu.
    if (menuPath->isEmpty() || *menuPath == u"/NO_DBUSMENU" || *menuPath == u"/")
        return {};
    // As a panel does before it opens the menu: the item may fill it in now.
    QDBusMessage aboutToShow
        = QDBusMessage::createMethodCall(item, *menuPath, kMenuInterface, QStringLiteral("AboutToShow"));
    // Id 0 is the layout's root.
    aboutToShow.setArguments({0});
    bus.call(aboutToShow, QDBus::BlockWithGui, 5000);
    QDBusMessage getLayout
        = QDBusMessage::createMethodCall(item, *menuPath, kMenuInterface, QStringLiteral("GetLayout"));
    // Parent 0 and depth -1 ask for the whole tree, with only the label and type properties; the
    // reply holds a revision first and the layout second.
    getLayout.setArguments({0, -1, QStringList{QStringLiteral("label"), QStringLiteral("type")}});
    const QDBusMessage layout = bus.call(getLayout, QDBus::BlockWithGui, 5000);
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
        return {};
    QList<MenuEntry> entries;
    const LayoutNode root = readLayout(qvariant_cast<QDBusArgument>(layout.arguments().at(1)));
    for (const LayoutNode &child : root.children) {
        const bool separator = child.properties.value(QStringLiteral("type")).toString() == u"separator";
        // Mnemonic marks are the menu's, not the text's.
        QString label = child.properties.value(QStringLiteral("label")).toString();
        // E.g. "_Quit" becomes "Quit"; every underscore is removed, including a literal one.
        label.remove(QLatin1Char('_'));
        // Only the root's direct children are listed; separators get an empty label.
        entries.append({child.id, separator ? QString() : label});
    }
    return entries;
}

QStringList StatusNotifierHost::menuEntries()
{
    QString path;
    QStringList labels;
    for (const MenuEntry &entry : readMenu(&path))
        labels.append(entry.label);
    return labels;
}

// Clicks the first top-level entry whose label equals the given one exactly, after reading the
// menu afresh. It sends Event(id, "clicked", variant 0, timestamp 0) and does not wait for an
// answer.
bool StatusNotifierHost::clickMenuEntry(const QString &label)
{
    QString path;
    const QList<MenuEntry> entries = readMenu(&path);
    for (const MenuEntry &entry : entries) {
        if (entry.label != label)
            continue;
        QDBusMessage event
            = QDBusMessage::createMethodCall(items().constLast(), path, kMenuInterface, QStringLiteral("Event"));
        event.setArguments({entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        QDBusConnection(kConnectionName).asyncCall(event);
        return true;
    }
    return false;
}

void StatusNotifierHost::callItem(const QString &method, QPoint pos)
{
    const QStringList registered = items();
    if (registered.isEmpty())
        return;
    // An item registers its bus name; its object sits at the protocol's fixed path.
    QDBusMessage call = QDBusMessage::createMethodCall(registered.constLast(), QStringLiteral("/StatusNotifierItem"),
                                                       QStringLiteral("org.kde.StatusNotifierItem"), method);
    // The position goes as its x and y, the two ints these item methods take.
    call.setArguments({pos.x(), pos.y()});
    // Not awaited: the item answers on the main thread, which may be the caller's.
    QDBusConnection(kConnectionName).asyncCall(call);
}

#include "StatusNotifierHost.moc"
