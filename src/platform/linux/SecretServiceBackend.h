#pragma once

#include "platform/SecretStore.h"
#include "platform/linux/SecretServiceCipher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMutex>

#include <atomic>
#include <optional>

class QEventLoop;

// Generic-password items in the freedesktop Secret Service, spoken over the session bus.
// Blocking: each call waits for the daemon, so callers on the main thread go through
// BoundedSecretStore. It never asks the user anything: a locked collection, a missing default
// collection and any call that would need a prompt answer "could not" (interactionNotAllowed,
// noDefaultKeychain), and itemNotFound comes only when the default collection is open and holds no
// such item. Before it has ever reached the service, no session bus or nobody providing the
// service answers noSuchKeychain; afterwards every failure is notAvailable and the next call opens
// a new session. Secrets cross the bus encrypted (the service's DH/AES session), in the clear only
// with a service that offers nothing else. One thread at a time (BoundedSecretStore's worker).
class SecretServiceBackend : public SecretStore
{
public:
    SecretServiceBackend();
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

private:
    struct Search
    {
        int status = SecretStatus::success;
        QList<QDBusObjectPath> unlocked;
        QList<QDBusObjectPath> locked;
    };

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
    // A call's answer that asks for a prompt (a path other than "/"): dismissed, never shown.
    bool refusePrompt(const QDBusObjectPath &prompt);
    // The status an error answer stands for; drops the session unless the store was only locked.
    int failure(const QDBusMessage &error);
    // The (session, parameters, value, content type) structure of `data`, encrypted when the
    // session is; std::nullopt when encryption failed.
    std::optional<QVariant> secretFor(const QByteArray &data) const;

    std::atomic<bool> m_cancelled{false};
    QMutex m_loopMutex;
    QEventLoop *m_loop = nullptr; // the wait in progress, for cancel()
    QDBusObjectPath m_session;    // empty path: none open
    std::optional<SecretServiceCipher> m_cipher;
    bool m_everConnected = false;
    mutable QMutex m_reasonMutex;
    QString m_absentReason;
};
