#include "platform/linux/SecretServiceBackend.h"

#include "platform/linux/SecretServiceNames.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMap>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

using namespace Qt::StringLiterals;
using namespace SecretServiceNames;

const QString kItemInterface = u"org.freedesktop.Secret.Item"_s;
const QString kPromptInterface = u"org.freedesktop.Secret.Prompt"_s;
const QString kLockedError = u"org.freedesktop.Secret.Error.IsLocked"_s;
const QString kNoSessionError = u"org.freedesktop.Secret.Error.NoSession"_s;
const QString kNotSupportedError = u"org.freedesktop.DBus.Error.NotSupported"_s;
// Not a D-Bus name anyone sends: the answer a cancelled call gets here.
const QString kCancelledError = u"com.corvane.Plumetta.Error.Cancelled"_s;
const QString kNoPath = u"/"_s;

// Items carry the schema name beside service and account, as stored items always have, so a
// search finds exactly ours.
const QString kSchemaAttribute = u"xdg:schema"_s;
const QString kSchemaName = u"com.corvane.Plumetta.GenericPassword"_s;
const QString kContentType = u"application/octet-stream"_s;

struct WireSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

using WireSecrets = QMap<QDBusObjectPath, WireSecret>;
using StringMap = QMap<QString, QString>;

} // namespace

Q_DECLARE_METATYPE(WireSecret)
Q_DECLARE_METATYPE(WireSecrets)
Q_DECLARE_METATYPE(StringMap)

namespace {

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

bool isError(const QDBusMessage &message) { return message.type() != QDBusMessage::ReplyMessage; }

// No session bus, or nobody provides the service (and nobody can start it).
bool isAbsentError(const QDBusMessage &error)
{
    const QString name = error.errorName();
    return name == u"org.freedesktop.DBus.Error.ServiceUnknown"_s
        || name == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s
        || name.startsWith(u"org.freedesktop.DBus.Error.Spawn."_s);
}

template <typename T>
T argumentAt(const QDBusMessage &reply, qsizetype index)
{
    const QList<QVariant> arguments = reply.arguments();
    return index < arguments.size() ? qdbus_cast<T>(arguments.at(index)) : T();
}

StringMap attributes(const QString &service, const QString *account)
{
    StringMap map{{u"service"_s, service}, {kSchemaAttribute, kSchemaName}};
    if (account)
        map.insert(u"account"_s, *account);
    return map;
}

// Receives a prompt's Completed signal on the thread that waits for it.
class PromptWaiter : public QObject
{
    Q_OBJECT

public:
    bool completed = false;
    bool dismissed = false;
    QString result; // the object the prompt made, when it names one

Q_SIGNALS:
    void done();

public Q_SLOTS:
    void onCompleted(bool wasDismissed, const QDBusVariant &made)
    {
        completed = true;
        dismissed = wasDismissed;
        result = qdbus_cast<QDBusObjectPath>(made.variant()).path();
        Q_EMIT done();
    }
};

} // namespace

SecretServiceBackend::SecretServiceBackend(std::chrono::milliseconds promptLimit)
    : m_promptLimit(promptLimit)
{
    registerTypes();
}

SecretServiceBackend::~SecretServiceBackend() = default;

void SecretServiceBackend::keyringChanged()
{
    m_collectionStale = true;
    m_mayCreate = true;
    m_mayCreateCollection = true;
    QMutexLocker lock(&m_loopMutex);
    // An unlock prompt on screen may be moot now (the keyring was opened some other way): what it
    // was for is looked at again. The ask on screen stands for this change: one the person then
    // declines is not asked again on the strength of it.
    if (m_unlockPromptLoop) {
        m_changedDuringPrompt = true;
        QMetaObject::invokeMethod(m_unlockPromptLoop, &QEventLoop::quit, Qt::QueuedConnection);
        return;
    }
    m_mayAskUnlock = true;
    m_unlockDeclined = false;
}

void SecretServiceBackend::cancel()
{
    QMutexLocker lock(&m_loopMutex);
    m_cancelled = true;
    if (m_loop)
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
}

QString SecretServiceBackend::absentReason() const
{
    QMutexLocker lock(&m_reasonMutex);
    return m_absentReason;
}

QDBusMessage SecretServiceBackend::call(const QString &path, const QString &interface, const QString &method,
                                        const QList<QVariant> &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kBusName, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage cancelled = message.createErrorReply(kCancelledError, u"Cancelled"_s);
    if (m_cancelled)
        return cancelled;
    // Waits in an event loop of this thread rather than blocking in the call, so cancel() can end
    // the wait from another thread.
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(message));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    {
        QMutexLocker lock(&m_loopMutex);
        if (m_cancelled)
            return cancelled;
        m_loop = &loop;
    }
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    {
        QMutexLocker lock(&m_loopMutex);
        m_loop = nullptr;
    }
    return watcher.isFinished() ? watcher.reply() : cancelled;
}

QString SecretServiceBackend::sessionAlgorithm() const
{
    if (m_session.path().isEmpty())
        return {};
    return m_cipher ? QString::fromLatin1(SecretServiceCipher::algorithm) : u"plain"_s;
}

int SecretServiceBackend::failure(const QDBusMessage &error)
{
    if (error.errorName() == kLockedError)
        return SecretStatus::interactionNotAllowed;
    // A service that no longer knows our session, or another process answering in the name of
    // the one that opened it: the service restarted, and the call may run again on a new session.
    if (error.errorName() != kCancelledError && !m_session.path().isEmpty()
        && (error.errorName() == kNoSessionError || error.errorName() == u"org.freedesktop.DBus.Error.UnknownObject"_s
            || (error.service().startsWith(u':') && error.service() != m_owner)))
        m_sessionLost = true;
    // The daemon may have gone or restarted, and our session with it: the next call opens another.
    m_session = QDBusObjectPath();
    m_cipher.reset();
    return SecretStatus::notAvailable;
}

int SecretServiceBackend::followPrompt(const QDBusObjectPath &prompt, bool unlocking, QString *made,
                                       const std::function<bool()> &moot)
{
    if (prompt.path().isEmpty() || prompt.path() == kNoPath)
        return SecretStatus::success;
    QDBusConnection bus = QDBusConnection::sessionBus();
    PromptWaiter waiter;
    // Listening before the prompt starts: a provider that needs nobody completes it at once.
    bus.connect(kBusName, prompt.path(), kPromptInterface, u"Completed"_s, &waiter,
                SLOT(onCompleted(bool, QDBusVariant)));
    const auto stopListening = qScopeGuard([&] {
        bus.disconnect(kBusName, prompt.path(), kPromptInterface, u"Completed"_s, &waiter,
                       SLOT(onCompleted(bool, QDBusVariant)));
    });
    const QDBusMessage shown = call(prompt.path(), kPromptInterface, u"Prompt"_s, {QString()});
    if (isError(shown))
        return failure(shown);
    QDeadlineTimer deadline(m_promptLimit);
    while (!waiter.completed && !m_cancelled && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&waiter, &PromptWaiter::done, &loop, &QEventLoop::quit);
        {
            QMutexLocker lock(&m_loopMutex);
            if (!m_cancelled) {
                m_loop = &loop;
                if (unlocking) {
                    m_unlockPromptLoop = &loop;
                    m_changedDuringPrompt = false;
                }
                limit.start(std::max<qint64>(deadline.remainingTime(), 1));
            }
        }
        if (limit.isActive()) {
            m_awaitingPerson = true;
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            m_awaitingPerson = false;
        }
        bool changed = false;
        {
            QMutexLocker lock(&m_loopMutex);
            m_loop = nullptr;
            m_unlockPromptLoop = nullptr;
            changed = m_changedDuringPrompt;
        }
        // The keyring changed while the person reads the window. It is called off only when
        // that opened what it asks for (unlocked some other way); a change that leaves it needed
        // (the provider announcing its own database unlocked while its access request is up) does
        // not end the wait, or the same request would be asked again.
        if (!changed || waiter.completed || m_cancelled)
            break;
        if (!moot || moot())
            break;
        QMutexLocker lock(&m_loopMutex);
        m_changedDuringPrompt = false;
    }
    // Nobody answered in time. An unlock window stays with its user (dismissing gnome-keyring's
    // from here ends the daemon, and the user's open keyring with it); their answer later is heard
    // as a keyring change.
    if (!waiter.completed && unlocking)
        return SecretStatus::notAvailable;
    if (!waiter.completed) {
        // Nobody answered in time: the change is called off rather than left to land later.
        QDBusConnection::sessionBus().send(
            QDBusMessage::createMethodCall(kBusName, prompt.path(), kPromptInterface, u"Dismiss"_s));
        return SecretStatus::notAvailable;
    }
    if (made)
        *made = waiter.result;
    return waiter.dismissed ? SecretStatus::userCanceled : SecretStatus::success;
}

QString SecretServiceBackend::currentOwner() const
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus)
        return {};
    const QDBusReply<QString> owner = bus->serviceOwner(kBusName);
    return owner.isValid() ? owner.value() : QString();
}

template <typename Op>
int SecretServiceBackend::withSession(Op op)
{
    m_sessionLost = false;
    const int status = op();
    if (!m_sessionLost || m_cancelled)
        return status;
    // Once only: a service that loses every session it hands out is not asked for ever.
    m_sessionLost = false;
    return op();
}

int SecretServiceBackend::connect()
{
    if (!m_session.path().isEmpty())
        return SecretStatus::success;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage answer;
    if (bus.isConnected()) {
        // A provider that refused both algorithms refuses them again: asked once per process that
        // provides the service.
        if (!m_refusedBy.isEmpty() && currentOwner() == m_refusedBy)
            return SecretStatus::sessionRefused;
        m_refusedBy.clear();
        // Secrets travel encrypted; a service that offers only the plain session gets them plain.
        std::optional<SecretServiceCipher> cipher = SecretServiceCipher::create();
        bool plain = !cipher;
        if (cipher) {
            answer = call(kServicePath, kServiceInterface, u"OpenSession"_s,
                          {QString::fromLatin1(SecretServiceCipher::algorithm),
                           QVariant::fromValue(QDBusVariant(cipher->publicKey()))});
            if (!isError(answer)) {
                if (!cipher->agree(argumentAt<QDBusVariant>(answer, 0).variant().toByteArray()))
                    return failure(answer.createErrorReply(u"org.freedesktop.DBus.Error.InvalidArgs"_s,
                                                           u"The service's key does not fit the group"_s));
                m_cipher = std::move(cipher);
            }
            plain = answer.errorName() == kNotSupportedError;
        }
        if (plain)
            answer = call(kServicePath, kServiceInterface, u"OpenSession"_s,
                          {u"plain"_s, QVariant::fromValue(QDBusVariant(QString()))});
        if (!isError(answer)) {
            m_session = argumentAt<QDBusObjectPath>(answer, 1);
            if (!m_session.path().isEmpty()) {
                m_owner = answer.service();
                m_everConnected = true;
                return SecretStatus::success;
            }
            m_cipher.reset();
        } else if (plain && answer.errorName() == kNotSupportedError) {
            m_everConnected = true;
            m_refusedBy = answer.service();
            return SecretStatus::sessionRefused;
        }
    }
    // Absence is decided once, before anything was read: a service that answered before and fails
    // now may still hold items, and "not found" would be a lie.
    const bool noBus = !bus.isConnected();
    if (!m_everConnected && (noBus || isAbsentError(answer))) {
        QMutexLocker lock(&m_reasonMutex);
        m_absentReason = noBus ? bus.lastError().message() : answer.errorMessage();
        return SecretStatus::noSuchKeychain;
    }
    return failure(answer);
}

SecretServiceBackend::Search SecretServiceBackend::search(const QString &service, const QString *account)
{
    Search result;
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
    result.locked = argumentAt<QList<QDBusObjectPath>>(answer, 1);
    return result;
}

int SecretServiceBackend::unlock(const QList<QDBusObjectPath> &objects, const QString &lockInterface)
{
    // Asked once: a person who declined is not asked again until the keyring changes or they act.
    if (!m_mayAskUnlock.exchange(false))
        return m_unlockDeclined ? SecretStatus::userCanceled : SecretStatus::interactionNotAllowed;
    // Every locked item of ours goes in the one request, so that a provider that asks per item
    // (KeePassXC) asks once for all that the run will read.
    QList<QDBusObjectPath> asked = objects;
    const QDBusMessage ours = call(kServicePath, kServiceInterface, u"SearchItems"_s,
                                   {QVariant::fromValue(StringMap{{kSchemaAttribute, kSchemaName}})});
    if (!isError(ours)) {
        for (const QDBusObjectPath &item : argumentAt<QList<QDBusObjectPath>>(ours, 1)) {
            if (!asked.contains(item))
                asked.append(item);
        }
    }
    const QDBusMessage answer = call(kServicePath, kServiceInterface, u"Unlock"_s, {QVariant::fromValue(asked)});
    if (isError(answer))
        return answer.errorName() == kCancelledError ? failure(answer) : SecretStatus::interactionNotAllowed;
    const QDBusObjectPath prompt = argumentAt<QDBusObjectPath>(answer, 1);
    int status = SecretStatus::success;
    if (prompt.path().isEmpty() || prompt.path() == kNoPath) {
        if (argumentAt<QList<QDBusObjectPath>>(answer, 0).isEmpty())
            status = SecretStatus::interactionNotAllowed;
    } else {
        // Open now, in the provider's own words: each object asked for no longer locked.
        const auto opened = [&] {
            for (const QDBusObjectPath &object : objects) {
                const QDBusMessage locked
                    = call(object.path(), kPropertiesInterface, u"Get"_s, {lockInterface, u"Locked"_s});
                if (isError(locked) || argumentAt<QDBusVariant>(locked, 0).variant().toBool())
                    return false;
            }
            return true;
        };
        status = followPrompt(prompt, true, nullptr, opened);
        bool changed = false;
        {
            QMutexLocker lock(&m_loopMutex);
            changed = std::exchange(m_changedDuringPrompt, false);
        }
        // The keyring changed meanwhile: the caller looks again, and whoever waits for the change
        // is told once this call is through.
        if (changed) {
            m_unlocked = true;
            return SecretStatus::success;
        }
        // Declined: it stays locked, and the caller can say the person said no. Left unanswered
        // (or the call failed): it stays locked.
        if (status == SecretStatus::userCanceled && !m_cancelled)
            m_unlockDeclined = true;
        else if (status != SecretStatus::success && !m_cancelled)
            status = SecretStatus::interactionNotAllowed;
    }
    if (status == SecretStatus::success) {
        m_collectionStale = true;
        m_unlocked = true;
    }
    return status;
}

SecretServiceBackend::Search SecretServiceBackend::searchUnlocking(const QString &service, const QString *account)
{
    Search found = search(service, account);
    if (found.status || !found.unlocked.isEmpty() || found.locked.isEmpty())
        return found;
    if (const int status = unlock(found.locked, kItemInterface); status != SecretStatus::success) {
        // Still locked: what was found stays as it is, and the caller says so (declined, when the
        // person said no).
        if (status != SecretStatus::interactionNotAllowed)
            found.status = status;
        return found;
    }
    return search(service, account);
}

int SecretServiceBackend::deleteUnlocked(const Search &found)
{
    for (const QDBusObjectPath &item : found.unlocked) {
        const QDBusMessage answer = call(item.path(), kItemInterface, u"Delete"_s);
        if (isError(answer))
            return failure(answer);
        if (const int status = followPrompt(argumentAt<QDBusObjectPath>(answer, 0)))
            return status;
    }
    return SecretStatus::success;
}

SecretServiceBackend::Search SecretServiceBackend::find(const QString &service, const QString *account,
                                                        bool openCollection)
{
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

int SecretServiceBackend::defaultCollectionStatus(QString *path, bool unlockIt, bool *opened)
{
    // Asked once and kept: the watcher tells when it may have changed (keyringChanged()).
    if (m_collectionStale.exchange(false)) {
        const QDBusMessage alias = call(kServicePath, kServiceInterface, u"ReadAlias"_s, {u"default"_s});
        if (isError(alias)) {
            m_collectionStale = true;
            return failure(alias);
        }
        m_collectionPath = argumentAt<QDBusObjectPath>(alias, 0).path();
        m_collectionLocked = false;
        if (!m_collectionPath.isEmpty() && m_collectionPath != kNoPath) {
            const QDBusMessage locked
                = call(m_collectionPath, kPropertiesInterface, u"Get"_s, {kCollectionInterface, u"Locked"_s});
            if (isError(locked)) {
                m_collectionStale = true;
                return failure(locked);
            }
            m_collectionLocked = argumentAt<QDBusVariant>(locked, 0).variant().toBool();
        }
    }
    // Creating the default collection needs a prompt: nothing is stored until the user makes one.
    if (m_collectionPath.isEmpty() || m_collectionPath == kNoPath)
        return SecretStatus::noDefaultKeychain;
    // A locked collection may hold the item without the daemon being able to find it.
    if (m_collectionLocked) {
        if (!unlockIt)
            return SecretStatus::interactionNotAllowed;
        const QString collection = m_collectionPath;
        if (const int status = unlock({QDBusObjectPath(collection)}, kCollectionInterface))
            return status;
        m_collectionStale = false;
        m_collectionPath = collection;
        m_collectionLocked = false;
        if (opened)
            *opened = true;
    }
    if (path)
        *path = m_collectionPath;
    return SecretStatus::success;
}

std::optional<QVariant> SecretServiceBackend::secretFor(const QByteArray &data) const
{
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
            const auto it = secrets.constFind(item);
            if (it == secrets.constEnd())
                continue;
            // A secret sent under another session, or sent plain with parameters it should not
            // have, is not taken for ours.
            if (it->session != m_session || (!m_cipher && !it->parameters.isEmpty()))
                return failure(answer.createErrorReply(u"org.freedesktop.DBus.Error.InvalidArgs"_s,
                                                       u"The secret came under another session"_s));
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
    if (!found.unlocked.isEmpty())
        return SecretStatus::duplicateItem;
    if (!found.locked.isEmpty())
        return SecretStatus::interactionNotAllowed;
    if (found.absent != SecretStatus::itemNotFound)
        return found.absent;
    return createOnce(service, account, data);
}

int SecretServiceBackend::createOnce(const QString &service, const QString &account, const QByteArray &data)
{
    if (!m_mayCreate)
        return SecretStatus::userCanceled;
    QString collection;
    if (const int status = defaultCollectionStatus(&collection))
        return status;
    const std::optional<QVariant> secret = secretFor(data);
    if (!secret)
        return SecretStatus::notAvailable;
    const QVariantMap properties{
        {u"org.freedesktop.Secret.Item.Label"_s, QString(account + u" ("_s + service + u')')},
        {u"org.freedesktop.Secret.Item.Attributes"_s, QVariant::fromValue(attributes(service, &account))},
    };
    const QDBusMessage answer = call(collection, kCollectionInterface, u"CreateItem"_s, {properties, *secret, true});
    if (isError(answer))
        return failure(answer);
    const int status = followPrompt(argumentAt<QDBusObjectPath>(answer, 1));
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
    const Search found = searchUnlocking(service, nullptr);
    if (found.status)
        return found.status;
    if (const int status = deleteUnlocked(found))
        return status;
    if (!found.locked.isEmpty())
        return SecretStatus::interactionNotAllowed;
    const int collection = defaultCollectionStatus(nullptr, false);
    // Without a default collection nothing of ours was ever stored.
    return collection == SecretStatus::noDefaultKeychain ? SecretStatus::success : collection;
}

std::optional<SecretStore::AllItems> SecretServiceBackend::readAllOnce()
{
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
        const QDBusMessage reply = pending[i].reply();
        const auto it = values.constFind(unlocked[i]);
        if (isError(reply) || it == values.constEnd() || it->session != m_session
            || (!m_cipher && !it->parameters.isEmpty()))
            return std::nullopt;
        const auto attributes = qdbus_cast<StringMap>(argumentAt<QDBusVariant>(reply, 0).variant());
        const std::optional<QByteArray> value
            = m_cipher ? m_cipher->decrypt(it->parameters, it->value) : std::optional(it->value);
        if (!value || !attributes.contains(u"service"_s) || !attributes.contains(u"account"_s))
            return std::nullopt;
        // Two copies of one item: the first found is the one a read would give.
        QHash<QString, QByteArray> &items = all[attributes.value(u"service"_s)];
        if (!items.contains(attributes.value(u"account"_s)))
            items.insert(attributes.value(u"account"_s), *value);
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

int SecretServiceBackend::createDefaultCollection()
{
    // Declined once: not asked again until the keyring changes or the user acts once more.
    if (!m_mayCreateCollection.exchange(false))
        return SecretStatus::noDefaultKeychain;
    const QVariantMap properties{{u"org.freedesktop.Secret.Collection.Label"_s, u"Login"_s}};
    const QDBusMessage answer
        = call(kServicePath, kServiceInterface, u"CreateCollection"_s, {properties, u"default"_s});
    if (isError(answer))
        return answer.errorName() == kCancelledError ? failure(answer) : int(SecretStatus::noDefaultKeychain);
    QString made = argumentAt<QDBusObjectPath>(answer, 0).path();
    // The provider asks its user (KWallet's new-wallet window, gnome-keyring's new-keyring
    // window); left up, not dismissed, when nobody answers in time, like an unlock window.
    if (const QDBusObjectPath prompt = argumentAt<QDBusObjectPath>(answer, 1);
        !prompt.path().isEmpty() && prompt.path() != kNoPath) {
        // A change meanwhile ends the wait only once the default collection is there.
        const auto madeMeanwhile = [&] {
            const QDBusMessage alias = call(kServicePath, kServiceInterface, u"ReadAlias"_s, {u"default"_s});
            const QString path = isError(alias) ? QString() : argumentAt<QDBusObjectPath>(alias, 0).path();
            return !path.isEmpty() && path != kNoPath;
        };
        const int status = followPrompt(prompt, true, &made, madeMeanwhile);
        bool changed = false;
        {
            QMutexLocker lock(&m_loopMutex);
            changed = std::exchange(m_changedDuringPrompt, false);
        }
        if (m_cancelled)
            return SecretStatus::notAvailable;
        // Declined, or not answered in time: there is still no keyring (the window stays with its
        // user, and a keyring made later is heard as a change). A change meanwhile is looked at.
        if (status != SecretStatus::success && !changed)
            return SecretStatus::noDefaultKeychain;
    }
    m_mayCreateCollection = true;
    m_collectionStale = true;
    if (const int status = defaultCollectionStatus(nullptr, false); status != SecretStatus::noDefaultKeychain)
        return status;
    // A provider that made the collection without giving it the alias asked for.
    if (made.isEmpty() || made == kNoPath)
        return SecretStatus::noDefaultKeychain;
    const QDBusMessage alias = call(kServicePath, kServiceInterface, u"SetAlias"_s,
                                    {u"default"_s, QVariant::fromValue(QDBusObjectPath(made))});
    if (isError(alias))
        return failure(alias);
    m_collectionStale = true;
    return defaultCollectionStatus(nullptr, false);
}

int SecretServiceBackend::prepareWrite(const QString &service, const QString &account)
{
    return withSession([&] {
        const Search found = find(service, &account, true);
        if (found.status)
            return found.status;
        if (found.unlocked.isEmpty() && !found.locked.isEmpty())
            return int(SecretStatus::interactionNotAllowed);
        // No keyring to keep the item in: the user acts, so the provider is asked to make one.
        if (found.absent == SecretStatus::noDefaultKeychain)
            return createDefaultCollection();
        return found.absent == SecretStatus::itemNotFound ? int(SecretStatus::success) : found.absent;
    });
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

#include "SecretServiceBackend.moc"
