#pragma once

#include "platform/SecretStore.h"

#include <QMutex>

typedef struct _GCancellable GCancellable;
typedef struct _GError GError;
typedef struct _GMainContext GMainContext;
typedef struct _SecretCollection SecretCollection;
typedef struct _SecretService SecretService;

// Generic-password items in the freedesktop Secret Service through libsecret's synchronous calls.
// Blocking: each call waits for the daemon, so callers on the main thread go through
// BoundedSecretStore. It never asks the user anything: a locked collection, a missing default
// collection and any call that would need a prompt answer "could not" (interactionNotAllowed,
// noDefaultKeychain), and itemNotFound comes only when the default collection is open and holds no
// such item. Before it has ever reached the service, no session bus or nobody providing the
// service answers noSuchKeychain; afterwards every failure is notAvailable and the next call
// connects afresh. One thread at a time (BoundedSecretStore's worker).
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
    struct Search;

    int connect();
    // Connects first; a failed connection is the search's status.
    Search search(const QString &service, const QString *account, bool loadSecrets);
    // The status of the collection new items go to: success when it exists and is unlocked, and
    // then, when `open` is given, a reference to it for the caller to release.
    int defaultCollectionStatus(SecretCollection **open = nullptr);
    // What a search that found nothing means: the collection's failure, else "not found".
    int absentStatus();
    // Deletes the open items the search found; stops at the first failure.
    int deleteUnlocked(const Search &found);
    int failure(GError *error);

    GMainContext *m_context = nullptr;
    GCancellable *m_cancellable = nullptr;
    SecretService *m_service = nullptr;
    bool m_everConnected = false;
    mutable QMutex m_reasonMutex;
    QString m_absentReason;
};
