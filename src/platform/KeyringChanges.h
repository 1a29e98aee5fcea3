#pragma once

#include <QObject>

// Tells the main thread that the keyring may answer otherwise now (unlocked, made, provided by
// another process, or an unlock the program asked for went through), once the secret store has
// forgotten what it kept of the earlier answers. What could not be read may be read again then.
class KeyringChanges : public QObject
{
    Q_OBJECT

public:
    // Made on the first call, which must come from the main thread.
    static KeyringChanges &shared();
    // Emits changed() on the main thread. Any thread.
    void announce();

Q_SIGNALS:
    void changed();

private:
    using QObject::QObject;
};
