#pragma once

#include "platform/SecretStore.h"
#include "platform/linux/SecretServiceCipher.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QList>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class QEventLoop;

// Generic-password items in the freedesktop Secret Service, spoken over the session bus.
// Blocking: each call waits for the daemon, so callers on the main thread go through
// BoundedSecretStore. Items of ours that are locked, or the default collection when it is locked
// and needed, are asked to unlock (Unlock), and the prompt the provider returns is followed
// (KeePassXC's access request, gnome-keyring's unlock window; KWallet opens at once); the default
// collection only for a write. One ask until
// keyringChanged(): a declined or dismissed one leaves them locked, answered userCanceled at once,
// an unanswered one interactionNotAllowed, and a missing default collection noDefaultKeychain
// (made only through prepareWrite(), a person's action); itemNotFound
// comes only when the default collection is open and holds no such item. The prompt a provider may
// put on creating, changing or deleting an item (some confirm every write) is followed the same
// way; a declined one answers userCanceled, and after a declined creation no further item is
// created until keyringChanged(). Prompts wait for a person within a generous time limit, after
// which a change's prompt is dismissed and an unlock window is left to its user (what they answer
// later comes as a keyring change). The default collection's path and lock state are asked once and kept
// until keyringChanged(). Before it has ever reached the service, no session
// bus or nobody providing the service answers noSuchKeychain; a service that refuses every session
// algorithm answers sessionRefused, and is not asked again until another process provides the
// service. When the service restarted and our session went with it, a call opens a new session and
// runs once more. Secrets cross the bus encrypted (the service's DH/AES session), in the clear only
// with a service that offers nothing else. One thread at a time (BoundedSecretStore's worker).
class SecretServiceBackend : public SecretStore
{
public:
    // A person reads and answers a prompt; one left alone is dismissed after this.
    static constexpr std::chrono::milliseconds defaultPromptLimit{180000};

    explicit SecretServiceBackend(std::chrono::milliseconds promptLimit = defaultPromptLimit);
    ~SecretServiceBackend() override;

    SecretServiceBackend(const SecretServiceBackend &) = delete;
    SecretServiceBackend &operator=(const SecretServiceBackend &) = delete;

    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int create(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;

    // The keyring may answer otherwise now (it changed, or the user starts a sign-in): the
    // collection's state is asked again, and a locked one may be asked to unlock once more. Any
    // thread.
    void keyringChanged() override;
    std::optional<AllItems> readAll() override;
    // Opens what a write of the item would need (its locked copies, else a locked default
    // collection), asking the person as a write would; success when it is open. With no default
    // collection at all, asks the provider to make one (its window asks the person); declined or
    // unanswered, noDefaultKeychain. Only for a person's action: a launch never makes a keyring.
    int prepareWrite(const QString &service, const QString &account);
    // The window id (X11, as text) every Prompt call passes from now on. Any thread.
    void setPromptParent(const QString &windowId);
    // True while a prompt it put up waits for a person's answer. Any thread.
    bool awaitingPerson() const { return m_awaitingPerson; }
    // Called on the worker as each prompt is put up. Any thread.
    void setOnAwaitingPerson(std::function<void()> awaiting);
    // True, once, when an unlock this backend asked for went through since the last call.
    bool takeUnlocked() { return m_unlocked.exchange(false); }
    // True, once, when the person declined an unlock this backend asked for since the last call.
    bool takeDeclined() { return m_declined.exchange(false); }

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
        // When nothing was found: why (itemNotFound, or the default collection's failure).
        int absent = SecretStatus::itemNotFound;
    };

    // Runs `op`; once more, on a new session, when the service lost the session it ran on.
    template <typename Op>
    int withSession(Op op)
    {
        m_sessionLost = false;
        const int status = op();
        if (!m_sessionLost || m_cancelled)
            return status;
        // Once only: a service that loses every session it hands out is not asked for ever.
        m_sessionLost = false;
        return op();
    }
    int copyOnce(const QString &service, const QString &account, QByteArray *out);
    std::optional<AllItems> readAllOnce();
    int addOnce(const QString &service, const QString &account, const QByteArray &data);
    // CreateItem in the default collection, replacing a copy of the same name; no search first.
    int createOnce(const QString &service, const QString &account, const QByteArray &data);
    // CreateCollection with the alias "default", its prompt followed; success once the default
    // collection is there and open. Once until keyringChanged().
    int createDefaultCollection();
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
    // The status of the collection new items go to: success when it exists and is unlocked (after
    // asking to unlock it when `unlockIt`; *opened then tells), and then its path in *path.
    int defaultCollectionStatus(QString *path = nullptr, bool unlockIt = true, bool *opened = nullptr);
    // Searches, asking to unlock our items found locked; when nothing was found and
    // `openCollection` (a write), the locked default collection, which may hide them.
    // `absent` says why nothing is there.
    Search find(const QString &service, const QString *account, bool openCollection = false);
    // Asks the service to unlock `objects` (whose Locked property is of `lockInterface`) and follows
    // its prompt; once until keyringChanged(). success when they are open now, userCanceled when
    // the person declined, interactionNotAllowed when they stay locked otherwise.
    int unlock(const QList<QDBusObjectPath> &objects, const QString &lockInterface);
    // Searches; when it finds only locked items, has them unlocked and searches again.
    Search searchUnlocking(const QString &service, const QString *account);
    // Deletes the open items the search found; stops at the first failure.
    int deleteUnlocked(const Search &found);
    // A call's answer that asks for a prompt (a path other than "/"): shown, and its Completed
    // awaited within the time limit; success when there is none or it completed, userCanceled when
    // it was dismissed, notAvailable (and the prompt dismissed) when the limit passed.
    // An unlock's prompt (`unlocking`) is also called off when the keyring changes meanwhile, and
    // is left up, not dismissed, when the limit passes.
    // `made` gets the object the completed prompt names (a collection it made). An unlock's
    // prompt, on a keyring change meanwhile, is called off when `moot` (asked then) says it is
    // (always, without one), and waited on further otherwise.
    int followPrompt(const QDBusObjectPath &prompt, bool unlocking = false, QString *made = nullptr,
                     const std::function<bool()> &moot = {});
    // What setPromptParent() gave last.
    QString promptParent() const;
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
    std::atomic<bool> m_mayAskUnlock{true};
    std::atomic<bool> m_unlockDeclined{false}; // the person said no to the last unlock asked
    std::atomic<bool> m_mayCreate{true};       // false after a declined creation
    std::atomic<bool> m_mayCreateCollection{true};
    std::atomic<bool> m_collectionStale{true};
    std::atomic<bool> m_ownerStale{false}; // the owner is looked at again before the next call
    std::atomic<bool> m_unlocked{false};
    std::atomic<bool> m_declined{false};
    std::atomic<bool> m_awaitingPerson{false};
    // What the service said of the default collection, kept until keyringChanged().
    QString m_collectionPath; // "/" or empty: none
    bool m_collectionLocked = false;
    QMutex m_loopMutex;
    QEventLoop *m_loop = nullptr;             // the wait in progress, for cancel()
    QEventLoop *m_unlockPromptLoop = nullptr; // an unlock prompt's wait, for keyringChanged()
    bool m_changedDuringPrompt = false;       // under m_loopMutex
    QDBusObjectPath m_session;                // empty path: none open
    std::optional<SecretServiceCipher> m_cipher;
    QString m_owner;     // the unique name that opened m_session
    QString m_refusedBy; // the unique name that refused every algorithm
    bool m_sessionLost = false;
    bool m_everConnected = false;
    mutable QMutex m_parentMutex;
    QString m_promptParent;
    std::function<void()> m_onAwaitingPerson; // under m_parentMutex
    mutable QMutex m_reasonMutex;
    QString m_absentReason;
};
