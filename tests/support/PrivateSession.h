#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

// A desktop session of its own, for tests that run a real Secret Service or start real programs:
// a folder holding HOME, the XDG folders and the runtime folder; on demand a session bus
// (dbus-run-session that starts nothing on demand but the keyring's prompter, whose dialog nobody
// answers) and a gnome-keyring Secret Service on it in a chosen state. Everything ends with the
// object; if the test process dies, the bus ends too (its session waits on a pipe from this
// process).
class PrivateSession
{
public:
    enum class Keyring {
        unlocked,            // the login collection, unlocked, is the default one
        lockedSinceStart,    // the login collection exists but was not unlocked
        noDefaultCollection, // a keyring never set up: no collection to keep items in
    };

    PrivateSession();
    ~PrivateSession();

    PrivateSession(const PrivateSession &) = delete;
    PrivateSession &operator=(const PrivateSession &) = delete;

    QString root() const { return m_dir.path(); }
    // `base` with HOME, the XDG folders and the runtime folder of this session, and its bus; without
    // a bus, an address that leads nowhere (an unset one could start a bus of its own on X11).
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // What the bus starts on demand: the keyring's prompters, or nothing at all (a test that fakes
    // a desktop service holds its name; the real one, where installed, would take it first).
    enum class Activation { keyringPrompters, nothing };
    bool startBus(Activation activation = Activation::keyringPrompters);
    QString busAddress() const { return m_busAddress; }

    // Starts the daemon and waits until its default collection is in the state asked for.
    bool startKeyring(Keyring state);
    void stopKeyring();
    // Locks the default collection through the service's own Lock call (it needs no prompt).
    bool lockDefaultCollection();
    // Unlocks it again while the daemon runs, as the desktop's unlock dialog would (through the
    // daemon's own master-password call, which needs no prompt).
    bool unlockDefaultCollection();
    // Stops or continues the daemon: a Secret Service that does not answer.
    bool pauseKeyring(bool paused);

    // Why the last step failed.
    QString error() const { return m_error; }

private:
    bool startDaemon(const QStringList &arguments, const QByteArray &password);
    // Waits until the service answers; then the default collection's path ("/" when none) and
    // whether it is locked.
    bool waitForService(QString *defaultPath, bool *locked);
    bool fail(const QString &why);
    QString connectionName() const;
    QDBusConnection connection() const;

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_busAddress;
    QString m_error;
};
