#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// Generic-password items keyed by (service, account), spoken in the Keychain's terms so that
// callers can tell "not found" from "could not read". Every operation returns a status.
namespace SecretStatus {
inline constexpr int success = 0;
inline constexpr int param = -50;                    // bad arguments
inline constexpr int userCanceled = -128;            // the person declined the keyring's prompt (a change, an unlock)
inline constexpr int notAvailable = -25291;          // the store did not answer (in time)
inline constexpr int noSuchKeychain = -25294;        // no Secret Service exists: no session bus, nobody provides it
inline constexpr int duplicateItem = -25299;         // add of an item that exists
inline constexpr int itemNotFound = -25300;          // no such item (and the store could have shown one)
inline constexpr int noDefaultKeychain = -25307;     // no default collection to keep items in
inline constexpr int interactionNotAllowed = -25308; // locked; opening it would need the user
inline constexpr int decode = -26275;                // the stored value could not be read
// Not a Keychain code: the Secret Service refused every session algorithm offered, so no secret
// can travel to or from it (until another provider takes its place).
inline constexpr int sessionRefused = -25264;
// Not a Keychain code: the write took, but only into memory for this run (no Secret Service
// exists), so the next launch will not find it. Non-zero, so a caller that needs a lasting copy
// (a migration, a first-open mark) treats it as failed; the session store accepts it.
inline constexpr int keptInMemoryOnly = 1;
} // namespace SecretStatus

class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // Adds a new item; duplicateItem when one exists.
    virtual int add(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Makes an item known to be absent in one call, without looking for it first; one that
    // exists after all gets the bytes.
    virtual int create(const QString &service, const QString &account, const QByteArray &data)
    {
        const int status = update(service, account, data);
        return status == SecretStatus::itemNotFound ? add(service, account, data) : status;
    }
    // Replaces the bytes of an existing item; itemNotFound when there is none.
    virtual int update(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Reads an item's bytes into *out; itemNotFound when there is none.
    virtual int copy(const QString &service, const QString &account, QByteArray *out) = 0;
    // Deletes one item; itemNotFound when there is none.
    virtual int remove(const QString &service, const QString &account) = 0;
    // Deletes every item of a service; success also when there were none.
    virtual int removeAll(const QString &service) = 0;

    // Keeps bytes that could not be written for the rest of the run, answers reads with them, and
    // writes them once the store takes writes again. False when this store cannot hold anything.
    virtual bool holdUntilWritable(const QString &service, const QString &account, const QByteArray &data)
    {
        Q_UNUSED(service)
        Q_UNUSED(account)
        Q_UNUSED(data)
        return false;
    }

    // The keyring may answer otherwise now: it announced a change, or the user acts (starts a
    // sign-in). What was learned of its state is asked again, and a locked keyring may be asked to
    // unlock once more. Any thread; may block on the keyring.
    virtual void keyringChanged() {}
    // The user acts (starts a sign-in): a keyring they declined to unlock may be asked again, and
    // what a write of the item needs is opened now without waiting, so that an unlock prompt is up
    // while they go on.
    // Any thread; never blocks.
    virtual void offerUnlock(const QString &service, const QString &account)
    {
        Q_UNUSED(service)
        Q_UNUSED(account)
    }
    // Every item of this program, by service and account, when the store can tell them all in one
    // go (open, nothing of it locked); std::nullopt when it cannot, and then items are read one by
    // one. Asks nobody to unlock anything.
    using AllItems = QHash<QString, QHash<QString, QByteArray>>;
    virtual std::optional<AllItems> readAll() { return std::nullopt; }
    // True while the keyring shows a prompt this program put up and waits for a person's answer.
    // Any thread; never blocks.
    virtual bool awaitingPerson() const { return false; }
    // The window the keyring's windows asked for from now on belong to (its X11 id as text;
    // empty: none), so the provider can put them over it. Any thread; never blocks.
    virtual void setPromptParent(const QString &windowId) { Q_UNUSED(windowId) }
    // True while items this store took are kept only in memory (no keyring to hold them yet).
    // Any thread; never blocks.
    virtual bool keptInMemory() const { return false; }
    // True while what offerUnlock() started is under way (a prompt a person answers among it);
    // its end is announced (KeyringChanges::offerSettled). Any thread; never blocks.
    virtual bool preparing() const { return false; }

    // The process-wide store: a SecretServiceStore (the Secret Service, or memory when there is none).
    static SecretStore &shared();
    // Tests install their own store; nullptr restores the default. The caller keeps ownership.
    static void setShared(SecretStore *store);
};

// Thread-safe in-memory items. Used when no Secret Service answers, and by tests.
class InMemorySecretStore : public SecretStore
{
public:
    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int copy(const QString &service, const QString &account, QByteArray *out) override;
    int remove(const QString &service, const QString &account) override;
    int removeAll(const QString &service) override;

    int itemCount() const;
    // Every item held now.
    AllItems items() const;

private:
    mutable QMutex m_mutex;
    QHash<QString, QHash<QString, QByteArray>> m_items;
};
