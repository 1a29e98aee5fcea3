#pragma once

#include "platform/linux/SecretServiceNames.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>

// What the Secret Service client's parts share of the wire: names, the secret structure and the
// answers' reading. Private to SecretServiceBackend.
namespace SecretServiceWire {

using namespace Qt::StringLiterals;

inline const QString kItemInterface = u"org.freedesktop.Secret.Item"_s;
inline const QString kPromptInterface = u"org.freedesktop.Secret.Prompt"_s;
inline const QString kLockedError = u"org.freedesktop.Secret.Error.IsLocked"_s;
inline const QString kNoSessionError = u"org.freedesktop.Secret.Error.NoSession"_s;
inline const QString kNotSupportedError = u"org.freedesktop.DBus.Error.NotSupported"_s;
// Not a D-Bus name anyone sends: the answer a cancelled call gets here.
inline const QString kCancelledError = u"com.corvane.Plumetta.Error.Cancelled"_s;
// Nor this: the answer of a reply that came in another form than the method's.
inline const QString kMalformedError = u"com.corvane.Plumetta.Error.Malformed"_s;
inline const QString kNoPath = u"/"_s;

// Items carry the schema name beside service and account, as stored items always have, so a
// search finds exactly ours.
inline const QString kSchemaAttribute = u"xdg:schema"_s;
inline const QString kSchemaName = u"com.corvane.Plumetta.GenericPassword"_s;
inline const QString kContentType = u"application/octet-stream"_s;

struct WireSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

using WireSecrets = QMap<QDBusObjectPath, WireSecret>;
using StringMap = QMap<QString, QString>;

QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret);
const QDBusArgument &operator>>(const QDBusArgument &argument, WireSecret &secret);

// Registers the structures with the bus's type system, once per process.
void registerTypes();

inline bool isError(const QDBusMessage &message) { return message.type() != QDBusMessage::ReplyMessage; }

// No session bus, or nobody provides the service (and nobody can start it).
bool isAbsentError(const QDBusMessage &error);

template <typename T>
T argumentAt(const QDBusMessage &reply, qsizetype index)
{
    const QList<QVariant> arguments = reply.arguments();
    return index < arguments.size() ? qdbus_cast<T>(arguments.at(index)) : T();
}

// The signature of the method's reply as the interface has it; a null string for the methods
// whose reply is not read.
QString replySignature(const QString &method);
// `reply` when it is an error or of `method`'s signature; else an error of kMalformedError,
// logged, so that nothing reads values of types the interface never sends.
QDBusMessage checkedReply(const QDBusMessage &reply, const QString &method);
// The value of a property read with Get (a checked reply), when it is of the type asked for:
// a boolean, or a{ss}.
std::optional<bool> propertyBool(const QDBusMessage &reply);
std::optional<StringMap> propertyStringMap(const QDBusMessage &reply);
// The object a prompt's Completed names, when its value is an object path.
QString completedObject(const QVariant &result);

// The attributes that name an item of ours (every item of the service when `account` is null).
StringMap attributes(const QString &service, const QString *account);

} // namespace SecretServiceWire

Q_DECLARE_METATYPE(SecretServiceWire::WireSecret)
Q_DECLARE_METATYPE(SecretServiceWire::WireSecrets)
Q_DECLARE_METATYPE(SecretServiceWire::StringMap)
