#include "platform/linux/SecretServiceWire.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <mutex>

namespace SecretServiceWire {

QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, WireSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<WireSecrets>();
        qDBusRegisterMetaType<StringMap>();
    });
}

bool isAbsentError(const QDBusMessage &error)
{
    const QString name = error.errorName();
    return name == u"org.freedesktop.DBus.Error.ServiceUnknown"_s
        || name == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s
        || name.startsWith(u"org.freedesktop.DBus.Error.Spawn."_s);
}

StringMap attributes(const QString &service, const QString *account)
{
    StringMap map{{u"service"_s, service}, {kSchemaAttribute, kSchemaName}};
    if (account)
        map.insert(u"account"_s, *account);
    return map;
}

} // namespace SecretServiceWire
