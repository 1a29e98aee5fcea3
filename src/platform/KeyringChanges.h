#pragma once

#include <QObject>

// Tells the main thread that the keyring may answer otherwise now (unlocked, made, provided by
// another process, or an unlock the program asked for went through), once the secret store has
// forgotten what it kept of the earlier answers. What could not be read may be read again then.
class KeyringChanges : public QObject
{
    Q_OBJECT

public:
    // Tests make their own; the program uses shared().
    using QObject::QObject;

    // Made on the first call, which must come from the main thread.
    static KeyringChanges &shared();
    // Emits changed() on the main thread. Any thread.
    void announce();
    // Emits offerSettled() on the main thread. Any thread.
    void announceOfferSettled();
    // Emits windowUp() on the main thread. Any thread.
    void announceWindowUp();

Q_SIGNALS:
    void changed();
    // What the store started when the user acted (SecretStore::offerUnlock) has ended: the person
    // answered the keyring's window, declined it, or it was given up.
    void offerSettled();
    // The keyring put up a window for the person (an unlock, an access request) on the program's
    // behalf: it answers, only not before the person does.
    void windowUp();
};
