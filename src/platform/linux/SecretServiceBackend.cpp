#include "platform/linux/SecretServiceBackend.h"

#include "platform/linux/SecretServiceWire.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SecretServiceNames;
using namespace SecretServiceWire;

namespace {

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
        result = completedObject(made.variant());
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
    m_ownerStale = true;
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

void SecretServiceBackend::setPromptParent(const QString &windowId)
{
    QMutexLocker lock(&m_parentMutex);
    m_promptParent = windowId;
}

void SecretServiceBackend::setOnAwaitingPerson(std::function<void()> awaiting)
{
    QMutexLocker lock(&m_parentMutex);
    m_onAwaitingPerson = std::move(awaiting);
}

QString SecretServiceBackend::promptParent() const
{
    QMutexLocker lock(&m_parentMutex);
    return m_promptParent;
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
    return watcher.isFinished() ? checkedReply(watcher.reply(), method) : cancelled;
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
    const QString parent = promptParent();
    // A person's time from the ask to the answer (some providers answer Prompt only once their
    // window is up), also while a change meanwhile is looked at.
    m_awaitingPerson = true;
    const auto answered = qScopeGuard([&] { m_awaitingPerson = false; });
    std::function<void()> awaiting;
    {
        QMutexLocker lock(&m_parentMutex);
        awaiting = m_onAwaitingPerson;
    }
    if (awaiting)
        awaiting();
    const QDBusMessage shown = call(prompt.path(), kPromptInterface, u"Prompt"_s, {parent});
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
        if (limit.isActive())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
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

int SecretServiceBackend::connect()
{
    if (!m_session.path().isEmpty()) {
        // A session belongs to the process that opened it. Another one may provide the service
        // since (KeePassXC in gnome-keyring's place), and it need not say that it does not know
        // ours: KeePassXC takes an item under it, then reports the creation dismissed.
        if (!m_ownerStale.exchange(false) || currentOwner() == m_owner)
            return SecretStatus::success;
        m_session = QDBusObjectPath();
        m_cipher.reset();
    }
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
                const QVariant key = argumentAt<QDBusVariant>(answer, 0).variant();
                if (key.metaType() != QMetaType::fromType<QByteArray>() || !cipher->agree(key.toByteArray()))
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

#include "SecretServiceBackend.moc"
