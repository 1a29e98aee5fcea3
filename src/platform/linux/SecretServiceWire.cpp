/*
 * Implements the marshalling and reply checks that the Secret Service client shares. WireSecret is
 * read and written as the (oayays) structure, and registerTypes must run before any of these types
 * crosses the bus. checkedReply compares a reply's signature with the table in replySignature and
 * turns a mismatch into a kMalformedError reply. After that, argumentAt, propertyBool and
 * propertyStringMap see only values of the expected types.
 */
#include "platform/linux/SecretServiceWire.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QHash>

#include "platform/PlatformLog.h"

#include <mutex>

namespace SecretServiceWire {

QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret)
{
    argument.beginStructure();
    // Field order fixes the wire signature (oayays): session, parameters, value, content type. The
    // reader below must use the same order.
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
    // call_once makes repeated and concurrent calls harmless.
    std::call_once(once, [] {
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<WireSecrets>();
        qDBusRegisterMetaType<StringMap>();
    });
}

bool isAbsentError(const QDBusMessage &error)
{
    const QString name = error.errorName();
    // Spawn.* errors mean the bus failed to start the service, which also counts as absent.
    return name == u"org.freedesktop.DBus.Error.ServiceUnknown"_s
        || name == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s
        || name.startsWith(u"org.freedesktop.DBus.Error.Spawn."_s);
}

QString replySignature(const QString &method)
{
    static const QHash<QString, QString> signatures{
        {u"OpenSession"_s, u"vo"_s},
        {u"SearchItems"_s, u"aoao"_s},
        {u"Unlock"_s, u"aoo"_s},
        {u"Get"_s, u"v"_s},
        {u"ReadAlias"_s, u"o"_s},
        {u"CreateCollection"_s, u"oo"_s},
        {u"GetSecrets"_s, u"a{o(oayays)}"_s},
        {u"CreateItem"_s, u"oo"_s},
        {u"Delete"_s, u"o"_s},
    };
    // An unknown method gets a null string, which checkedReply treats as unchecked.
    return signatures.value(method);
}

QDBusMessage checkedReply(const QDBusMessage &reply, const QString &method)
{
    const QString expected = replySignature(method);
    // Errors pass through unchanged, so callers still see the service's own error name.
    if (isError(reply) || expected.isNull() || reply.signature() == expected)
        return reply;
    PlatformLog::warn(u"keychain"_s,
                      u"The Secret Service answered %1 in the form (%2), not (%3); the call counts as "
                      u"not answered"_s.arg(method, reply.signature(), expected));
    // For example, a Get answered with signature s instead of v becomes a kMalformedError reply.
    return reply.createErrorReply(kMalformedError, u"The answer came in another form"_s);
}

namespace {

void logOtherType(const QString &wanted, const QVariant &value)
{
    // A container arrives as an unread QDBusArgument, so its D-Bus signature describes it better
    // than the Qt type name.
    const QString form = value.metaType() == QMetaType::fromType<QDBusArgument>()
        ? value.value<QDBusArgument>().currentSignature()
        : QString::fromLatin1(value.metaType().name());
    PlatformLog::warn(u"keychain"_s,
                      u"The Secret Service gave a property as %1, not %2; the call counts as "
                      u"not answered"_s.arg(form, wanted));
}

} // namespace

std::optional<bool> propertyBool(const QDBusMessage &reply)
{
    const QVariant value = argumentAt<QDBusVariant>(reply, 0).variant();
    // Only an exact bool is accepted; an integer 0 or 1 is not converted.
    if (value.metaType() != QMetaType::fromType<bool>()) {
        logOtherType(u"b"_s, value);
        return std::nullopt;
    }
    return value.toBool();
}

std::optional<StringMap> propertyStringMap(const QDBusMessage &reply)
{
    // A container in a variant arrives unread: only one of the right signature is read.
    const QVariant value = argumentAt<QDBusVariant>(reply, 0).variant();
    if (value.metaType() != QMetaType::fromType<QDBusArgument>()
        || value.value<QDBusArgument>().currentSignature() != u"a{ss}") {
        logOtherType(u"a{ss}"_s, value);
        return std::nullopt;
    }
    return qdbus_cast<StringMap>(value);
}

QString completedObject(const QVariant &result)
{
    // Gives an empty string when the prompt's result is not an object path.
    return result.metaType() == QMetaType::fromType<QDBusObjectPath>() ? result.value<QDBusObjectPath>().path()
                                                                       : QString();
}

StringMap attributes(const QString &service, const QString *account)
{
    // The schema attribute is always included, so a search by these attributes also requires the
    // schema to match.
    StringMap map{{u"service"_s, service}, {kSchemaAttribute, kSchemaName}};
    if (account)
        map.insert(u"account"_s, *account);
    return map;
}

} // namespace SecretServiceWire
