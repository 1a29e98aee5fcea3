/*
 * Subscribes to Secret Service signals on the session bus and calls the given callback, without
 * arguments, when a collection's Locked property changes, a collection is created, changed or
 * deleted, or the service's owner changes. The D-Bus connections target this object, and the owner
 * watcher is its child, so both go away with it.
 */
#include "platform/linux/SecretServiceWatcher.h"

#include "platform/linux/SecretServiceNames.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

using namespace Qt::StringLiterals;
using namespace SecretServiceNames;

SecretServiceWatcher::SecretServiceWatcher(std::function<void()> changed, QObject *parent)
    : QObject(parent)
    , m_changed(std::move(changed))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a bus nothing is connected and m_listening stays false.
    if (!bus.isConnected())
        return;
    // Any object of the service: the collection that locks need not be the one known now.
    m_listening = bus.connect(kBusName, QString(), kPropertiesInterface, u"PropertiesChanged"_s, this,
                              SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // The collection path is ignored; any of the three signals triggers the callback.
    for (const QString &signal : {u"CollectionCreated"_s, u"CollectionChanged"_s, u"CollectionDeleted"_s})
        bus.connect(kBusName, kServicePath, kServiceInterface, signal, this, SLOT(onCollection(QDBusObjectPath)));
    auto *owner = new QDBusServiceWatcher(kBusName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &SecretServiceWatcher::onOwnerChanged);
}

SecretServiceWatcher::~SecretServiceWatcher() = default;

void SecretServiceWatcher::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                               const QStringList &invalidated)
{
    // Changes to any other property or interface are ignored.
    if (interface == kCollectionInterface && (changed.contains(u"Locked"_s) || invalidated.contains(u"Locked"_s)))
        m_changed();
}

void SecretServiceWatcher::onCollection(const QDBusObjectPath &) { m_changed(); }

void SecretServiceWatcher::onOwnerChanged() { m_changed(); }
