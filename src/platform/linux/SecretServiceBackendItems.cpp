/*
 * Item operations over the Secret Service. Each public call runs its *Once body through
 * withSession, which runs it once more on a new session when the service lost the old one. Reads,
 * writes and deletes start from find() or searchUnlocking(): they search by the item's attributes,
 * ask once to unlock the items found locked, and for writes also open a locked default collection
 * that may hide items. Secrets go out through secretFor() and come back from GetSecrets, where
 * they are checked against m_session and decrypted with m_cipher when a cipher is set.
 */
#include "platform/linux/SecretServiceBackend.h"

#include "platform/linux/SecretServiceWire.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusVariant>

using namespace Qt::StringLiterals;
using namespace SecretServiceNames;
using namespace SecretServiceWire;

// A Search's status comes first. Only when it is success do its lists mean anything, and only when
// both lists are empty does `absent` say why.
SecretServiceBackend::Search SecretServiceBackend::search(const QString &service, const QString *account)
{
    Search result;
    // connect() must come first, because m_session is sent with every later secret and GetSecrets
    // call.
    if (const int status = connect()) {
        result.status = status;
        return result;
    }
    const QDBusMessage answer
        = call(kServicePath, kServiceInterface, u"SearchItems"_s, {QVariant::fromValue(attributes(service, account))});
    if (isError(answer)) {
        result.status = failure(answer);
        return result;
    }
    // Locked items are listed, never opened.
    result.unlocked = argumentAt<QList<QDBusObjectPath>>(answer, 0);
    // SearchItems answers two lists: the open items at argument 0 and the locked ones at argument
    // 1.
    result.locked = argumentAt<QList<QDBusObjectPath>>(answer, 1);
    return result;
}

// Unlocks only when every hit is locked. If any open copy turns up, the result is returned as it
// is, locked copies and all.
SecretServiceBackend::Search SecretServiceBackend::searchUnlocking(const QString &service, const QString *account)
{
    Search found = search(service, account);
    if (found.status || !found.unlocked.isEmpty() || found.locked.isEmpty())
        return found;
    // interactionNotAllowed is not copied into status. The result then keeps success with a
    // non-empty locked list, and each caller turns that into its own answer.
    if (const int status = unlock(found.locked, kItemInterface); status != SecretStatus::success) {
        // Still locked: what was found stays as it is, and the caller says so (declined, when the
        // person said no).
        if (status != SecretStatus::interactionNotAllowed)
            found.status = status;
        return found;
    }
    // Searched again because a successful unlock moves the items from the locked list to the open
    // one.
    return search(service, account);
}

int SecretServiceBackend::deleteUnlocked(const Search &found)
{
    for (const QDBusObjectPath &item : found.unlocked) {
        const QDBusMessage answer = call(item.path(), kItemInterface, u"Delete"_s);
        if (isError(answer))
            return failure(answer);
        // Delete may return a prompt path (argument 0). followPrompt answers success at once for
        // "/". Items deleted before a failure stay deleted.
        if (const int status = followPrompt(argumentAt<QDBusObjectPath>(answer, 0)))
            return status;
    }
    return SecretStatus::success;
}

SecretServiceBackend::Search SecretServiceBackend::find(const QString &service, const QString *account,
                                                        bool openCollection)
{
    // Example: a write finds nothing, and the default collection is locked.
    // defaultCollectionStatus(…, true, &opened) asks to unlock it, sets opened, and the search
    // runs again. A read passes false, so a locked collection yields interactionNotAllowed as
    // `absent`.
    Search found = searchUnlocking(service, account);
    if (found.status || !found.unlocked.isEmpty() || !found.locked.isEmpty())
        return found;
    // Nothing found: a locked collection may hide the items; one that is to take a new item is
    // opened and looked in again.
    bool opened = false;
    const int collection = defaultCollectionStatus(nullptr, openCollection, &opened);
    if (opened)
        found = search(service, account);
    if (!found.status && found.unlocked.isEmpty() && found.locked.isEmpty())
        found.absent = collection ? collection : SecretStatus::itemNotFound;
    return found;
}

std::optional<QVariant> SecretServiceBackend::secretFor(const QByteArray &data) const
{
    // The session path goes with every secret. With a plain session, the parameters stay empty and
    // the value is the bytes unchanged.
    WireSecret secret{m_session, {}, {}, kContentType};
    if (!m_cipher)
        secret.value = data;
    else if (!m_cipher->encrypt(data, &secret.parameters, &secret.value))
        return std::nullopt;
    return QVariant::fromValue(secret);
}

int SecretServiceBackend::copyOnce(const QString &service, const QString &account, QByteArray *out)
{
    const Search found = find(service, &account);
    if (found.status)
        return found.status;
    if (!found.unlocked.isEmpty()) {
        const QDBusMessage answer = call(kServicePath, kServiceInterface, u"GetSecrets"_s,
                                         {QVariant::fromValue(found.unlocked), QVariant::fromValue(m_session)});
        if (isError(answer))
            return failure(answer);
        const WireSecrets secrets = argumentAt<WireSecrets>(answer, 0);
        for (const QDBusObjectPath &item : found.unlocked) {
            // Items missing from the answer are skipped. The first open copy whose secret came
            // back is the one returned.
            const auto it = secrets.constFind(item);
            if (it == secrets.constEnd())
                continue;
            // A secret sent under another session, or sent plain with parameters it should not
            // have, is not taken for ours.
            if (it->session != m_session || (!m_cipher && !it->parameters.isEmpty()))
                return failure(answer.createErrorReply(u"org.freedesktop.DBus.Error.InvalidArgs"_s,
                                                       u"The secret came under another session"_s));
            // Without a cipher, the value is taken as sent.
            const std::optional<QByteArray> value
                = m_cipher ? m_cipher->decrypt(it->parameters, it->value) : std::optional(it->value);
            // A secret that does not decrypt came from a session we no longer share.
            if (!value)
                return failure(answer.createErrorReply(u"org.freedesktop.Secret.Error.NoSession"_s,
                                                       u"The secret did not decrypt"_s));
            if (out)
                *out = *value;
            return SecretStatus::success;
        }
        // Every open copy was missing from the GetSecrets answer.
        return SecretStatus::notAvailable; // listed, but its secret did not come
    }
    if (!found.locked.isEmpty())
        return SecretStatus::interactionNotAllowed;
    return found.absent;
}

int SecretServiceBackend::addOnce(const QString &service, const QString &account, const QByteArray &data)
{
    // The person declined a new item this run: they are not asked for another.
    if (!m_mayCreate)
        return SecretStatus::userCanceled;
    const Search found = find(service, &account, true);
    if (found.status)
        return found.status;
    // An open copy already exists. Because of this check, createOnce's replace flag is never
    // reached from add.
    if (!found.unlocked.isEmpty())
        return SecretStatus::duplicateItem;
    if (!found.locked.isEmpty())
        return SecretStatus::interactionNotAllowed;
    // createOnce runs only when the default collection is open and holds no such item.
    if (found.absent != SecretStatus::itemNotFound)
        return found.absent;
    return createOnce(service, account, data);
}

int SecretServiceBackend::createOnce(const QString &service, const QString &account, const QByteArray &data)
{
    if (!m_mayCreate)
        return SecretStatus::userCanceled;
    QString collection;
    // The default unlockIt asks to unlock a locked default collection. A missing one answers
    // noDefaultKeychain, and only prepareWrite makes one.
    if (const int status = defaultCollectionStatus(&collection))
        return status;
    const std::optional<QVariant> secret = secretFor(data);
    if (!secret)
        return SecretStatus::notAvailable;
    // Example label: account "alice" with service "mail" gives "alice (mail)".
    const QVariantMap properties{
        {u"org.freedesktop.Secret.Item.Label"_s, QString(account + u" ("_s + service + u')')},
        {u"org.freedesktop.Secret.Item.Attributes"_s, QVariant::fromValue(attributes(service, &account))},
    };
    // The trailing true is CreateItem's replace flag.
    const QDBusMessage answer = call(collection, kCollectionInterface, u"CreateItem"_s, {properties, *secret, true});
    if (isError(answer))
        return failure(answer);
    const int status = followPrompt(argumentAt<QDBusObjectPath>(answer, 1));
    // After a declined creation, m_mayCreate keeps addOnce and createOnce answering userCanceled
    // without asking.
    if (status == SecretStatus::userCanceled)
        m_mayCreate = false;
    return status;
}

int SecretServiceBackend::updateOnce(const QString &service, const QString &account, const QByteArray &data)
{
    const Search found = find(service, &account, true);
    if (found.status)
        return found.status;
    if (found.unlocked.isEmpty())
        return found.locked.isEmpty() ? found.absent : SecretStatus::interactionNotAllowed;
    // Every open copy gets the bytes, so whichever a reader finds first holds them.
    for (const QDBusObjectPath &item : found.unlocked) {
        // The secret is built again for each item. A failure stops the loop, and copies written
        // before it keep the new bytes.
        const std::optional<QVariant> secret = secretFor(data);
        if (!secret)
            return SecretStatus::notAvailable;
        const QDBusMessage answer = call(item.path(), kItemInterface, u"SetSecret"_s, {*secret});
        if (isError(answer))
            return failure(answer);
    }
    return SecretStatus::success;
}

int SecretServiceBackend::removeOnce(const QString &service, const QString &account)
{
    const Search found = find(service, &account, true);
    if (found.status)
        return found.status;
    // Open copies are deleted even when locked copies remain. The answer then reports the locked
    // copies as interactionNotAllowed.
    if (const int status = deleteUnlocked(found))
        return status;
    // A copy in a locked collection is still there.
    if (!found.locked.isEmpty())
        return SecretStatus::interactionNotAllowed;
    if (!found.unlocked.isEmpty())
        return SecretStatus::success;
    return found.absent;
}

int SecretServiceBackend::removeAllOnce(const QString &service)
{
    // searchUnlocking, not find: no collection is opened here. The default collection's status is
    // looked at only after deleting, without unlocking.
    const Search found = searchUnlocking(service, nullptr);
    if (found.status)
        return found.status;
    if (const int status = deleteUnlocked(found))
        return status;
    if (!found.locked.isEmpty())
        return SecretStatus::interactionNotAllowed;
    // A locked default collection may still hide items, so it answers interactionNotAllowed rather
    // than success.
    const int collection = defaultCollectionStatus(nullptr, false);
    // Without a default collection nothing of ours was ever stored.
    return collection == SecretStatus::noDefaultKeychain ? SecretStatus::success : collection;
}

std::optional<SecretStore::AllItems> SecretServiceBackend::readAllOnce()
{
    // nullopt here does not say why. The caller has to read item by item.
    if (connect())
        return std::nullopt;
    const QDBusMessage found = call(kServicePath, kServiceInterface, u"SearchItems"_s,
                                    {QVariant::fromValue(StringMap{{kSchemaAttribute, kSchemaName}})});
    if (isError(found)) {
        failure(found);
        return std::nullopt;
    }
    const auto unlocked = argumentAt<QList<QDBusObjectPath>>(found, 0);
    // Anything locked, or a collection that is not open (it may hide items), is read item by item.
    if (!argumentAt<QList<QDBusObjectPath>>(found, 1).isEmpty() || defaultCollectionStatus(nullptr, false))
        return std::nullopt;
    AllItems all;
    if (unlocked.isEmpty())
        return all;
    // Each item's attributes name it; asked all at once, with the secrets, rather than in turn.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QList<QDBusPendingCall> pending;
    for (const QDBusObjectPath &item : unlocked) {
        QDBusMessage get = QDBusMessage::createMethodCall(kBusName, item.path(), kPropertiesInterface, u"Get"_s);
        get << kItemInterface << u"Attributes"_s;
        pending.append(bus.asyncCall(get));
    }
    const QDBusMessage secrets = call(kServicePath, kServiceInterface, u"GetSecrets"_s,
                                      {QVariant::fromValue(unlocked), QVariant::fromValue(m_session)});
    for (QDBusPendingCall &attributesCall : pending)
        attributesCall.waitForFinished();
    if (isError(secrets)) {
        failure(secrets);
        return std::nullopt;
    }
    const WireSecrets values = argumentAt<WireSecrets>(secrets, 0);
    for (qsizetype i = 0; i < unlocked.size(); ++i) {
        // pending[i] was sent for unlocked[i], so the index pairs each attributes reply with its
        // secret.
        const QDBusMessage reply = checkedReply(pending[i].reply(), u"Get"_s);
        const auto it = values.constFind(unlocked[i]);
        // Any one item that fails a check discards the whole read, not just that item.
        if (isError(reply) || it == values.constEnd() || it->session != m_session
            || (!m_cipher && !it->parameters.isEmpty()))
            return std::nullopt;
        const std::optional<StringMap> attributes = propertyStringMap(reply);
        const std::optional<QByteArray> value
            = m_cipher ? m_cipher->decrypt(it->parameters, it->value) : std::optional(it->value);
        if (!attributes || !value || !attributes->contains(u"service"_s) || !attributes->contains(u"account"_s))
            return std::nullopt;
        // Two copies of one item: the first found is the one a read would give.
        QHash<QString, QByteArray> &items = all[attributes->value(u"service"_s)];
        if (!items.contains(attributes->value(u"account"_s)))
            items.insert(attributes->value(u"account"_s), *value);
    }
    return all;
}

std::optional<SecretStore::AllItems> SecretServiceBackend::readAll()
{
    std::optional<AllItems> all;
    (void)withSession([&] {
        all = readAllOnce();
        return int(SecretStatus::success);
    });
    return all;
}

int SecretServiceBackend::copy(const QString &service, const QString &account, QByteArray *out)
{
    return withSession([&] { return copyOnce(service, account, out); });
}

int SecretServiceBackend::add(const QString &service, const QString &account, const QByteArray &data)
{
    return withSession([&] { return addOnce(service, account, data); });
}

int SecretServiceBackend::create(const QString &service, const QString &account, const QByteArray &data)
{
    // Made with the provider's replace flag: a copy that exists after all gets the bytes.
    return withSession([&] {
        // connect() is called here explicitly, because createOnce does no search that would open
        // the session.
        if (const int status = connect())
            return status;
        return createOnce(service, account, data);
    });
}

int SecretServiceBackend::update(const QString &service, const QString &account, const QByteArray &data)
{
    return withSession([&] { return updateOnce(service, account, data); });
}

int SecretServiceBackend::remove(const QString &service, const QString &account)
{
    return withSession([&] { return removeOnce(service, account); });
}

int SecretServiceBackend::removeAll(const QString &service)
{
    return withSession([&] { return removeAllOnce(service); });
}
