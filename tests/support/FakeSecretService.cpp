/*
 * Runs a fake freedesktop Secret Service provider on a private D-Bus connection in its own thread,
 * so tests can drive a real client against it. FakeSecretService owns a FakeSecretServiceObject
 * moved to a worker thread; start() connects it there, registers it as a virtual object over the
 * whole root path and claims the well-known name. Each incoming call reaches handleMessage, which
 * holds the shared mutex, routes by path and member to handlers over sessions, items and pending
 * prompts, and may swap a good reply for a malformed one. Test-side setters and getters lock the
 * same mutex, and those that send signals run on the object's thread by blocking queued
 * invocation. Signals raised while a call is handled, such as Completed or CollectionCreated, are
 * queued and go out after that call's reply.
 */
#include "support/FakeSecretService.h"

#include "platform/linux/SecretServiceCipher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

namespace {

using namespace Qt::StringLiterals;

// The name, root and single collection the fake serves; sessions are made as root/session/N,
// prompts as root/prompt/N and items as collection/N.
const QString kName = u"org.freedesktop.secrets"_s;
const QString kRoot = u"/org/freedesktop/secrets"_s;
const QString kCollection = u"/org/freedesktop/secrets/collection/login"_s;
const QString kServiceInterface = u"org.freedesktop.Secret.Service"_s;
const QString kCollectionInterface = u"org.freedesktop.Secret.Collection"_s;
const QString kItemInterface = u"org.freedesktop.Secret.Item"_s;
const QString kPromptInterface = u"org.freedesktop.Secret.Prompt"_s;
const QString kPropertiesInterface = u"org.freedesktop.DBus.Properties"_s;

// The wire form of a secret; marshalling streams the four fields in this order, so the order must
// not change.
struct FakeWireSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

using FakeWireSecrets = QMap<QDBusObjectPath, FakeWireSecret>;
using FakeStringMap = QMap<QString, QString>;

} // namespace

// Lets QVariant hold the struct and the path map; the constructor then registers both with D-Bus.
Q_DECLARE_METATYPE(FakeWireSecret)
Q_DECLARE_METATYPE(FakeWireSecrets)

namespace {

// Writes one D-Bus structure in field order; the reader below must mirror it exactly.
QDBusArgument &operator<<(QDBusArgument &argument, const FakeWireSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FakeWireSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// The cipher is set only for the key-agreement algorithm; a plain session has none, and open()
// then passes values through unchanged.
struct Session
{
    QString algorithm;
    std::optional<SecretServiceCipher> cipher;
};

// The secret is kept as plain bytes and is only encrypted when GetSecrets sends it.
struct Item
{
    FakeStringMap attributes;
    QByteArray secret;
};

} // namespace

// One virtual object answers every path under the root. Its public fields are test-visible state,
// read and written only under `mutex`.
class FakeSecretServiceObject : public QDBusVirtualObject
{
public:
    // Registered before any connection exists, so replies can marshal these types and qdbus_cast
    // can read them.
    explicit FakeSecretServiceObject(const QString &busAddress)
        : m_address(busAddress)
    {
        qDBusRegisterMetaType<FakeWireSecret>();
        qDBusRegisterMetaType<FakeWireSecrets>();
        qDBusRegisterMetaType<FakeStringMap>();
    }

    // On the object's thread.
    void leave()
    {
        // Never connected, or already left: nothing to undo. The exchange empties the name, so a
        // second call returns here.
        if (m_connectionName.isEmpty())
            return;
        connection().unregisterObject(kRoot, QDBusConnection::UnregisterTree);
        connection().unregisterService(kName);
        QDBusConnection::disconnectFromBus(std::exchange(m_connectionName, {}));
    }

    // Each call takes a fresh, UUID-based connection, so clients see a new owner of the name.
    // Sessions are dropped with the old connection, while items, lock state and settings carry
    // over. Returns false when the bus cannot be reached, the object cannot be registered, or the
    // name is not obtained as primary owner.
    bool connectAsNew()
    {
        leave();
        m_sessions.clear();
        m_connectionName = u"fake-secrets-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
        if (!bus.isConnected() || !bus.registerVirtualObject(kRoot, this, QDBusConnection::SubPath))
            return false;
        // Taken from a provider that holds it, as KeePassXC takes it from gnome-keyring; and left
        // to one that comes later.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned = bus.interface()->registerService(
            kName, QDBusConnectionInterface::ReplaceExistingService, QDBusConnectionInterface::AllowReplacement);
        // Any outcome other than ServiceRegistered, such as the request being queued behind a
        // holder that refuses replacement, counts as failure.
        return owned.isValid() && owned.value() == QDBusConnectionInterface::ServiceRegistered;
    }

    // No introspection data is offered; calls are dispatched by path and member alone.
    QString introspect(const QString &) const override { return {}; }

    // The mutex is held for the whole call, so a test-side setter cannot change state halfway
    // through a reply.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        QMutexLocker lock(&mutex);
        // Counted before the answering check, so calls to a stopped daemon are still recorded, as
        // are calls that end in UnknownObject.
        ++calls[message.member()];
        // A stopped daemon: the call waits for an answer that never comes (the bus ends it when
        // this connection goes).
        if (!answering)
            return true;
        // Order matters below: the collection answers any Get with the lock state, and an item
        // answers Get of Locked with the lock state and Get of any other property with its
        // attributes. ReadAlias gives "/" while the collection is missing.
        const QString path = message.path();
        const QString member = message.member();
        QDBusMessage reply;
        if (path == kRoot && member == u"OpenSession")
            reply = openSession(message);
        else if (path == kRoot && member == u"SearchItems")
            reply = searchItems(message);
        else if (path == kRoot && member == u"GetSecrets")
            reply = getSecrets(message);
        else if (path == kRoot && member == u"Unlock")
            reply = unlock(message);
        else if (path == kRoot && member == u"CreateCollection")
            reply = createCollection(message);
        else if (path == kRoot && member == u"ReadAlias")
            reply = message.createReply(QVariant::fromValue(QDBusObjectPath(missing ? u"/"_s : kCollection)));
        else if (path == kCollection && member == u"Get")
            reply = message.createReply(QVariant::fromValue(QDBusVariant(locked)));
        else if (path == kCollection && member == u"CreateItem")
            reply = createItem(message);
        else if (items.count(path) && member == u"Get" && message.arguments().value(1).toString() == u"Locked")
            reply = message.createReply(QVariant::fromValue(QDBusVariant(locked)));
        else if (items.count(path) && member == u"Get")
            reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(items[path].attributes))));
        else if (items.count(path) && member == u"SetSecret")
            reply = setSecret(message);
        else if (items.count(path) && member == u"Delete")
            reply = deleteItem(message);
        else if (m_prompts.contains(path) && (member == u"Prompt" || member == u"Dismiss"))
            reply = prompt(message);
        else
            reply = message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownObject"_s, path);
        // Only successful replies are replaced; errors pass through whatever forms are set.
        if (!malformed.isEmpty() && !isError(reply))
            reply = deform(message, reply);
        // The reply goes first, then every queued signal; so a Prompt call's reply reaches the
        // client before its Completed. The exchange leaves the queue empty for the next call.
        connection().send(reply);
        for (const QDBusMessage &signal : std::exchange(m_afterReply, {}))
            connection().send(signal);
        return true;
    }

    // Sends both change signals with the current `locked` value and no invalidated properties.
    // Runs on the object's thread under the mutex, from setLocked.
    void announceLocked()
    {
        QDBusMessage changed = QDBusMessage::createSignal(kRoot, kServiceInterface, u"CollectionChanged"_s);
        changed << QVariant::fromValue(QDBusObjectPath(kCollection));
        connection().send(changed);
        QDBusMessage properties = QDBusMessage::createSignal(kCollection, kPropertiesInterface, u"PropertiesChanged"_s);
        properties << kCollectionInterface << QVariantMap{{u"Locked"_s, locked}} << QStringList();
        connection().send(properties);
    }

    // On the object's thread.
    void answerWaiting(bool accept)
    {
        // keys() is a copy, so taking entries out of m_prompts inside the loop is sound.
        for (const QString &path : m_prompts.keys()) {
            const std::function<QString()> change = m_prompts.take(path);
            m_promptAnswers.remove(path);
            const QString result = accept && change ? change() : QString();
            QDBusMessage completed = QDBusMessage::createSignal(path, kPromptInterface, u"Completed"_s);
            completed << !accept
                      << QVariant::fromValue(QDBusVariant(
                             result.isEmpty() ? QVariant(QString()) : QVariant::fromValue(QDBusObjectPath(result))));
            connection().send(completed);
        }
    }

    // Returns the first match in the map's string order of paths, or an empty string. For example,
    // with matching items at …/2 and …/10, …/10 is found first, because "1" sorts before "2".
    QString findItem(const QString &service, const QString &account) const
    {
        for (const auto &[path, item] : items) {
            if (item.attributes.value(u"service"_s) == service && item.attributes.value(u"account"_s) == account)
                return path;
        }
        return {};
    }

    // m_serial is shared with sessions and prompts, so numbers are unique across all three but gap
    // within each. After one OpenSession takes 1, an unprompted CreateItem makes …/login/2.
    QString newItem(const FakeStringMap &attributes, const QByteArray &secret)
    {
        const QString path = kCollection + u'/' + QString::number(++m_serial);
        items[path] = Item{attributes, secret};
        return path;
    }

    // The reply in the forms set by `malformed`, when one is the method's.
    QDBusMessage deform(const QDBusMessage &message, const QDBusMessage &reply) const
    {
        QDBusArgument structure;
        structure.beginStructure();
        structure << QStringList{u"service"_s, u"account"_s} << 7;
        structure.endStructure();
        for (const FakeSecretService::Malformed form : malformed) {
            if (const std::optional<QDBusMessage> answer = deformed(message, form, structure))
                return *answer;
        }
        return reply;
    }

    // Each form applies to one method or property only; `none` never applies.
    std::optional<QDBusMessage> deformed(const QDBusMessage &message, FakeSecretService::Malformed form,
                                         const QDBusArgument &structure) const
    {
        using Malformed = FakeSecretService::Malformed;
        const QString member = message.member();
        const QString property = message.arguments().value(1).toString();
        const bool itemGet = items.count(message.path()) && member == u"Get";
        switch (form) {
        case Malformed::none: break;
        // A struct where SearchItems returns two path lists.
        case Malformed::searchAsStruct:
            if (member == u"SearchItems")
                return message.createReply(QVariant::fromValue(structure));
            break;
        case Malformed::attributesAsStruct:
            if (itemGet && property == u"Attributes")
                return message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(structure))));
            break;
        // The same pairs, but as a{sv} where a{ss} is expected.
        case Malformed::attributesAsVariantMap:
            if (itemGet && property == u"Attributes") {
                QVariantMap map;
                const FakeStringMap &attributes = items.at(message.path()).attributes;
                for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
                    map.insert(it.key(), it.value());
                return message.createReply(QVariant::fromValue(QDBusVariant(map)));
            }
            break;
        // Applies to Get of Locked on the collection and on items alike, with a string where a
        // boolean is expected.
        case Malformed::lockedAsText:
            if (member == u"Get" && property == u"Locked")
                return message.createReply(QVariant::fromValue(QDBusVariant(u"false"_s)));
            break;
        case Malformed::secretsAsStruct:
            if (member == u"GetSecrets")
                return message.createReply(QVariant::fromValue(structure));
            break;
        // The collection path as a plain string rather than an object path.
        case Malformed::aliasAsText:
            if (member == u"ReadAlias")
                return message.createReply(kCollection);
            break;
        case Malformed::sessionAsStruct:
            if (member == u"OpenSession")
                return message.createReply(QVariant::fromValue(structure));
            break;
        }
        return std::nullopt;
    }

    static bool isError(const QDBusMessage &reply) { return reply.type() == QDBusMessage::ErrorMessage; }

    // Guards every field above and all private state touched while a call is handled.
    mutable QMutex mutex;
    // Forms accumulate through setMalformed until it is given `none`.
    QList<FakeSecretService::Malformed> malformed;
    // When false, calls are counted but never answered.
    bool answering = true;
    // "service|account" of each CreateItem that passed the lock and session checks, recorded even
    // if its prompt is later dismissed.
    QStringList createdItems;
    // The window argument of each Prompt call, in order.
    QStringList promptWindows;
    // Governs prompts for item creation and deletion, and is the answer of any prompt with no
    // entry in m_promptAnswers.
    FakeSecretService::Prompts prompts = FakeSecretService::Prompts::none;
    FakeSecretService::Prompts unlockPrompts = FakeSecretService::Prompts::dismiss;
    FakeSecretService::Prompts collectionPrompts = FakeSecretService::Prompts::complete;
    QStringList collectionAliases; // the alias of every CreateCollection, in order
    FakeSecretService::Tamper tamper = FakeSecretService::Tamper::none;
    // Which session algorithms OpenSession accepts.
    bool dh = true;
    bool plain = true;
    // While set, searches report matches as locked, and GetSecrets, CreateItem, SetSecret and
    // Delete fail with IsLocked.
    bool locked = false;
    // While set, ReadAlias gives "/", searches find nothing and CreateCollection may be prompted.
    bool missing = false;
    // Ordered by path string, which fixes the order of searches and of findItem.
    std::map<QString, Item> items;
    // Keyed by member name only, so collection and item Get calls share one count.
    QHash<QString, int> calls;
    QStringList algorithms;
    // "service|account" of each SearchItems; a key missing from the query shows as empty.
    QStringList searched;
    int dismissedByClient = 0;

private:
    // Looked up by name each time, so it follows whichever connection connectAsNew made last.
    QDBusConnection connection() const { return QDBusConnection(m_connectionName); }

    // Plain answers with an empty string; the key-agreement algorithm answers with the fake's
    // public key after agreeing on the client's. A bad key gives InvalidArgs, and a disabled or
    // unknown algorithm gives NotSupported. Both failures leave nothing recorded but still use up
    // a serial number.
    QDBusMessage openSession(const QDBusMessage &message)
    {
        const QString algorithm = message.arguments().value(0).toString();
        const QVariant input = message.arguments().value(1).value<QDBusVariant>().variant();
        const QString path = kRoot + u"/session/"_s + QString::number(++m_serial);
        Session session{algorithm, std::nullopt};
        QVariant output;
        if (algorithm == u"plain" && plain) {
            output = QString();
        } else if (algorithm == QLatin1String(SecretServiceCipher::algorithm) && dh) {
            session.cipher = SecretServiceCipher::create();
            if (!session.cipher || !session.cipher->agree(input.toByteArray()))
                return message.createErrorReply(u"org.freedesktop.DBus.Error.InvalidArgs"_s, u"bad key"_s);
            output = session.cipher->publicKey();
        } else {
            return message.createErrorReply(u"org.freedesktop.DBus.Error.NotSupported"_s, u"not supported"_s);
        }
        algorithms << algorithm;
        m_sessions[path] = std::move(session);
        return message.createReply(
            {QVariant::fromValue(QDBusVariant(output)), QVariant::fromValue(QDBusObjectPath(path))});
    }

    // Every queried attribute must equal the item's, so an empty query matches every item. The
    // reply is (unlocked, locked): when locked, all matches move to the second list.
    QDBusMessage searchItems(const QDBusMessage &message)
    {
        const auto wanted = qdbus_cast<FakeStringMap>(message.arguments().value(0));
        searched << wanted.value(u"service"_s) + u'|' + wanted.value(u"account"_s);
        QList<QDBusObjectPath> found;
        for (const auto &[path, item] : items) {
            bool match = true;
            for (auto it = wanted.cbegin(); it != wanted.cend() && match; ++it)
                match = item.attributes.value(it.key()) == it.value();
            if (match && !missing)
                found << QDBusObjectPath(path);
        }
        const QList<QDBusObjectPath> none;
        return message.createReply(
            {QVariant::fromValue(locked ? none : found), QVariant::fromValue(locked ? found : none)});
    }

    // The bytes of a secret sent under one of our sessions; nothing when the session is unknown.
    std::optional<QByteArray> open(const FakeWireSecret &secret)
    {
        const auto it = m_sessions.find(secret.session.path());
        if (it == m_sessions.end())
            return std::nullopt;
        if (!it->second.cipher)
            return secret.value;
        return it->second.cipher->decrypt(secret.parameters, secret.value);
    }

    QDBusMessage noSession(const QDBusMessage &message)
    {
        return message.createErrorReply(u"org.freedesktop.Secret.Error.NoSession"_s, u"no such session"_s);
    }

    QDBusMessage locked_(const QDBusMessage &message)
    {
        return message.createErrorReply(u"org.freedesktop.Secret.Error.IsLocked"_s, u"locked"_s);
    }

    // The session is checked before the lock, so an unknown session gives NoSession even while
    // locked. Requested paths with no item are skipped rather than failing the call.
    QDBusMessage getSecrets(const QDBusMessage &message)
    {
        const auto wanted = qdbus_cast<QList<QDBusObjectPath>>(message.arguments().value(0));
        const QString sessionPath = qdbus_cast<QDBusObjectPath>(message.arguments().value(1)).path();
        const auto session = m_sessions.find(sessionPath);
        if (session == m_sessions.end())
            return noSession(message);
        if (locked)
            return locked_(message);
        FakeWireSecrets secrets;
        for (const QDBusObjectPath &path : wanted) {
            const auto item = items.find(path.path());
            if (item == items.end())
                continue;
            FakeWireSecret secret{QDBusObjectPath(sessionPath), {}, item->second.secret, u"text/plain"_s};
            // Each item is encrypted on its own under the session cipher; plain sessions send the
            // stored bytes with empty parameters.
            if (session->second.cipher)
                session->second.cipher->encrypt(item->second.secret, &secret.parameters, &secret.value);
            // Tamper rewrites a sent secret's session path, or gives a plain secret parameters, to
            // test the client's checks.
            if (tamper == FakeSecretService::Tamper::otherSession)
                secret.session = QDBusObjectPath(kRoot + u"/session/other"_s);
            else if (tamper == FakeSecretService::Tamper::plainWithParameters && !session->second.cipher)
                secret.parameters = QByteArray(16, 'p');
            secrets.insert(path, secret);
        }
        return message.createReply(QVariant::fromValue(secrets));
    }

    // Runs `change` at once, or behind a prompt as the provider is set to.
    QDBusMessage changeOrPrompt(const QDBusMessage &message, const std::function<QString()> &change, bool itemFirst)
    {
        const auto reply = [&](const QString &item, const QString &prompt) {
            return itemFirst ? message.createReply(
                       {QVariant::fromValue(QDBusObjectPath(item)), QVariant::fromValue(QDBusObjectPath(prompt))})
                             : message.createReply(QVariant::fromValue(QDBusObjectPath(prompt)));
        };
        if (prompts == FakeSecretService::Prompts::none)
            return reply(change(), u"/"_s);
        const QString prompt = kRoot + u"/prompt/"_s + QString::number(++m_serial);
        m_prompts.insert(prompt, change);
        return reply(u"/"_s, prompt);
    }

    // Opens the collection at once, or behind a prompt that answers as set; what it opens is
    // every object asked for, since there is one collection.
    QDBusMessage unlock(const QDBusMessage &message)
    {
        const auto objects = qdbus_cast<QList<QDBusObjectPath>>(message.arguments().value(0));
        if (!locked || unlockPrompts == FakeSecretService::Prompts::none) {
            locked = false;
            return message.createReply({QVariant::fromValue(objects), QVariant::fromValue(QDBusObjectPath(u"/"_s))});
        }
        const QString prompt = kRoot + u"/prompt/"_s + QString::number(++m_serial);
        m_prompts.insert(prompt, [this] {
            locked = false;
            return QString();
        });
        m_promptAnswers.insert(prompt, unlockPrompts);
        return message.createReply(
            {QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(QDBusObjectPath(prompt))});
    }

    // Makes the default collection (the only one there is) at once or behind a prompt that
    // answers as set, and announces it; a collection that exists is answered as made.
    QDBusMessage createCollection(const QDBusMessage &message)
    {
        collectionAliases << message.arguments().value(1).toString();
        const auto make = [this] {
            missing = false;
            locked = false;
            QDBusMessage created = QDBusMessage::createSignal(kRoot, kServiceInterface, u"CollectionCreated"_s);
            created << QVariant::fromValue(QDBusObjectPath(kCollection));
            m_afterReply << created;
            return kCollection;
        };
        if (!missing || collectionPrompts == FakeSecretService::Prompts::none)
            return message.createReply(
                {QVariant::fromValue(QDBusObjectPath(make())), QVariant::fromValue(QDBusObjectPath(u"/"_s))});
        const QString prompt = kRoot + u"/prompt/"_s + QString::number(++m_serial);
        m_prompts.insert(prompt, make);
        m_promptAnswers.insert(prompt, collectionPrompts);
        return message.createReply(
            {QVariant::fromValue(QDBusObjectPath(u"/"_s)), QVariant::fromValue(QDBusObjectPath(prompt))});
    }

    // Checks the lock, then decrypts the sent secret, so a bad session gives NoSession before
    // anything is recorded. The decrypted bytes are captured by the deferred change, so a later
    // prompt stores the plain value.
    QDBusMessage createItem(const QDBusMessage &message)
    {
        if (locked)
            return locked_(message);
        const QVariantMap properties = qdbus_cast<QVariantMap>(message.arguments().value(0));
        const auto secret = qdbus_cast<FakeWireSecret>(message.arguments().value(1));
        const std::optional<QByteArray> bytes = open(secret);
        if (!bytes)
            return noSession(message);
        // Attributes are read from the properties map under the full property name.
        const auto attributes
            = qdbus_cast<FakeStringMap>(properties.value(u"org.freedesktop.Secret.Item.Attributes"_s));
        createdItems << attributes.value(u"service"_s) + u'|' + attributes.value(u"account"_s);
        return changeOrPrompt(
            message, [this, attributes, value = *bytes] { return newItem(attributes, value); }, true);
    }

    // Replaces the bytes of the item at the called path, with no prompt.
    QDBusMessage setSecret(const QDBusMessage &message)
    {
        if (locked)
            return locked_(message);
        const std::optional<QByteArray> bytes = open(qdbus_cast<FakeWireSecret>(message.arguments().value(0)));
        if (!bytes)
            return noSession(message);
        items[message.path()].secret = *bytes;
        return message.createReply();
    }

    // Delete replies with a prompt path only; the item goes when the change runs.
    QDBusMessage deleteItem(const QDBusMessage &message)
    {
        if (locked)
            return locked_(message);
        const QString path = message.path();
        return changeOrPrompt(
            message,
            [this, path] {
                items.erase(path);
                return QString();
            },
            false);
    }

    // Prompt records its window argument, while Dismiss counts a client dismissal. The answer
    // comes from the prompt's own entry, else from `prompts` now. A silent prompt replies but
    // stays pending for answerWaitingPrompts or a Dismiss. Otherwise the prompt is removed, its
    // change runs only when not dismissed, and Completed is queued after the reply. For example,
    // an unlock prompt set to dismiss yields Completed(true, "") and the collection stays locked.
    QDBusMessage prompt(const QDBusMessage &message)
    {
        const QString path = message.path();
        const bool byClient = message.member() == u"Dismiss";
        if (byClient)
            ++dismissedByClient;
        else
            promptWindows << message.arguments().value(0).toString();
        const FakeSecretService::Prompts answer = m_promptAnswers.value(path, prompts);
        if (!byClient && answer == FakeSecretService::Prompts::silent)
            return message.createReply();
        m_promptAnswers.remove(path);
        const bool dismissed = byClient || answer == FakeSecretService::Prompts::dismiss;
        const std::function<QString()> change = m_prompts.take(path);
        QString result;
        if (!dismissed && change)
            result = change();
        QDBusMessage completed = QDBusMessage::createSignal(path, kPromptInterface, u"Completed"_s);
        completed << dismissed
                  << QVariant::fromValue(QDBusVariant(result.isEmpty() ? QVariant(QString())
                                                                       : QVariant::fromValue(QDBusObjectPath(result))));
        m_afterReply << completed;
        return message.createReply();
    }

    QString m_address;
    // Empty while not connected.
    QString m_connectionName;
    // Keyed by session path; cleared on every reconnect.
    std::map<QString, Session> m_sessions;
    // Pending prompts and the change each runs on completion; an entry may hold no change.
    QHash<QString, std::function<QString()>> m_prompts;
    QHash<QString, FakeSecretService::Prompts> m_promptAnswers; // prompts that answer otherwise

    // Signals to send after the current reply; emptied by handleMessage.
    QList<QDBusMessage> m_afterReply;
    int m_serial = 0;
};

// The object lives on the worker thread, so it serves D-Bus calls while the test thread is blocked
// in the client's own calls.
FakeSecretService::FakeSecretService(const QString &busAddress)
    : m_object(std::make_unique<FakeSecretServiceObject>(busAddress))
{
    m_object->moveToThread(&m_thread);
    m_thread.start();
}

// leave() must run on the object's thread, and is awaited before that thread stops; the object is
// destroyed only after the thread has finished.
FakeSecretService::~FakeSecretService()
{
    QMetaObject::invokeMethod(
        m_object.get(), [this] { m_object->leave(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    m_object.reset();
}

// Blocks until connectAsNew has run, so `ok` holds its result, and capturing it by reference is
// sound.
bool FakeSecretService::start()
{
    bool ok = false;
    QMetaObject::invokeMethod(
        m_object.get(), [&] { ok = m_object->connectAsNew(); }, Qt::BlockingQueuedConnection);
    return ok;
}

// Starting again makes a new connection and a new name owner.
bool FakeSecretService::restart() { return start(); }

// Setters like this one only change state under the mutex; the next handled call sees it.
void FakeSecretService::setPrompts(Prompts prompts)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->prompts = prompts;
}

void FakeSecretService::setAlgorithms(bool dh, bool plain)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->dh = dh;
    m_object->plain = plain;
}

// Runs on the object's thread, because the Completed signals are sent on that thread's connection.
void FakeSecretService::answerWaitingPrompts(bool accept)
{
    QMetaObject::invokeMethod(
        m_object.get(),
        [&] {
            QMutexLocker lock(&m_object->mutex);
            m_object->answerWaiting(accept);
        },
        Qt::BlockingQueuedConnection);
}

void FakeSecretService::setUnlockPrompts(Prompts prompts)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->unlockPrompts = prompts;
}

// With announce, the change signals go out as soon as the state changes.
void FakeSecretService::setLocked(bool locked, bool announce)
{
    QMetaObject::invokeMethod(
        m_object.get(),
        [&] {
            QMutexLocker lock(&m_object->mutex);
            m_object->locked = locked;
            if (announce)
                m_object->announceLocked();
        },
        Qt::BlockingQueuedConnection);
}

void FakeSecretService::setCollectionMissing(bool missing)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->missing = missing;
}

void FakeSecretService::setCollectionPrompts(Prompts prompts)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->collectionPrompts = prompts;
}

QStringList FakeSecretService::collectionsAsked() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->collectionAliases;
}

// An empty array means no item, and cannot be told apart from an empty secret.
QByteArray FakeSecretService::item(const QString &service, const QString &account) const
{
    QMutexLocker lock(&m_object->mutex);
    const QString path = m_object->findItem(service, account);
    return path.isEmpty() ? QByteArray() : m_object->items.at(path).secret;
}

// Stores plain bytes directly, with a schema attribute beside service and account. Neither a
// session nor a call is involved, so created() and calls() are unchanged.
void FakeSecretService::putItem(const QString &service, const QString &account, const QByteArray &secret)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->newItem({{u"service"_s, service},
                       {u"account"_s, account},
                       {u"xdg:schema"_s, u"com.corvane.Plumetta.GenericPassword"_s}},
                      secret);
}

int FakeSecretService::itemCount() const
{
    QMutexLocker lock(&m_object->mutex);
    return int(m_object->items.size());
}

// Zero for a method never called.
int FakeSecretService::calls(const QString &method) const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->calls.value(method);
}

QStringList FakeSecretService::searches() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->searched;
}

QStringList FakeSecretService::sessionAlgorithms() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->algorithms;
}

int FakeSecretService::dismissedByClient() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->dismissedByClient;
}

void FakeSecretService::setTamper(Tamper tamper)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->tamper = tamper;
}

void FakeSecretService::setAnswering(bool answering)
{
    QMutexLocker lock(&m_object->mutex);
    m_object->answering = answering;
}

// `none` clears every form; any other form is appended, and duplicates do no harm.
void FakeSecretService::setMalformed(Malformed malformed)
{
    QMutexLocker lock(&m_object->mutex);
    if (malformed == Malformed::none)
        m_object->malformed.clear();
    else
        m_object->malformed << malformed;
}

QStringList FakeSecretService::created() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->createdItems;
}

QStringList FakeSecretService::promptWindows() const
{
    QMutexLocker lock(&m_object->mutex);
    return m_object->promptWindows;
}
