#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>

class FakeSecretServiceObject;

// A Secret Service of the test's own on a given bus, for the providers' ways gnome-keyring does
// not show: a prompt on every change (KeePassXC with its confirmations off completes it at once),
// a prompt declined or never answered, a provider that refuses the encrypted session or every
// session, a restart that forgets every session, and a collection locked and unlocked while a
// client runs (announced as gnome-keyring does), opened by Unlock at once or through a prompt, and
// none at all until a client asks to make one (KWallet before its first wallet). It answers on a
// thread of its own, so a caller that blocks on it does not stop it. One default collection.
class FakeSecretService
{
public:
    enum class Prompts {
        none,     // changes take effect at once
        complete, // every create and delete asks a prompt that completes without anyone
        dismiss,  // ... that is dismissed
        silent,   // ... that never completes
    };

    explicit FakeSecretService(const QString &busAddress);
    ~FakeSecretService();

    // Takes the service name on the bus, also from another provider that holds it; false when it
    // could not.
    bool start();
    // Leaves the bus and comes back as another process would: a new unique name, no sessions.
    bool restart();

    void setPrompts(Prompts prompts);
    // How Unlock answers while the collection is locked: none opens it at once (as KWallet does),
    // the others through a prompt that completes (KeePassXC's access request accepted), is
    // declined, or is never answered. Declined by default.
    void setUnlockPrompts(Prompts prompts);
    // A person answers the prompts left waiting (silent ones): accepted or declined.
    void answerWaitingPrompts(bool accept);
    void setAlgorithms(bool dh, bool plain);
    // Locks or unlocks the collection and announces it, unless `announce` is false (a provider
    // that keeps a program's items locked until it asks, and tells nobody).
    void setLocked(bool locked, bool announce = true);
    // No default collection (a keyring never set up): no alias, nothing found.
    void setCollectionMissing(bool missing);
    // How CreateCollection answers while there is none: made at once, or through a prompt that
    // completes (the user made it in the provider's window), is declined, or is never answered.
    // Completes by default. Made, it is the open default collection, announced as made.
    void setCollectionPrompts(Prompts prompts);
    // The alias asked with each CreateCollection, in order.
    QStringList collectionsAsked() const;

    // Items are stored as given (service, account) -> bytes.
    QByteArray item(const QString &service, const QString &account) const;
    void putItem(const QString &service, const QString &account, const QByteArray &secret);
    int itemCount() const;

    // How many times each method was called, by name ("OpenSession", "CreateItem" ...).
    int calls(const QString &method) const;
    // Every item asked for by CreateItem, as "service|account", in order.
    QStringList created() const;
    // Every search, as "service|account" (account empty for a whole service), in order.
    QStringList searches() const;
    // The algorithm of every session opened, in order.
    QStringList sessionAlgorithms() const;
    // The window id every Prompt call named, in order.
    QStringList promptWindows() const;
    // Prompt paths dismissed by the client.
    int dismissedByClient() const;
    // Makes the next GetSecrets answer under another session path, or a plain secret with
    // parameters.
    enum class Tamper { none, otherSession, plainWithParameters };
    void setTamper(Tamper tamper);
    // Answers a method in a form the Secret Service never sends (the reply's values of other types
    // than the interface names), from now on, beside those set before; none answers all rightly.
    enum class Malformed {
        none,
        searchAsStruct,         // SearchItems answers (as, i)
        attributesAsStruct,     // an item's Attributes property holds a structure
        attributesAsVariantMap, // ... a{sv}
        lockedAsText,           // the collection's Locked property holds a string
        secretsAsStruct,        // GetSecrets answers a structure
        aliasAsText,            // ReadAlias answers a string
        sessionAsStruct,        // OpenSession answers (s, i)
    };
    void setMalformed(Malformed malformed);
    // False: takes every call and answers none, as a stopped daemon (SIGSTOP) does.
    void setAnswering(bool answering);

private:
    QThread m_thread;
    std::unique_ptr<FakeSecretServiceObject> m_object;
};
