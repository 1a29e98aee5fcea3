#include "platform/linux/SecretServiceWatcher.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

namespace {

using namespace Qt::StringLiterals;

const QString kBusName = u"org.freedesktop.secrets"_s;
const QString kServicePath = u"/org/freedesktop/secrets"_s;
const QString kServiceInterface = u"org.freedesktop.Secret.Service"_s;
const QString kCollectionInterface = u"org.freedesktop.Secret.Collection"_s;

} // namespace

SecretServiceWatcher::SecretServiceWatcher(std::function<void()> changed, QObject *parent)
    : QObject(parent)
    , m_changed(std::move(changed))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Any object of the service: the collection that locks need not be the one known now.
    m_listening = bus.connect(kBusName, QString(), u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s, this,
                              SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    for (const QString &signal : {u"CollectionCreated"_s, u"CollectionChanged"_s, u"CollectionDeleted"_s})
        bus.connect(kBusName, kServicePath, kServiceInterface, signal, this, SLOT(onCollection(QDBusObjectPath)));
    auto *owner = new QDBusServiceWatcher(kBusName, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, &SecretServiceWatcher::onOwnerChanged);
}

SecretServiceWatcher::~SecretServiceWatcher() = default;

void SecretServiceWatcher::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                               const QStringList &invalidated)
{
    if (interface == kCollectionInterface && (changed.contains(u"Locked"_s) || invalidated.contains(u"Locked"_s)))
        m_changed();
}

void SecretServiceWatcher::onCollection(const QDBusObjectPath &) { m_changed(); }

void SecretServiceWatcher::onOwnerChanged() { m_changed(); }
