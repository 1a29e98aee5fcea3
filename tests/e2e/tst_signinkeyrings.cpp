#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "notes/NotesServiceWire.h"
#include "support/FakeSecretService.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInMarketingService.h"
#include "support/StandInNotesService.h"
#include "support/X11Input.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <memory>
#include <optional>

// The real program signs in from its first-run window on desktops whose keyring is in every state
// a user meets: none at all (no session bus), a locked login keyring, an unlocked one with
// analytics on or off. It also meets a session that the identity service refuses for good while
// it is in force. Each copy has its own home, XDG and runtime folders (and, where it has one, its
// own bus and keyring), and runs on the X display that scripts/test provides, with the service
// addresses on the stand-ins of this process.

namespace {

const QString kTitle = QStringLiteral("Plumetta");
// A keyring window the person declined (an unlock, a confirmation).
const QString kDeclinedSentence
    = QStringLiteral("Couldn't save your sign-in: the keyring's confirmation was declined.");

struct Copy : ProgramCopy
{
    quint64 window() const { return X11Input::findWindow(process.processId(), kTitle); }

    QString folder(const char *xdg) const { return session.environment().value(QString::fromLatin1(xdg)); }

    bool notesFileHolds(const QString &account, const QByteArray &text) const
    {
        QFile file(folder("XDG_DATA_HOME") + QStringLiteral("/Plumetta/Accounts/") + account
                   + QStringLiteral("/plumets.json"));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    }

    // The stored session's JSON, as the secret-store tool sees it; empty when it cannot be read.
    QByteArray storedSession()
    {
        QProcess tool;
        tool.setProcessEnvironment(session.environment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.corvane.account.plumetta"),
                    QStringLiteral("account"), QStringLiteral("corvane_session")});
        tool.waitForFinished(20000);
        return tool.readAllStandardOutput();
    }

    // A second start of the program: it hands over to the running copy, which opens its panel.
    bool reopen(const QProcessEnvironment &services)
    {
        QProcessEnvironment env = session.environment();
        for (const QString &key : services.keys())
            env.insert(key, services.value(key));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(PLUMETTA_BINARY), {});
        return second.waitForFinished(60000) && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    // An item of the application's own secret-store service, as the secret-store tool sees it.
    QByteArray appItem(const QString &account)
    {
        QProcess tool;
        tool.setProcessEnvironment(session.environment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.corvane.Plumetta"),
                    QStringLiteral("account"), account});
        tool.waitForFinished(20000);
        return tool.readAllStandardOutput();
    }
};

// A copy whose private bus has the test's own Secret Service as its only keyring, for the
// providers and states gnome-keyring does not show.
struct ProviderCopy : Copy
{
    std::unique_ptr<FakeSecretService> provider;
    QString error; // why startProvider() failed

    // Starts the bus and the provider on it.
    bool startProvider()
    {
        if (!session.startBus()) {
            error = session.error();
            return false;
        }
        provider = std::make_unique<FakeSecretService>(session.busAddress());
        if (provider->start())
            return true;
        error = QStringLiteral("the test's Secret Service did not take its name on the bus");
        return false;
    }
};

// Counts the openings of a copy's sign-in step from the one open now: its first-run window, told
// by its size from the panel that opens once the step is through. A window shown again, or another
// one made between two looks, counts as one more opening.
struct StepWatch
{
    const Copy &copy;
    quint64 window = 0; // the step's window seen last
    QSize size;
    int openings = 1;
    bool open = true;

    explicit StepWatch(const Copy &watched)
        : copy(watched)
        , window(watched.window())
        , size(X11Input::windowGeometry(window).size())
    {
    }

    // Looks once.
    void look()
    {
        quint64 found = 0;
        for (const quint64 w : X11Input::windows(copy.process.processId())) {
            if (X11Input::windowTitle(w) == kTitle && X11Input::windowGeometry(w).size() == size)
                found = w;
        }
        if (found && (!open || found != window))
            ++openings;
        open = found != 0;
        if (found)
            window = found;
    }
};

// gnome-keyring's unlock window on this display (its prompter, started on the copy's bus), as
// its user answers it: the password typed, then Return; without a password, declined (Escape).
// False when none shows.
bool answerUnlockWindow(const PrivateSession &session, const std::optional<QString> &password)
{
    // The bus's socket, as the prompter's environment names it (the address may carry more).
    const QByteArray bus = session.busAddress().toUtf8().split(',').constFirst();
    quint64 window = 0;
    const bool shown = QTest::qWaitFor(
        [&] {
            const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString &pid : processes) {
                QFile command(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
                if (!command.open(QIODevice::ReadOnly) || !command.readAll().contains("gcr-prompter"))
                    continue;
                QFile environ(QStringLiteral("/proc/") + pid + QStringLiteral("/environ"));
                if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().contains(bus))
                    continue;
                for (const QString &title :
                     {QStringLiteral("Unlock Login Keyring"), QStringLiteral("Unlock Keyring")}) {
                    if ((window = X11Input::findWindow(pid.toLongLong(), title)))
                        return true;
                }
            }
            return false;
        },
        30000);
    if (!shown)
        return false;
    QTest::qWait(500);
    if (!X11Input::focus(window))
        return false;
    if (!password)
        return X11Input::pressKey("Escape");
    return X11Input::typeText(*password) && X11Input::pressKey("Return");
}

// A keyring program the test starts on a copy's bus, ended with the test.
struct KeyringProgram
{
    QProcess process;
    QString error;

    KeyringProgram() = default;
    KeyringProgram(const KeyringProgram &) = delete;
    KeyringProgram &operator=(const KeyringProgram &) = delete;
    ~KeyringProgram() { stop(); }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// KeePassXC as the only Secret Service on a copy's bus, set up as its users run it: the Secret
// Service integration on, its confirmations and notifications off, a database unlocked from the
// command line whose one group is exposed to the service. It runs on the offscreen platform: with
// its confirmations off it opens no window, and the shared display stays the program's.
struct KeePassXC : KeyringProgram
{
    // `confirmAccess`: as KeePassXC comes, it asks its user before a program reads items it did not
    // make in this run; its access request then shows on the display.
    bool start(const PrivateSession &session, bool confirmAccess = false)
    {
        const QString folder = session.root() + QStringLiteral("/keepassxc");
        const QString database = folder + QStringLiteral("/secrets.kdbx");
        const QString config = folder + QStringLiteral("/keepassxc.ini");
        QDir().mkpath(folder);
        // The group to expose is named by its UUID in the database's own settings.
        if (!write(folder + QStringLiteral("/secrets.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KeePassFile><Meta><CustomData><Item>"
                   "<Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{ede3d7fc-b36d-4f8d-92c2-4b5eb55b83c9}</Value>"
                   "</Item></CustomData></Meta><Root><Group><UUID>7ePX/LNtT42SwktetVuDyQ==</UUID>"
                   "<Name>Passwords</Name></Group></Root></KeePassFile>")
            || !write(config,
                      QByteArray("[General]\nConfigVersion=2\n[GUI]\nMinimizeOnStartup=true\n[FdoSecrets]\n"
                                 "Enabled=true\nShowNotification=false\nConfirmDeleteItem=false\nConfirmAccessItem=")
                          + (confirmAccess ? "true\n" : "false\n")))
            return fail(QStringLiteral("cannot write its files"));
        QProcessEnvironment env = session.environment();
        // Started again on the database of an earlier start, it keeps what that one holds, and may
        // show that database locked in its unlock window: on the display then.
        const bool again = QFileInfo::exists(database);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   confirmAccess || again ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        // Its single-instance lock lies in the temporary folder: a KeePassXC of the user's own
        // must not take this one's place.
        env.insert(QStringLiteral("TMPDIR"), folder);
        if (!again && !importEmptyDatabase(env, folder, database))
            return false;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("keepassxc"),
                      {QStringLiteral("--config"), config, QStringLiteral("--pw-stdin"), database});
        if (!process.waitForStarted(20000))
            return fail(QStringLiteral("keepassxc did not start: ") + process.errorString());
        process.write("secret\n");
        process.closeWriteChannel();
        // Ready once the unlocked database is the service's default collection.
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("keepassxc-probe"));
        const bool ready = QTest::qWaitFor(
            [&] {
                const QDBusMessage alias
                    = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                              QStringLiteral("/org/freedesktop/secrets"),
                                                              QStringLiteral("org.freedesktop.Secret.Service"),
                                                              QStringLiteral("ReadAlias"))
                               << QStringLiteral("default"));
                return alias.type() == QDBusMessage::ReplyMessage && !alias.arguments().isEmpty()
                    && qvariant_cast<QDBusObjectPath>(alias.arguments().constFirst()).path() != u"/";
            },
            30000);
        QDBusConnection::disconnectFromBus(QStringLiteral("keepassxc-probe"));
        return ready
            || fail(QStringLiteral("its database never became the default collection: ")
                    + QString::fromLocal8Bit(process.readAll()));
    }

    // Locks its database, or unlocks it as its user would in its window, through KeePassXC's own
    // interface on the bus.
    bool setLocked(const PrivateSession &session, bool locked)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("keepassxc-control"));
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.keepassxc.KeePassXC.MainWindow"), QStringLiteral("/keepassxc"),
            QStringLiteral("org.keepassxc.KeePassXC.MainWindow"),
            locked ? QStringLiteral("lockAllDatabases") : QStringLiteral("openDatabase"));
        if (!locked)
            call << QString(session.root() + QStringLiteral("/keepassxc/secrets.kdbx")) << QStringLiteral("secret")
                 << QString();
        const QDBusMessage answer = bus.call(call, QDBus::Block, 30000);
        QDBusConnection::disconnectFromBus(QStringLiteral("keepassxc-control"));
        return answer.type() == QDBusMessage::ReplyMessage || fail(answer.errorMessage());
    }

private:
    bool importEmptyDatabase(const QProcessEnvironment &env, const QString &folder, const QString &database)
    {
        QProcess import;
        import.setProcessEnvironment(env);
        import.start(
            QStringLiteral("keepassxc-cli"),
            {QStringLiteral("import"), QStringLiteral("-p"), folder + QStringLiteral("/secrets.xml"), database});
        import.write("secret\nsecret\n");
        import.closeWriteChannel();
        if (!import.waitForFinished(60000) || import.exitCode() != 0)
            return fail(QStringLiteral("keepassxc-cli import: ")
                        + QString::fromLocal8Bit(import.readAllStandardError()));
        return true;
    }

    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }
};

// kwalletd5 as a KDE desktop has it before its first wallet: its Secret Service on (as it comes)
// and no wallet, so no default collection. It runs on the test display, where its windows show.
struct KWallet : KeyringProgram
{
    bool start(const PrivateSession &session)
    {
        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("kwalletd5"), {});
        if (!process.waitForStarted(20000)) {
            error = QStringLiteral("kwalletd5 did not start: ") + process.errorString();
            return false;
        }
        QDBusConnection bus = QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("kwallet-probe"));
        QString alias;
        const bool ready = QTest::qWaitFor(
            [&] {
                const QDBusMessage answer
                    = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                              QStringLiteral("/org/freedesktop/secrets"),
                                                              QStringLiteral("org.freedesktop.Secret.Service"),
                                                              QStringLiteral("ReadAlias"))
                               << QStringLiteral("default"));
                if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
                    return false;
                alias = qvariant_cast<QDBusObjectPath>(answer.arguments().constFirst()).path();
                return true;
            },
            30000);
        QDBusConnection::disconnectFromBus(QStringLiteral("kwallet-probe"));
        if (!ready || alias != u"/")
            error = QStringLiteral("its Secret Service did not answer as one without a wallet: ") + alias;
        return ready && alias == u"/";
    }

    // Its window at least `width` wide, once it shows; 0 when none does.
    quint64 window(int width) const
    {
        quint64 found = 0;
        (void)QTest::qWaitFor(
            [&] {
                for (const quint64 candidate : X11Input::windows(process.processId())) {
                    if (X11Input::windowGeometry(candidate).width() >= width)
                        found = candidate;
                }
                return found != 0;
            },
            30000);
        return found;
    }

    // Its new-wallet window, as its user answers it from the keyboard: the classic wallet, Finish,
    // then the password twice and OK; or, declining, Escape (Cancel). Keys, not clicks at fixed
    // places: the window's layout and the type it offers first depend on whether GnuPG is there.
    // The focus starts on the type that is checked (an exclusive group takes Tab on its checked
    // button only); Up moves to the classic wallet above and checks it, Space checks it where the
    // focus was on it already, and Return presses Finish, the default button once it is chosen.
    bool answerNewWallet(const std::optional<QString> &password)
    {
        const quint64 wizard = window(400);
        if (!wizard)
            return false;
        // Raised over the program's window (the test display has no window manager to stack it).
        if (!X11Input::focus(wizard))
            return false;
        QTest::qWait(1000); // keys reach it once it has drawn
        if (!password)
            return X11Input::pressKey("Escape");
        if (!X11Input::pressKey("Up"))
            return false;
        QTest::qWait(300);
        if (!X11Input::pressKey("space"))
            return false;
        QTest::qWait(300);
        if (!X11Input::pressKey("Return"))
            return false;
        QTest::qWait(1500);
        const bool asked = QTest::qWaitFor(
            [&] {
                const QList<quint64> shown = X11Input::windows(process.processId());
                return std::any_of(shown.cbegin(), shown.cend(), [&](quint64 w) {
                    return w != wizard && X11Input::windowGeometry(w).width() >= 200;
                });
            },
            30000);
        if (!asked)
            return false;
        QTest::qWait(1000);
        quint64 passwordWindow = 0;
        for (const quint64 w : X11Input::windows(process.processId())) {
            if (w != wizard && X11Input::windowGeometry(w).width() >= 200)
                passwordWindow = w;
        }
        return X11Input::focus(passwordWindow) && X11Input::typeText(*password) && X11Input::pressKey("Tab")
            && X11Input::typeText(*password) && X11Input::pressKey("Return");
    }
};

// How the keyring changes under a running program.
enum class KeyringChange { locked, restarted, replacedByKeePassXC };

} // namespace

Q_DECLARE_METATYPE(KeyringChange)

class TestSignInKeyrings : public QObject
{
    Q_OBJECT

    StandInIdentityService m_identity;
    StandInAuthService m_auth{&m_identity};
    StandInNotesService m_notes;
    StandInMarketingService m_marketing;
    QStringList m_issuedTokens;

    QProcessEnvironment services() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PLUMETTA_IDENTITY_URL"), m_identity.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_AUTH_URL"), m_auth.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_API_URL"), m_notes.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_MARKETING_URL"), m_marketing.baseUrl().toString());
        env.insert(QStringLiteral("BROWSER"), QStringLiteral(PLUMETTA_STANDIN_BROWSER));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
        return env;
    }

    static void putNote(StandInNotesService &notes, const QString &account, const QString &title)
    {
        notes.putNote(account,
                      QJsonObject{{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                                  {QStringLiteral("title"), title},
                                  {QStringLiteral("text"), QStringLiteral("synced")},
                                  {QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch()}});
    }

    // The copy's first-run window shows; a key press on "Continue with email" signs in through the
    // browser hand-over, up to the code exchange. The window goes to `gate`.
    void signInFromGate(Copy &copy, quint64 *gate)
    {
        const qsizetype exchanges = m_identity.requests(StandInIdentityService::Endpoint::Exchange).size();
        const qsizetype signIns = m_auth.authorizations().size() + 1;
        QTRY_VERIFY_WITH_TIMEOUT((*gate = copy.window()) != 0, 30000);
        // A key press lost to other tests' input on the shared display is made again.
        for (int attempt = 0; attempt < 3 && m_auth.authorizations().size() < signIns; ++attempt) {
            QVERIFY(X11Input::focus(*gate));
            QTest::qWait(300);
            QVERIFY(X11Input::pressKey("Tab"));
            QVERIFY(X11Input::pressKey("Tab"));
            QTest::qWait(100);
            QVERIFY(X11Input::pressKey("space"));
            (void)QTest::qWaitFor([&] { return m_auth.authorizations().size() >= signIns; }, 30000);
        }
        QCOMPARE(m_auth.authorizations().size(), signIns);
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Exchange).size(), exchanges + 1,
                                  30000);
        QCOMPARE(m_identity.requests(StandInIdentityService::Endpoint::Exchange).constLast().status, 200);
    }

    // Past the sign-in the gate closes: the welcome and the first-note demonstration count as seen.
    static bool skipStepsAfterSignIn(Copy &copy, const QString &account)
    {
        return copy.writePreferences("plumetta.onboarding.firstPlumetDemoAcknowledged=true\n"
                                     "plumetta.welcome.acknowledgedCaIds="
                                     + account.toUtf8() + '\n');
    }

    // With the steps after the sign-in counted as seen, the copy launches and signs in from its
    // first-run window, which goes to `gate`.
    void launchAndSignIn(Copy &copy, const QString &account, quint64 *gate)
    {
        QVERIFY(skipStepsAfterSignIn(copy, account));
        QVERIFY(copy.launch(services()));
        signInFromGate(copy, gate);
    }

    // On a login keyring of its own, unlocked, the copy signs in: the session is stored and the
    // first-run window moves on. The copy is left running.
    void signInToItsKeyring(Copy &copy, const QString &account)
    {
        QVERIFY2(copy.startSession(), qPrintable(copy.session.error()));
        quint64 gate = 0;
        launchAndSignIn(copy, account, &gate);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(copy.hasStoredSession(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
    }

    // On a bus of its own with KeePassXC as its keyring (asking before a program reads its items,
    // with `confirmAccess`), the copy signs in and the first-run window moves on. The copy is left
    // running.
    void signInOnKeePassXC(Copy &copy, KeePassXC &keepassxc, const QString &account, bool confirmAccess = false)
    {
        QVERIFY2(copy.session.startBus(), qPrintable(copy.session.error()));
        QVERIFY2(keepassxc.start(copy.session, confirmAccess), qPrintable(keepassxc.error));
        quint64 gate = 0;
        launchAndSignIn(copy, account, &gate);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
    }

    // The copy, signed in, ends and starts again: it is signed in from its keyring (its pull is
    // accepted), and no first-run window opens. A keyring that `asksFirst` (its unlock window, or
    // any window a person answers) may leave the launch unread while it asks: then the first-run
    // window may open meanwhile, and is gone once the session is read.
    void relaunchIsSignedIn(Copy &copy, bool asksFirst = false)
    {
        copy.stop();
        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, 30000);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).constLast().status, 200);
        QTest::qWait(1000);
        QCOMPARE(asksFirst ? copy.gateWindow() : copy.window(), quint64(0));
        copy.stop();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        connect(&m_identity, &StandInIdentityService::tokenIssued, this, [this](const QString &cas, const QString &id) {
            m_notes.addAccount(cas, id);
            m_marketing.addToken(cas);
            m_issuedTokens.append(cas);
        });
        expectTheProgramsSignIn(m_auth);
    }

    // The code exchange names the installation by the analytics anonymous identifier, the one the
    // keyring keeps, whether the user has analytics on or off.
    void exchangeSendsTheAnonymousIdentifier_data()
    {
        QTest::addColumn<bool>("optedOut");
        QTest::newRow("analytics on") << false;
        QTest::newRow("analytics off") << true;
    }
    void exchangeSendsTheAnonymousIdentifier()
    {
        QFETCH(bool, optedOut);
        const QString account = optedOut ? QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000002")
                                         : QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000001");
        m_auth.setAccount(account, QStringLiteral("install@example.com"));
        Copy copy;
        QVERIFY2(copy.startSession(), qPrintable(copy.session.error()));
        QVERIFY(
            copy.writePreferences(optedOut ? "plumetta.analytics.optOut=true\n" : "plumetta.analytics.optOut=false\n"));
        QVERIFY(copy.launch(services()));
        quint64 gate = 0;
        signInFromGate(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        const QString installId = m_identity.requests(StandInIdentityService::Endpoint::Exchange)
                                      .constLast()
                                      .json()
                                      .value(u"install_id")
                                      .toString();
        QVERIFY2(installId.startsWith(u"dev_"), qPrintable(installId));
        QCOMPARE(QString::fromUtf8(copy.appItem(QStringLiteral("analytics.anonymousDistinctId"))), installId);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // No session bus, so no keyring at all: the sign-in lives in memory for the run. It goes on to
    // the welcome step and syncs the account's note.
    void signInWithoutAnySessionBus()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000003");
        m_auth.setAccount(account, QStringLiteral("nobus@example.com"));
        putNote(m_notes, account, QStringLiteral("kept on the service"));
        const qsizetype lookups = m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size();
        Copy copy;
        QProcessEnvironment env = services();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        QVERIFY(copy.launch(env));
        quint64 gate = 0;
        signInFromGate(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        // The welcome step looks the e-mail lists up with the new session.
        QTRY_COMPARE_WITH_TIMEOUT(m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), lookups + 1,
                                  30000);
        QCOMPARE(copy.window(), gate);
        QTRY_VERIFY_WITH_TIMEOUT(copy.notesFileHolds(account, "kept on the service"), 30000);
        const QString log = copy.logText();
        QVERIFY2(!log.contains(u"sign_in_failed"), qPrintable(log));
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // A locked login keyring that its user does not unlock holds nothing new: the program asks
    // once at launch and once for the sign-in, each declined, and the gate says so.
    void lockedKeyringSaysSoAndWritesNothing()
    {
        m_auth.setAccount(QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000004"),
                          QStringLiteral("locked@example.com"));
        Copy copy;
        QVERIFY2(copy.session.startBus() && copy.session.startKeyring(PrivateSession::Keyring::lockedSinceStart),
                 qPrintable(copy.session.error()));
        QVERIFY(copy.launch(services()));
        QVERIFY(answerUnlockWindow(copy.session, std::nullopt));
        quint64 gate = 0;
        signInFromGate(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(answerUnlockWindow(copy.session, std::nullopt));
        // What the sign-in answered the gate, as its log line has it.
        QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"sign_in_failed error=" + kDeclinedSentence), 30000);
        QVERIFY(!copy.logText().contains(u"Couldn't read your stored sign-in"));
        QCOMPARE(copy.window(), gate);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
        // Unlocked afterwards, the keyring holds no session.
        copy.session.stopKeyring();
        QVERIFY2(copy.session.startKeyring(PrivateSession::Keyring::unlocked), qPrintable(copy.session.error()));
        QVERIFY(!copy.hasStoredSession());
    }

    // Secret Service providers other than gnome-keyring, stood in for by the test: one that asks
    // a prompt for every change and completes it at once (KeePassXC with its confirmations off)
    // keeps the sign-in across launches; one that declines the prompt, and one that refuses every
    // session, fail the sign-in with their own sentence, the refusing one asked for a session once.
    void otherProviders_data()
    {
        QTest::addColumn<FakeSecretService::Prompts>("prompts");
        QTest::addColumn<bool>("refusesSessions");
        QTest::addColumn<QString>("failure"); // empty: the sign-in is kept
        QTest::addColumn<QString>("account");
        QTest::newRow("prompt completed at once") << FakeSecretService::Prompts::complete << false << QString()
                                                  << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000011");
        QTest::newRow("prompt declined") << FakeSecretService::Prompts::dismiss << false
                                         << QStringLiteral(
                                                "Couldn't save your sign-in: the keyring's confirmation was declined.")
                                         << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000012");
        QTest::newRow("every session refused")
            << FakeSecretService::Prompts::none << true
            << QStringLiteral("Couldn't save your sign-in: the keyring refused a secure session with Plumetta.")
            << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000013");
    }

    void otherProviders()
    {
        QFETCH(FakeSecretService::Prompts, prompts);
        QFETCH(bool, refusesSessions);
        QFETCH(QString, failure);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("provider@example.com"));
        ProviderCopy copy;
        QVERIFY2(copy.startProvider(), qPrintable(copy.error));
        FakeSecretService &provider = *copy.provider;
        provider.setPrompts(prompts);
        provider.setAlgorithms(!refusesSessions, !refusesSessions);
        quint64 gate = 0;
        launchAndSignIn(copy, account, &gate);
        if (QTest::currentTestFailed())
            return;
        if (!failure.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"sign_in_failed error=" + failure), 30000);
            QCOMPARE(copy.window(), gate);
            QVERIFY(provider.item(QStringLiteral("com.corvane.account.plumetta"), QStringLiteral("corvane_session"))
                        .isEmpty());
            if (refusesSessions)
                QCOMPARE(provider.calls(QStringLiteral("OpenSession")), 2); // the encrypted one, then plain
            copy.stop();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            !provider.item(QStringLiteral("com.corvane.account.plumetta"), QStringLiteral("corvane_session")).isEmpty(),
            30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
        QVERIFY(provider.calls(QStringLiteral("Prompt")) > 0);
        QCOMPARE(provider.dismissedByClient(), 0);
        relaunchIsSignedIn(copy);
    }

    // No keyring set up yet (KWallet before its first wallet): the launch asks for none; the
    // sign-in asks the provider to make the default one, and its window is answered. Made, the
    // sign-in is kept there and the next launch is signed in. Declined, the user is signed in for
    // the run all the same (the exchange's session is not dropped: the account's notes come down),
    // and nothing is written.
    void noKeyringSetUpYet_data()
    {
        QTest::addColumn<FakeSecretService::Prompts>("window");
        QTest::addColumn<QString>("account");
        QTest::newRow("made in its window")
            << FakeSecretService::Prompts::complete << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000031");
        QTest::newRow("declined") << FakeSecretService::Prompts::dismiss
                                  << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000032");
    }

    void noKeyringSetUpYet()
    {
        QFETCH(FakeSecretService::Prompts, window);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("nowallet@example.com"));
        putNote(m_notes, account, QStringLiteral("synced without a wallet"));
        ProviderCopy copy;
        QVERIFY2(copy.startProvider(), qPrintable(copy.error));
        FakeSecretService &provider = *copy.provider;
        provider.setCollectionMissing(true);
        provider.setCollectionPrompts(window);
        QVERIFY(skipStepsAfterSignIn(copy, account));
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        QTest::qWait(1000);
        QCOMPARE(provider.collectionsAsked(), QStringList());
        quint64 gate = 0;
        signInFromGate(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        // Signed in: the account's note comes down.
        QTRY_VERIFY2_WITH_TIMEOUT(copy.notesFileHolds(account, "synced without a wallet"), qPrintable(copy.logText()),
                                  30000);
        QVERIFY2(!copy.logText().contains(u"sign_in_failed"), qPrintable(copy.logText()));
        QCOMPARE(provider.collectionsAsked(), QStringList{QStringLiteral("default")});
        const QString service = QStringLiteral("com.corvane.account.plumetta");
        if (window == FakeSecretService::Prompts::dismiss) {
            QTest::qWait(1000);
            QCOMPARE(provider.itemCount(), 0);
            QCOMPARE(provider.collectionsAsked().size(), 1);
            QCOMPARE(copy.process.state(), QProcess::Running);
            copy.stop();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!provider.item(service, QStringLiteral("corvane_session")).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
        relaunchIsSignedIn(copy);
        QCOMPARE(provider.collectionsAsked().size(), 1);
    }

    // KWallet on a KDE account whose wallet was never made: the sign-in asks KWallet to make one.
    // Made in KWallet's windows, the sign-in is kept in the new wallet and the next launch is
    // signed in from it. Declined, the user is signed in for the run all the same (the account's
    // notes come down).
    void kwalletWithoutAWallet_data()
    {
        QTest::addColumn<bool>("make");
        QTest::addColumn<QString>("account");
        QTest::newRow("wallet made") << true << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000033");
        QTest::newRow("declined") << false << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000034");
    }

    void kwalletWithoutAWallet()
    {
        QFETCH(bool, make);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("kwallet@example.com"));
        putNote(m_notes, account, QStringLiteral("synced on a new KDE account"));
        Copy copy;
        QVERIFY2(copy.session.startBus(), qPrintable(copy.session.error()));
        KWallet kwallet;
        QVERIFY2(kwallet.start(copy.session), qPrintable(kwallet.error));
        quint64 gate = 0;
        launchAndSignIn(copy, account, &gate);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(kwallet.answerNewWallet(make ? std::optional(QStringLiteral("walletpw")) : std::nullopt),
                 "KWallet's new-wallet windows were not there");
        QTRY_VERIFY2_WITH_TIMEOUT(copy.notesFileHolds(account, "synced on a new KDE account"),
                                  qPrintable(copy.logText()), 30000);
        QVERIFY2(!copy.logText().contains(u"sign_in_failed"), qPrintable(copy.logText()));
        if (!make) {
            QCOMPARE(copy.process.state(), QProcess::Running);
            copy.stop();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(copy.storedSession().contains(account.toUtf8()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
        relaunchIsSignedIn(copy);
    }

    // A provider that keeps the collection locked for each program until it asks to unlock it:
    // KWallet opens at once, KeePassXC asks its user (here the prompt completes as if accepted).
    // The sign-in is stored, and the next launch, locked again, is signed in. Declined, the sign-in
    // says the keyring is locked, and the program asks no more than once per launch and once for
    // the sign-in.
    void lockedUntilAskedToUnlock_data()
    {
        QTest::addColumn<FakeSecretService::Prompts>("unlock");
        QTest::addColumn<QString>("account");
        QTest::newRow("opens at once") << FakeSecretService::Prompts::none
                                       << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000014");
        QTest::newRow("prompt accepted") << FakeSecretService::Prompts::complete
                                         << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000015");
        QTest::newRow("prompt declined") << FakeSecretService::Prompts::dismiss
                                         << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000016");
    }

    void lockedUntilAskedToUnlock()
    {
        QFETCH(FakeSecretService::Prompts, unlock);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("unlock@example.com"));
        ProviderCopy copy;
        QVERIFY2(copy.startProvider(), qPrintable(copy.error));
        FakeSecretService &provider = *copy.provider;
        provider.setLocked(true, false);
        provider.setUnlockPrompts(unlock);
        quint64 gate = 0;
        launchAndSignIn(copy, account, &gate);
        if (QTest::currentTestFailed())
            return;
        const QString session = QStringLiteral("com.corvane.account.plumetta");
        if (unlock == FakeSecretService::Prompts::dismiss) {
            QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"sign_in_failed error=" + kDeclinedSentence), 30000);
            QTest::qWait(2000);
            QCOMPARE(copy.window(), gate);
            QVERIFY(provider.item(session, QStringLiteral("corvane_session")).isEmpty());
            QVERIFY(provider.calls(QStringLiteral("Unlock")) <= 2);
            QCOMPARE(provider.itemCount(), 0);
            copy.stop();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!provider.item(session, QStringLiteral("corvane_session")).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
        QVERIFY(!copy.logText().contains(u"sign_in_failed"));
        copy.stop();
        provider.setLocked(true, false);
        const int unlocks = provider.calls(QStringLiteral("Unlock"));
        relaunchIsSignedIn(copy, true);
        QCOMPARE(provider.calls(QStringLiteral("Unlock")), unlocks + 1);
    }

    // A provider that keeps the program's items locked until it asks, its request read by the user
    // for longer than a keyring call's bound before it is allowed: the launch is asked once, the
    // sign-in step closes once and for good, and the launch's pull runs.
    void accessAllowedAfterTheBoundSignsInOnce()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000029");
        m_auth.setAccount(account, QStringLiteral("allowlate@example.com"));
        ProviderCopy copy;
        QVERIFY2(copy.startProvider(), qPrintable(copy.error));
        FakeSecretService &provider = *copy.provider;
        provider.setPrompts(FakeSecretService::Prompts::complete);
        quint64 gate = 0;
        launchAndSignIn(copy, account, &gate);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != gate, 30000);
        copy.stop();

        provider.setLocked(true, false);
        provider.setUnlockPrompts(FakeSecretService::Prompts::silent);
        const int prompts = provider.calls(QStringLiteral("Prompt"));
        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        StepWatch step(copy);
        for (const QDeadlineTimer asked(30000);
             !asked.hasExpired() && provider.calls(QStringLiteral("Prompt")) == prompts; QTest::qWait(100))
            step.look();
        QCOMPARE(provider.calls(QStringLiteral("Prompt")), prompts + 1);
        for (const QDeadlineTimer reading(4500); !reading.hasExpired(); QTest::qWait(100))
            step.look();
        provider.answerWaitingPrompts(true);
        for (const QDeadlineTimer allowed(5000);
             !allowed.hasExpired() && m_notes.requests(StandInNotesService::Endpoint::List).size() == lists;
             QTest::qWait(100))
            step.look();
        QVERIFY2(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, "not signed in within 5 s");
        for (const QDeadlineTimer after(8000); !after.hasExpired(); QTest::qWait(100))
            step.look();
        QCOMPARE(step.openings, 1);
        QVERIFY(!step.open);
        QCOMPARE(provider.calls(QStringLiteral("Prompt")), prompts + 1);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // KeePassXC itself as the keyring: it answers every change with a prompt that completes at
    // once. The sign-in is stored there, and the next launch is signed in from it.
    void keepassxcKeepsTheSignIn()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000021");
        m_auth.setAccount(account, QStringLiteral("keepassxc@example.com"));
        Copy copy;
        KeePassXC keepassxc;
        signInOnKeePassXC(copy, keepassxc, account);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(copy.storedSession().contains(account.toUtf8()), 30000);
        QVERIFY(!copy.logText().contains(u"sign_in_failed"));
        relaunchIsSignedIn(copy);
    }

    // KeePassXC as it comes: it asks its user before the program reads its items in a new run. The
    // program asks for access; allowed in KeePassXC's access request, the launch goes on signed in
    // (its pull runs, the sign-in step closes). Denied, the sign-in step stays, and the request
    // does not come back.
    void keepassxcAsksForAccess_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("account");
        QTest::newRow("allowed") << true << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000022");
        QTest::newRow("denied") << false << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000023");
    }

    void keepassxcAsksForAccess()
    {
        QFETCH(bool, allow);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("keepassxc-confirm@example.com"));
        Copy copy;
        KeePassXC keepassxc;
        // Items the program made in this run are its own: no request.
        signInOnKeePassXC(copy, keepassxc, account, true);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!copy.logText().contains(u"sign_in_failed"));
        copy.stop();

        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        QVERIFY(copy.launch(services()));
        const QString title = QStringLiteral("KeePassXC -  Access Request");
        quint64 request = 0;
        QTRY_VERIFY_WITH_TIMEOUT((request = X11Input::findWindow(keepassxc.process.processId(), title)) != 0, 30000);
        // Keys reach it once it has drawn.
        QTest::qWait(1500);
        QVERIFY(X11Input::focus(request));
        QVERIFY(X11Input::pressKey(allow ? "Return" : "Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(X11Input::findWindow(keepassxc.process.processId(), title), quint64(0), 10000);
        if (allow) {
            QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, 10000);
            QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).constLast().status, 200);
            QTRY_COMPARE_WITH_TIMEOUT(copy.gateWindow(), quint64(0), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
            QTest::qWait(3000);
            QCOMPARE(X11Input::findWindow(keepassxc.process.processId(), title), quint64(0));
            QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).size(), lists);
            QVERIFY(copy.window() != 0);
        }
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // KeePassXC as it comes, its database locked when the program starts: the program's read makes
    // KeePassXC show its unlock window, which its user answers a while later. Then the program asks
    // for access once, and once allowed (at once, or after the user has read the request a few
    // seconds) it goes on signed in within a few seconds (its pull runs, the sign-in step closes
    // once and for good), asking nothing more.
    void keepassxcUnlockedLateAsksOnce_data()
    {
        QTest::addColumn<int>("unlockAfterMs");
        QTest::addColumn<int>("allowAfterMs"); // from the access request's showing to the answer
        QTest::addColumn<QString>("account");
        QTest::newRow("unlocked within the bus's call timeout")
            << 10000 << 1500 << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000024");
        // The program's read that made KeePassXC show its window has timed out on the bus by then.
        QTest::newRow("unlocked after it")
            << 35000 << 1500 << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000025");
        QTest::newRow("unlocked at 42 s") << 42000 << 1500 << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000026");
        // The request outlasts the keyring's 2 s bound on a call: the read waiting on it is
        // answered "locked" meanwhile.
        QTest::newRow("unlocked at 42 s, allowed after 4.5 s")
            << 42000 << 4500 << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000027");
    }

    void keepassxcUnlockedLateAsksOnce()
    {
        QFETCH(int, unlockAfterMs);
        QFETCH(int, allowAfterMs);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("keepassxc-late@example.com"));
        Copy copy;
        KeePassXC keepassxc;
        signInOnKeePassXC(copy, keepassxc, account, true);
        if (QTest::currentTestFailed())
            return;
        copy.stop();

        QVERIFY2(keepassxc.setLocked(copy.session, true), qPrintable(keepassxc.error));
        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        StepWatch step(copy);
        const QString title = QStringLiteral("KeePassXC -  Access Request");
        // Every access request that shows, and every time the sign-in step opens, from now on.
        int requests = 0;
        quint64 shown = 0;
        const auto watch = [&] {
            const quint64 request = X11Input::findWindow(keepassxc.process.processId(), title);
            if (request && request != shown)
                ++requests;
            shown = request;
            step.look();
        };
        quint64 unlockWindow = 0;
        for (const QDeadlineTimer locked(unlockAfterMs); !locked.hasExpired(); QTest::qWait(100)) {
            watch();
            if (!unlockWindow)
                unlockWindow = X11Input::findWindow(keepassxc.process.processId(),
                                                    QStringLiteral("Unlock Database - KeePassXC"));
        }
        QCOMPARE(requests, 0);
        QVERIFY2(unlockWindow, "KeePassXC showed no unlock window");
        QVERIFY(X11Input::focus(unlockWindow));
        QVERIFY(X11Input::typeText(QStringLiteral("secret")) && X11Input::pressKey("Return"));
        for (const QDeadlineTimer deadline(20000); !deadline.hasExpired() && !shown; QTest::qWait(100))
            watch();
        QVERIFY2(shown, "no access request came after the unlock");
        // Read by the user (keys reach it once it has drawn).
        for (const QDeadlineTimer reading(allowAfterMs); !reading.hasExpired(); QTest::qWait(100))
            watch();
        QVERIFY(X11Input::focus(shown));
        QVERIFY(X11Input::pressKey("Return"));
        QElapsedTimer allowed;
        allowed.start();
        for (; !allowed.hasExpired(5000) && m_notes.requests(StandInNotesService::Endpoint::List).size() == lists;
             QTest::qWait(100))
            watch();
        QVERIFY2(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, "not signed in within 5 s");
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).constLast().status, 200);
        for (const QDeadlineTimer after(8000); !after.hasExpired(); QTest::qWait(100))
            watch();
        QCOMPARE(requests, 1);
        QCOMPARE(step.openings, 1);
        QVERIFY(!step.open);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // A signed-out first launch on a provider that confirms each new item: the first-run window
    // comes, and the launch's items are asked for after it. Declined, the person is asked once
    // and not again in that launch; accepted, the items are kept (each made with one call), and
    // the next launch makes none.
    void launchConfirmsItsItemsOnce_data()
    {
        QTest::addColumn<FakeSecretService::Prompts>("prompts");
        QTest::newRow("declined") << FakeSecretService::Prompts::dismiss;
        QTest::newRow("accepted") << FakeSecretService::Prompts::complete;
    }

    void launchConfirmsItsItemsOnce()
    {
        QFETCH(FakeSecretService::Prompts, prompts);
        ProviderCopy copy;
        QVERIFY2(copy.startProvider(), qPrintable(copy.error));
        FakeSecretService &provider = *copy.provider;
        provider.setPrompts(prompts);
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(provider.calls(QStringLiteral("CreateItem")) > 0, 30000);
        QTest::qWait(2000);
        if (prompts == FakeSecretService::Prompts::dismiss) {
            QCOMPARE(provider.calls(QStringLiteral("CreateItem")), 1);
            QCOMPARE(provider.calls(QStringLiteral("Prompt")), 1);
            QCOMPARE(copy.process.state(), QProcess::Running);
            copy.stop();
            return;
        }
        const int made = provider.calls(QStringLiteral("CreateItem"));
        QCOMPARE(provider.calls(QStringLiteral("Prompt")), made);
        // The launch's one read found the keyring empty: each new item is made with one call, and
        // none is searched for again.
        QVERIFY2(provider.searches().size() == 1, qPrintable(provider.searches().join(u'\n')));
        copy.stop();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        QTest::qWait(2000);
        QCOMPARE(provider.calls(QStringLiteral("CreateItem")), made);
        copy.stop();
    }

    // A signed-out launch on a locked or missing collection asks for each item once, however many
    // readers look at it (an item the launch also tries to write is searched once more for it).
    void unreadableCollectionIsReadOncePerItem_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::newRow("locked") << false;
        QTest::newRow("no collection") << true;
    }

    void unreadableCollectionIsReadOncePerItem()
    {
        QFETCH(bool, missing);
        ProviderCopy copy;
        QVERIFY2(copy.startProvider(), qPrintable(copy.error));
        FakeSecretService &provider = *copy.provider;
        if (missing)
            provider.setCollectionMissing(true);
        else
            provider.setLocked(true);
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        QTest::qWait(3000);
        QCOMPARE(provider.collectionsAsked(), QStringList());
        const QStringList searches = provider.searches();
        QVERIFY(!searches.isEmpty());
        for (const QString &item : searches)
            QVERIFY2(searches.count(item) <= 2,
                     qPrintable(QString::number(searches.size()) + u'\n' + searches.join(u'\n')));
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // Signed in before, the login keyring locked when the program starts: the program asks to
    // unlock it, and the sign-in step says the keyring is locked meanwhile. The user unlocks it a
    // while later: the stored session is read, the sign-in step closes by itself and the launch's
    // pull runs, without a relaunch.
    void lockedAtLaunchUnlockedLater()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000008");
        m_auth.setAccount(account, QStringLiteral("unlocklater@example.com"));
        putNote(m_notes, account, QStringLiteral("read once unlocked"));
        Copy copy;
        signInToItsKeyring(copy, account);
        if (QTest::currentTestFailed())
            return;
        copy.stop();
        QFile::remove(copy.folder("XDG_DATA_HOME") + QStringLiteral("/Plumetta/Accounts/") + account
                      + QStringLiteral("/plumets.json"));

        QVERIFY2(copy.session.lockDefaultCollection(), qPrintable(copy.session.error()));
        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        QTest::qWait(1000);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).size(), lists);
        QVERIFY(answerUnlockWindow(copy.session, QStringLiteral("throwaway")));
        QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, 10000);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).constLast().status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(copy.gateWindow(), quint64(0), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.notesFileHolds(account, "read once unlocked"), 10000);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // Signed in before, the keyring hangs as the program starts (its daemon stopped) and answers
    // again a while later: the stored session is read then by itself, the sign-in step closes and
    // the launch's pull runs, without a relaunch.
    void keyringThatHangsAtLaunchIsReadOnceItAnswers_data()
    {
        QTest::addColumn<int>("hangsMs");
        QTest::addColumn<QString>("account");
        QTest::newRow("a few seconds") << 6000 << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000009");
        QTest::newRow("20 s") << 20000 << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000010");
    }

    void keyringThatHangsAtLaunchIsReadOnceItAnswers()
    {
        QFETCH(int, hangsMs);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("hangs@example.com"));
        Copy copy;
        signInToItsKeyring(copy, account);
        if (QTest::currentTestFailed())
            return;
        copy.stop();

        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        QVERIFY2(copy.session.pauseKeyring(true), qPrintable(copy.session.error()));
        const auto resume = qScopeGuard([&] { copy.session.pauseKeyring(false); });
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        // Past the store's bound and a few of the program's own tries.
        QTest::qWait(hangsMs);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).size(), lists);
        QVERIFY(copy.window() != 0);
        QVERIFY2(copy.session.pauseKeyring(false), qPrintable(copy.session.error()));
        // Within the longest wait between the program's tries, and the pull's own time.
        QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, 30000);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).constLast().status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(copy.gateWindow(), quint64(0), 10000);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // Signed in before, the keyring stops (its daemon stopped) as the program starts and answers
    // again only a minute later: the program's event loop never stands still on it meanwhile. Its
    // window answers the window manager's ping all along, each time well within the 2 s a wait on
    // the keyring takes (a loaded machine may hold it a second), and the session is read once the
    // keyring answers.
    void stoppedKeyringLeavesTheWindowAnswering()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000035");
        m_auth.setAccount(account, QStringLiteral("stopped@example.com"));
        Copy copy;
        signInToItsKeyring(copy, account);
        if (QTest::currentTestFailed())
            return;
        copy.stop();

        QVERIFY2(copy.session.pauseKeyring(true), qPrintable(copy.session.error()));
        const auto resume = qScopeGuard([&] { copy.session.pauseKeyring(false); });
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        X11Input::WindowPing ping(copy.window());
        qint64 longest = 0;
        int pings = 0;
        for (const QDeadlineTimer stopped(60000); !stopped.hasExpired(); ++pings) {
            const qint64 answered
                = ping.roundTrip(5000, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
            QVERIFY2(answered >= 0, "the window answered no ping within 5 s");
            longest = std::max(longest, answered);
            QTest::qWait(50);
        }
        qInfo("%d pings while the keyring was stopped; the longest answer took %lld ms", pings, longest);
        QVERIFY2(longest < 1500, qPrintable(QStringLiteral("a ping waited %1 ms").arg(longest)));
        QVERIFY2(copy.session.pauseKeyring(false), qPrintable(copy.session.error()));
        QTRY_COMPARE_WITH_TIMEOUT(copy.gateWindow(), quint64(0), 40000);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // Signed in and running on the welcome step, the keyring stops (its daemon stopped): the
    // welcome's "Continue" sends both consents with the session in force, as the program holds it,
    // and the window answers the window manager's ping all along.
    void stoppedKeyringLeavesTheWelcomeAnswering()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000036");
        m_auth.setAccount(account, QStringLiteral("welcome-stopped@example.com"));
        const qsizetype lookups = m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size();
        Copy copy;
        QVERIFY2(copy.startSession(), qPrintable(copy.session.error()));
        QVERIFY(copy.launch(services()));
        quint64 gate = 0;
        signInFromGate(copy, &gate);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(copy.hasStoredSession(), 30000);
        // The welcome step shows: its list lookup went out with the new session.
        QTRY_COMPARE_WITH_TIMEOUT(m_marketing.requests(StandInMarketingService::Endpoint::Lookup).size(), lookups + 1,
                                  30000);
        QCOMPARE(copy.window(), gate);

        QVERIFY2(copy.session.pauseKeyring(true), qPrintable(copy.session.error()));
        const auto resume = qScopeGuard([&] { copy.session.pauseKeyring(false); });
        const auto consents = [&] {
            qsizetype found = 0;
            for (const auto &r : m_identity.requests(StandInIdentityService::Endpoint::Consents)) {
                const auto session = m_identity.session(r.bearer);
                found += session && session->accountId == account ? 1 : 0;
            }
            return found;
        };
        X11Input::WindowPing ping(gate);
        qint64 longest = 0;
        // A key press lost to other tests' input on the shared display is made again.
        for (int attempt = 0; attempt < 3 && consents() == 0; ++attempt) {
            QVERIFY(X11Input::focus(gate));
            QTest::qWait(300);
            QVERIFY(X11Input::pressKey("Return"));
            for (const QDeadlineTimer pinged(10000); !pinged.hasExpired() && consents() < 2;) {
                const qint64 answered
                    = ping.roundTrip(5000, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
                QVERIFY2(answered >= 0, "the window answered no ping within 5 s");
                longest = std::max(longest, answered);
                QTest::qWait(50);
            }
        }
        QCOMPARE(consents(), 2);
        qInfo("the longest answer to a ping while the keyring was stopped took %lld ms", longest);
        QVERIFY2(longest < 1500, qPrintable(QStringLiteral("a ping waited %1 ms").arg(longest)));
        QVERIFY2(copy.session.pauseKeyring(false), qPrintable(copy.session.error()));
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // The service ends the session while it is in force (the launch sync's token is refused and
    // so is its refresh): the first-run window opens on its sign-in step, as at a launch without
    // a session.
    void refusedRefreshOpensTheSignInStep()
    {
        const QString account = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000005");
        m_auth.setAccount(account, QStringLiteral("refused@example.com"));
        const qsizetype tokensBefore = m_issuedTokens.size();
        Copy copy;
        signInToItsKeyring(copy, account);
        if (QTest::currentTestFailed())
            return;
        copy.stop();
        QCOMPARE(m_issuedTokens.size(), tokensBefore + 1);

        // Started again, signed in: no window opens at launch. Then the service refuses it all.
        m_notes.revokeToken(m_issuedTokens.constLast());
        m_identity.injectFault(StandInIdentityService::Endpoint::Refresh,
                               StandInIdentityService::Fault::withStatus(400, R"({"error":"invalid_grant"})"), 5);
        const qsizetype probes = m_identity.requests(StandInIdentityService::Endpoint::Whoami).size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(!copy.hasStoredSession(), 30000);
        // The sign-in step shows and probes the identity host.
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Whoami).size() > probes, 30000);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
        m_identity.clearFaults();
    }

    // Signed in and running, the login keyring locked (or its daemon restarted, or ended and
    // KeePassXC taking its place on the bus), then the session refreshed (the notes service
    // refused the token, so the panel's pull recovers it): the program stays signed in on the new
    // session, writes it as soon as the keyring takes it (made in KeePassXC, which never held it),
    // and the next launch is signed in.
    void keyringChangeDuringRefreshKeepsTheSignIn_data()
    {
        QTest::addColumn<KeyringChange>("change");
        QTest::addColumn<QString>("account");
        QTest::newRow("locked, then unlocked")
            << KeyringChange::locked << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000006");
        QTest::newRow("daemon restarted")
            << KeyringChange::restarted << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000007");
        QTest::newRow("replaced by KeePassXC")
            << KeyringChange::replacedByKeePassXC << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000038");
    }

    void keyringChangeDuringRefreshKeepsTheSignIn()
    {
        QFETCH(KeyringChange, change);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("lockrefresh@example.com"));
        Copy copy;
        signInToItsKeyring(copy, account);
        if (QTest::currentTestFailed())
            return;
        const QString spent = m_issuedTokens.constLast();
        const qsizetype issued = m_issuedTokens.size();

        KeePassXC keepassxc;
        switch (change) {
        case KeyringChange::locked:
            QVERIFY2(copy.session.lockDefaultCollection(), qPrintable(copy.session.error()));
            break;
        case KeyringChange::restarted:
            QVERIFY2(copy.session.startKeyring(PrivateSession::Keyring::unlocked), qPrintable(copy.session.error()));
            break;
        case KeyringChange::replacedByKeePassXC:
            copy.session.stopKeyring();
            QVERIFY2(keepassxc.start(copy.session), qPrintable(keepassxc.error));
            break;
        }
        m_notes.revokeToken(spent);
        QVERIFY(copy.reopen(services()));
        QTRY_COMPARE_WITH_TIMEOUT(m_issuedTokens.size(), issued + 1, 30000);
        const QString fresh = m_issuedTokens.constLast();
        // The pull goes through on the new session: still signed in.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(m_notes.requests().cbegin(), m_notes.requests().cend(),
                        [&](const auto &r) { return r.bearerToken() == fresh && r.status == 200; }),
            30000);
        QCOMPARE(copy.process.state(), QProcess::Running);

        // Unlocked (the program asked, and the user answers the keyring's window), the keyring
        // gets the new session without anything else happening.
        if (change == KeyringChange::locked)
            QVERIFY(answerUnlockWindow(copy.session, QStringLiteral("throwaway")));
        QTRY_VERIFY_WITH_TIMEOUT(copy.storedSession().contains(fresh.toUtf8()), 30000);
        copy.stop();

        // The next launch is signed in on it: no first-run window, and its pull is accepted.
        const qsizetype requests = m_notes.requests().size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(m_notes.requests().cbegin() + requests, m_notes.requests().cend(),
                        [&](const auto &r) { return r.bearerToken() == fresh && r.status == 200; }),
            30000);
        QTest::qWait(1000);
        QCOMPARE(copy.window(), quint64(0));
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }

    // The keyring starts a while after the program, as autostart's order can give at login: the
    // first-run window opens on its sign-in step meanwhile, and once the keyring is there the
    // stored session goes on by itself (the launch's pull runs, the step closes), without a
    // relaunch or a second sign-in.
    void keyringStartedAfterTheProgram_data()
    {
        QTest::addColumn<bool>("keepassxc");
        QTest::addColumn<QString>("account");
        QTest::newRow("gnome-keyring") << false << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000039");
        QTest::newRow("KeePassXC") << true << QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-7d0000000037");
    }

    void keyringStartedAfterTheProgram()
    {
        QFETCH(bool, keepassxc);
        QFETCH(QString, account);
        m_auth.setAccount(account, QStringLiteral("startedlater@example.com"));
        Copy copy;
        KeePassXC keepass;
        if (keepassxc) {
            signInOnKeePassXC(copy, keepass, account);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY_WITH_TIMEOUT(copy.storedSession().contains(account.toUtf8()), 30000);
            copy.stop();
            keepass.stop();
        } else {
            signInToItsKeyring(copy, account);
            if (QTest::currentTestFailed())
                return;
            copy.stop();
            copy.session.stopKeyring();
        }

        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        const qsizetype signIns = m_auth.authorizations().size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(copy.window() != 0, 30000);
        QTest::qWait(20000);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).size(), lists);
        QVERIFY(copy.window() != 0);
        // KeePassXC comes back with its database unlocked from the command line, or locked in its
        // unlock window (when it reopens its last database first), where its user unlocks it.
        if (keepassxc) {
            QVERIFY2(keepass.start(copy.session), qPrintable(keepass.error));
            quint64 unlock = 0;
            (void)QTest::qWaitFor(
                [&] {
                    unlock = X11Input::findWindow(keepass.process.processId(),
                                                  QStringLiteral("Unlock Database - KeePassXC"));
                    return unlock != 0;
                },
                5000);
            if (unlock) {
                QTest::qWait(1000); // keys reach it once it has drawn
                QVERIFY(X11Input::focus(unlock));
                QVERIFY(X11Input::typeText(QStringLiteral("secret")) && X11Input::pressKey("Return"));
            }
        } else
            QVERIFY2(copy.session.startKeyring(PrivateSession::Keyring::unlocked), qPrintable(copy.session.error()));
        QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, 30000);
        QCOMPARE(m_notes.requests(StandInNotesService::Endpoint::List).constLast().status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(copy.gateWindow(), quint64(0), 10000);
        QCOMPARE(m_auth.authorizations().size(), signIns);
        QCOMPARE(copy.process.state(), QProcess::Running);
        copy.stop();
    }
};

QTEST_GUILESS_MAIN(TestSignInKeyrings)
#include "tst_signinkeyrings.moc"
