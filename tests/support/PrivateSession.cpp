/*
 * Builds a private desktop session under a temporary folder and drives real dbus-run-session and
 * gnome-keyring-daemon processes inside it. The constructor lays out the folders, and
 * environment() points every child process at them. startBus() must run before startKeyring(),
 * because the daemon needs the bus address that startBus() reads back. Every D-Bus query goes
 * through one named connection to that bus, and waitForService() is the shared poll that reports
 * the default collection's path and lock state after each change. A failing step stores its reason
 * through fail() and returns false, so a caller reads error() right after a false result.
 */
#include "support/PrivateSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <csignal>

namespace {

// The bus name, object path and interface of the Secret Service D-Bus API, used by every call
// below.
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
// The one password the login keyring is made and unlocked with: startKeyring() writes it to the
// daemon, and unlockDefaultCollection() sends it back over the bus.
const QByteArray kPassword = "throwaway";

// A session bus like the desktop's, but the only services it starts on demand are the keyring's
// prompters (they show the unlock or new-keyring dialog, which nobody here answers): the Secret
// Service runs only when the test starts it.
const char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>@SERVICES@</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Activation files copied from the system's D-Bus service folder into this session's own folder;
// only these names can be started on demand.
const char *const kPrompters[]
    = {"org.gnome.keyring.SystemPrompter.service", "org.gnome.keyring.PrivatePrompter.service"};

// Each variable names a folder under home/ spelled in lower case, e.g. XDG_DATA_HOME becomes
// home/xdg_data_home, which is where startKeyring() looks for keyring files.
const char *const kFolders[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};

} // namespace

PrivateSession::PrivateSession()
{
    QDir().mkpath(root() + QStringLiteral("/home"));
    for (const char *name : kFolders)
        QDir().mkpath(root() + QStringLiteral("/home/") + QString::fromLatin1(name).toLower());
    QDir().mkpath(root() + QStringLiteral("/run"));
    // The runtime folder gets owner-only rights (0700), the mode the XDG base directory
    // specification requires of XDG_RUNTIME_DIR.
    QFile::setPermissions(root() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

PrivateSession::~PrivateSession()
{
    // The daemon goes first, while its bus still runs, so stopKeyring() can wait for its name to
    // be released; the bus follows.
    stopKeyring();
    if (m_bus) {
        // Closing the pipe ends `cat`, so the shell and then dbus-run-session exit and take the
        // bus down; killing the process is the fallback after ten seconds.
        m_bus->closeWriteChannel();
        if (!m_bus->waitForFinished(10000)) {
            m_bus->kill();
            m_bus->waitForFinished(5000);
        }
    }
    // connectionName() is derived from this object's address, which a later session may reuse;
    // without this line, connectToBus() would hand that session this stale connection.
    QDBusConnection::disconnectFromBus(connectionName());
}

QString PrivateSession::connectionName() const
{
    // Built from the object's address, so sessions alive at the same time get different names;
    // connectToBus() returns the existing connection for a name already in use, so all calls on
    // one session share a single connection.
    return QStringLiteral("private-session-") + QString::number(quintptr(this));
}

QDBusConnection PrivateSession::connection() const
{
    return QDBusConnection::connectToBus(m_busAddress, connectionName());
}

QProcessEnvironment PrivateSession::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("HOME"), root() + QStringLiteral("/home"));
    for (const char *name : kFolders)
        base.insert(QString::fromLatin1(name), root() + QStringLiteral("/home/") + QString::fromLatin1(name).toLower());
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), root() + QStringLiteral("/run"));
    // Until startBus() has set m_busAddress, the placeholder root/run/bus is given; startBus()
    // starts dbus-run-session with it, and dbus-run-session replaces the variable with the real
    // address for its own child.
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                m_busAddress.isEmpty() ? QStringLiteral("unix:path=") + root() + QStringLiteral("/run/bus")
                                       : m_busAddress);
    // Without these two, children could reach the surrounding session's keyring control socket or
    // SSH agent instead of this session's.
    base.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    base.remove(QStringLiteral("SSH_AUTH_SOCK"));
    return base;
}

bool PrivateSession::fail(const QString &why)
{
    // Lets each failure read as a single `return fail(...)` statement that records the reason and
    // yields false.
    m_error = why;
    return false;
}

bool PrivateSession::startBus(Activation activation)
{
    // Made even when nothing is copied, so the bus config's servicedir always names an existing
    // folder.
    const QString services = root() + QStringLiteral("/services");
    QDir().mkpath(services);
    for (const char *name : kPrompters) {
        // With Activation::nothing the loop ends before any copy, so the folder stays empty and no
        // name can be activated on demand.
        if (activation == Activation::nothing)
            break;
        const QString installed = QStringLiteral("/usr/share/dbus-1/services/") + QString::fromLatin1(name);
        // QFile::copy does not overwrite, so it fails both when the installed file is missing and
        // when a copy is already there.
        if (!QFile::copy(installed, services + u'/' + QString::fromLatin1(name)))
            return fail(QStringLiteral("cannot copy ") + installed + QStringLiteral(" (gcr is not installed?)"));
    }
    const QString config = root() + QStringLiteral("/bus.conf");
    QFile file(config);
    // The @SERVICES@ placeholder in kBusConfig is replaced with this session's services folder,
    // <root>/services.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QByteArray(kBusConfig).replace("@SERVICES@", services.toUtf8())) < 0)
        return fail(QStringLiteral("cannot write ") + config);
    file.close();

    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessEnvironment(environment());
    m_bus->setStandardErrorFile(QProcess::nullDevice());
    // The session lasts as long as `cat` reads this process's pipe.
    m_bus->start(QStringLiteral("dbus-run-session"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--"), QStringLiteral("sh"),
                  QStringLiteral("-c"),
                  QStringLiteral("printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null")});
    if (!m_bus->waitForStarted(10000))
        return fail(QStringLiteral("dbus-run-session did not start: ") + m_bus->errorString());
    // The shell prints the address that dbus-run-session exported as its first line. The loop
    // waits up to 20 s for a complete line, and passes at least 1 ms per wait so the timeout never
    // drops to 0 or below.
    const QDeadlineTimer deadline(20000);
    while (!m_bus->canReadLine() && !deadline.hasExpired()) {
        if (!m_bus->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    // Without a full line, readLine() returns what arrived or nothing; an empty result after
    // trimming counts as failure.
    m_busAddress = QString::fromUtf8(m_bus->readLine()).trimmed();
    if (m_busAddress.isEmpty())
        return fail(QStringLiteral("the session bus gave no address"));
    return true;
}

bool PrivateSession::startDaemon(const QStringList &arguments, const QByteArray &password)
{
    // The daemon's environment carries m_busAddress, so without a bus it would have nowhere to
    // register.
    if (m_busAddress.isEmpty())
        return fail(QStringLiteral("no bus for the keyring"));
    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessEnvironment(environment());
    m_keyring->setStandardOutputFile(QProcess::nullDevice());
    m_keyring->setStandardErrorFile(QProcess::nullDevice());
    // --foreground keeps the daemon a child of this QProcess so it can be watched, paused and
    // stopped; --components=secrets limits it to the Secret Service, and callers add --unlock or
    // --start.
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     QStringList{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")} + arguments);
    if (!m_keyring->waitForStarted(10000))
        return fail(QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring->errorString());
    // It reads the password before it answers on the bus; nothing here runs an event loop to send it.
    if (!password.isNull()) {
        m_keyring->write(password);
        m_keyring->waitForBytesWritten(10000);
    }
    // Closing stdin happens whether or not a password was written, so the daemon always sees the
    // end of its input.
    m_keyring->closeWriteChannel();
    return true;
}

bool PrivateSession::waitForService(QString *defaultPath, bool *locked)
{
    // Polls for up to 30 s. Each round asks for the "default" alias with a 2 s call timeout, so a
    // paused daemon costs at most that much per round.
    QDBusConnection bus = connection();
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QDBusMessage alias
            = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface, QStringLiteral("ReadAlias"));
        alias << QStringLiteral("default");
        const QDBusMessage reply = bus.call(alias, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            *defaultPath = reply.arguments().constFirst().value<QDBusObjectPath>().path();
            *locked = false;
            // ReadAlias answers "/" when no collection holds the alias. That still counts as a
            // valid answer and is reported with locked false.
            if (*defaultPath == u"/")
                return true;
            QDBusMessage get = QDBusMessage::createMethodCall(
                kSecrets, *defaultPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
            const QDBusMessage property = bus.call(get, QDBus::Block, 2000);
            // If the Locked property cannot be read yet, the whole query is repeated, starting
            // again from ReadAlias.
            if (property.type() == QDBusMessage::ReplyMessage && !property.arguments().isEmpty()) {
                *locked = property.arguments().constFirst().value<QDBusVariant>().variant().toBool();
                return true;
            }
        }
        // A daemon that has exited will never answer, so the wait ends at once instead of running
        // out the deadline; with m_keyring null, only the deadline ends it.
        if (m_keyring && m_keyring->state() == QProcess::NotRunning)
            return fail(QStringLiteral("gnome-keyring-daemon ended"));
        QThread::msleep(50);
    }
    return fail(QStringLiteral("the Secret Service did not answer"));
}

bool PrivateSession::startKeyring(Keyring state)
{
    // Any running daemon is stopped first, so each requested state starts from a fresh process and
    // a free bus name.
    stopKeyring();
    // Where the daemon keeps its keyring files, given the XDG_DATA_HOME that environment() sets.
    const QString keyrings = root() + QStringLiteral("/home/xdg_data_home/keyrings");
    QString path;
    bool locked = false;
    switch (state) {
    case Keyring::unlocked:
        // --unlock makes the daemon read kPassword from stdin and unlock the login keyring with
        // it, creating that keyring where none exists yet.
        if (!startDaemon({QStringLiteral("--unlock")}, kPassword) || !waitForService(&path, &locked))
            return false;
        // The unlock makes the login collection a moment after the service answers.
        for (const QDeadlineTimer deadline(20000); (path == u"/" || locked) && !deadline.hasExpired();) {
            // Each round sleeps 50 ms and asks again, until the default alias points at an
            // unlocked collection or 20 s have passed.
            QThread::msleep(50);
            if (!waitForService(&path, &locked))
                return false;
        }
        if (path == u"/" || locked)
            return fail(QStringLiteral("the login collection was not made and unlocked"));
        return true;
    case Keyring::lockedSinceStart:
        // A login keyring with a password must exist first; then a start without unlocking it.
        if (!QFileInfo::exists(keyrings + QStringLiteral("/login.keyring"))) {
            // The recursive call leaves a login.keyring protected by kPassword, and stopping the
            // daemon keeps that file for the start below; when the file already exists, this step
            // is skipped.
            if (!startKeyring(Keyring::unlocked))
                return false;
            stopKeyring();
        }
        // --start with no password brings the daemon up without unlocking anything, so the login
        // collection it loads stays locked.
        if (!startDaemon({QStringLiteral("--start")}, QByteArray()) || !waitForService(&path, &locked))
            return false;
        if (path == u"/" || !locked)
            return fail(QStringLiteral("the default collection is not locked"));
        return true;
    case Keyring::noDefaultCollection:
        // With the keyring folder gone and no password given, the daemon has no keyring to load
        // and none is created, so the default alias should resolve to "/".
        QDir(keyrings).removeRecursively();
        if (!startDaemon({QStringLiteral("--start")}, QByteArray()) || !waitForService(&path, &locked))
            return false;
        if (path != u"/")
            return fail(QStringLiteral("a default collection exists: ") + path);
        return true;
    }
    // Reached only for a value outside the enumeration.
    return false;
}

void PrivateSession::stopKeyring()
{
    if (!m_keyring)
        return;
    // SIGCONT comes first because a daemon paused by pauseKeyring() would not act on SIGTERM and
    // would sit out the ten-second wait before being killed.
    if (m_keyring->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_keyring->processId()), SIGCONT);
        m_keyring->terminate();
        if (!m_keyring->waitForFinished(10000)) {
            m_keyring->kill();
            m_keyring->waitForFinished(5000);
        }
    }
    // With m_keyring gone, waitForService() no longer checks for a dead daemon.
    m_keyring.reset();
    if (m_busAddress.isEmpty())
        return;
    // The name is free again before anyone asks for the service.
    QDBusConnection bus = connection();
    // Polls every 20 ms for up to 10 s until org.freedesktop.secrets has no owner; a null bus
    // interface also ends the loop, since nothing can be asked then.
    for (const QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
        if (!bus.interface() || !bus.interface()->isServiceRegistered(kSecrets).value())
            break;
    }
}

bool PrivateSession::lockDefaultCollection()
{
    QString path;
    bool locked = false;
    // The first query both proves that the service answers and supplies the path to lock.
    if (!waitForService(&path, &locked))
        return false;
    if (path == u"/")
        return fail(QStringLiteral("no default collection to lock"));
    QDBusConnection bus = connection();
    QDBusMessage lock
        = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface, QStringLiteral("Lock"));
    // Lock takes a list of object paths; here the list holds only the default collection.
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(path)});
    const QDBusMessage reply = bus.call(lock, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return fail(QStringLiteral("Lock failed: ") + reply.errorMessage());
    // The state is read back from the service rather than taken from Lock's own reply.
    if (!waitForService(&path, &locked))
        return false;
    // fail() returns false, so this yields true only when the collection now reads as locked.
    return locked || fail(QStringLiteral("the default collection is still unlocked"));
}

bool PrivateSession::unlockDefaultCollection()
{
    QString path;
    bool locked = false;
    if (!waitForService(&path, &locked))
        return false;
    if (path == u"/")
        return fail(QStringLiteral("no default collection to unlock"));
    QDBusConnection bus = connection();
    QDBusMessage open
        = QDBusMessage::createMethodCall(kSecrets, kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    // The "plain" algorithm takes an empty input and carries secrets unencrypted; the session path
    // is the second argument of the reply.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open, QDBus::Block, 5000);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() < 2)
        return fail(QStringLiteral("OpenSession failed: ") + opened.errorMessage());
    const QDBusObjectPath session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        kSecrets, kServicePath, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    // The Secret struct of the Secret Service API, in order: the session path, empty parameters,
    // the value kPassword and its content type.
    QDBusArgument secret;
    secret.beginStructure();
    secret << session << QByteArray() << kPassword << QStringLiteral("text/plain");
    secret.endStructure();
    unlock << QVariant::fromValue(QDBusObjectPath(path)) << QVariant::fromValue(secret);
    const QDBusMessage reply = bus.call(unlock, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return fail(QStringLiteral("UnlockWithMasterPassword failed: ") + reply.errorMessage());
    if (!waitForService(&path, &locked))
        return false;
    // Mirrors lockDefaultCollection(): true only when the re-read state shows the collection as
    // unlocked.
    return !locked || fail(QStringLiteral("the default collection is still locked"));
}

bool PrivateSession::pauseKeyring(bool paused)
{
    if (!m_keyring || m_keyring->state() == QProcess::NotRunning)
        return fail(QStringLiteral("no keyring runs"));
    // SIGSTOP freezes the daemon without ending it, so its name stays owned while calls to it time
    // out; SIGCONT lets it answer again.
    if (::kill(pid_t(m_keyring->processId()), paused ? SIGSTOP : SIGCONT) != 0)
        return fail(QStringLiteral("cannot signal the keyring"));
    return true;
}
