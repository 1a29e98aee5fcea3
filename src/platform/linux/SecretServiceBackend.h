#pragma once

#include "platform/SecretStore.h"
#include "platform/linux/SecretServiceCipher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <optional>

class QEventLoop;

// Generic-password items in the freedesktop Secret Service, spoken over the session bus.
// Blocking: each call waits for the daemon, so callers on the main thread go through
// BoundedSecretStore. It never asks to unlock anything: a locked collection and a missing default
// collection answer "could not" (interactionNotAllowed, noDefaultKeychain), and itemNotFound comes
// only when the default collection is open and holds no such item. The prompt a provider may put
// on creating, changing or deleting an item (some confirm every write) is followed within a time
// limit; a declined one answers userCanceled. Before it has ever reached the service, no session
// bus or nobody providing the service answers noSuchKeychain; a service that refuses every session
// algorithm answers sessionRefused, and is not asked again until another process provides the
// service. When the service restarted and our session went with it, a call opens a new session and
// runs once more. Secrets cross the bus encrypted (the service's DH/AES session), in the clear only
// with a service that offers nothing else. One thread at a time (BoundedSecretStore's worker).
class SecretServiceBackend : public SecretStore
{
public:
    static constexpr std::chrono::milliseconds defaultPromptLimit{2000};

    explicit SecretServiceBackend(std::chrono::milliseconds promptLimit = defaultPromptLimit);
    ~SecretServiceBackend() override;

    SecretServiceBackend(const SecretServiceBackend &) = delete;
    SecretServiceBackend &operator=(const SecretServiceBackend &) = delete;

    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;

    // Ends the call in flight and every later one at once. Any thread.
    void cancel();
    // Why the service counts as absent (after noSuchKeychain); any thread.
    QString absentReason() const;
    // The algorithm of the session open now ("plain" or the DH one); empty without a session.
    // The calling thread only.
    QString sessionAlgorithm() const;

private:
    struct Search
    {
        int status = SecretStatus::success;
        QList<QDBusObjectPath> unlocked;
        QList<QDBusObjectPath> locked;
    };

    // Runs `op`; once more, on a new session, when the service lost the session it ran on.
    template <typename Op>
    int withSession(Op op);
    int copyOnce(const QString &service, const QString &account, QByteArray *out);
    int addOnce(const QString &service, const QString &account, const QByteArray &data);
    int updateOnce(const QString &service, const QString &account, const QByteArray &data);
    int removeOnce(const QString &service, const QString &account);
    int removeAllOnce(const QString &service);

    // Sends and waits for the answer; an error message when cancelled.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QList<QVariant> &arguments = {});
    // Opens the session the secrets travel in, once.
    int connect();
    // Connects first; a failed connection is the search's status.
    Search search(const QString &service, const QString *account);
    // The status of the collection new items go to: success when it exists and is unlocked, and
    // then its path in *path.
    int defaultCollectionStatus(QString *path = nullptr);
    // What a search that found nothing means: the collection's failure, else "not found".
    int absentStatus();
    // Deletes the open items the search found; stops at the first failure.
    int deleteUnlocked(const Search &found);
    // A call's answer that asks for a prompt (a path other than "/"): shown, and its Completed
    // awaited within the time limit; success when there is none or it completed, userCanceled when
    // it was dismissed, notAvailable (and the prompt dismissed) when the limit passed.
    int followPrompt(const QDBusObjectPath &prompt);
    // The unique bus name that owns the service now; empty when none does.
    QString currentOwner() const;
    // The status an error answer stands for; drops the session unless the store was only locked,
    // and marks it lost when the service no longer knows it (it restarted).
    int failure(const QDBusMessage &error);
    // The (session, parameters, value, content type) structure of `data`, encrypted when the
    // session is; std::nullopt when encryption failed.
    std::optional<QVariant> secretFor(const QByteArray &data) const;

    const std::chrono::milliseconds m_promptLimit;
    std::atomic<bool> m_cancelled{false};
    QMutex m_loopMutex;
    QEventLoop *m_loop = nullptr; // the wait in progress, for cancel()
    QDBusObjectPath m_session;    // empty path: none open
    std::optional<SecretServiceCipher> m_cipher;
    QString m_owner;     // the unique name that opened m_session
    QString m_refusedBy; // the unique name that refused every algorithm
    bool m_sessionLost = false;
    bool m_everConnected = false;
    mutable QMutex m_reasonMutex;
    QString m_absentReason;
};
