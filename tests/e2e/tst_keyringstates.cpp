#include "support/FakeSecretService.h"
#include "support/PrivateSession.h"
#include "support/TrayIconProbe.h"

#include <QtTest>

// Starts the real program as a desktop would, in each state its keyring can be in just after
// login: no session bus, a bus without a Secret Service, a keyring never set up, a locked login
// collection, an unlocked one. Where the keyring would ask the user (unlock, make a keyring), its
// prompter shows a dialog that nobody answers. Each copy has its own home, XDG folders, runtime
// folder (so its own single-instance channel) and bus, and runs on the X display with a tray host
// that scripts/test provides.
namespace {

enum class State {
    noBus,
    busWithoutSecretService,
    noDefaultCollection,
    lockedSinceStart,
    lockedWhileRunning,
    unlocked,
};

QString describe(QProcess &process)
{
    return QStringLiteral("state %1, exit status %2, exit code %3, error %4")
        .arg(int(process.state()))
        .arg(int(process.exitStatus()))
        .arg(process.exitCode())
        .arg(process.errorString());
}

} // namespace

Q_DECLARE_METATYPE(State)

#define REQUIRE(step) QVERIFY2((step), qPrintable(session.error()))

class TestKeyringStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display with a tray that scripts/test provides");
        QVERIFY2(QFileInfo(QStringLiteral(PLUMETTA_BINARY)).isExecutable(), PLUMETTA_BINARY);
    }

    void showsTrayIconAndHandsOver_data()
    {
        QTest::addColumn<State>("state");
        QTest::newRow("no session bus") << State::noBus;
        QTest::newRow("bus without a Secret Service") << State::busWithoutSecretService;
        QTest::newRow("keyring never set up") << State::noDefaultCollection;
        QTest::newRow("login collection never unlocked") << State::lockedSinceStart;
        QTest::newRow("login collection locked while running") << State::lockedWhileRunning;
        QTest::newRow("unlocked login collection") << State::unlocked;
    }

    void showsTrayIconAndHandsOver()
    {
        QFETCH(State, state);
        PrivateSession session;
        if (state != State::noBus)
            REQUIRE(session.startBus());
        switch (state) {
        case State::noBus:
        case State::busWithoutSecretService: break;
        case State::noDefaultCollection:
            REQUIRE(session.startKeyring(PrivateSession::Keyring::noDefaultCollection));
            break;
        case State::lockedSinceStart: REQUIRE(session.startKeyring(PrivateSession::Keyring::lockedSinceStart)); break;
        case State::lockedWhileRunning:
            REQUIRE(session.startKeyring(PrivateSession::Keyring::unlocked));
            REQUIRE(session.lockDefaultCollection());
            break;
        case State::unlocked: REQUIRE(session.startKeyring(PrivateSession::Keyring::unlocked)); break;
        }

        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess primary;
        primary.setProcessEnvironment(env);
        primary.setProcessChannelMode(QProcess::ForwardedChannels);
        primary.start(QStringLiteral(PLUMETTA_BINARY), {});
        QVERIFY2(primary.waitForStarted(20000), qPrintable(describe(primary)));
        const auto stop = qScopeGuard([&] {
            primary.terminate();
            if (!primary.waitForFinished(20000)) {
                primary.kill();
                primary.waitForFinished(5000);
            }
        });
        const qint64 pid = primary.processId();

        // A copy that hangs at start-up never shows its icon. (QTRY would wait three times as long
        // before failing, and six rows must fit the test's time.)
        for (const QDeadlineTimer deadline(30000);
             !TrayIconProbe::shown(pid) && primary.state() == QProcess::Running && !deadline.hasExpired();)
            QTest::qWait(100);
        QVERIFY2(primary.state() == QProcess::Running, qPrintable(describe(primary)));
        QVERIFY2(TrayIconProbe::shown(pid), "no tray icon appeared");

        // The running copy answers: a second start hands over and ends.
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(PLUMETTA_BINARY), {});
        QVERIFY2(second.waitForFinished(60000), qPrintable(describe(second)));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(primary.state(), QProcess::Running);
    }

    // A Secret Service that answers the launch's reads in forms the interface never has: the
    // program runs on, makes and replaces no item, and ends cleanly when asked to; so does its
    // second start.
    void malformedAnswersAtLaunch_data()
    {
        using Malformed = FakeSecretService::Malformed;
        QTest::addColumn<QList<Malformed>>("malformed");
        // Whether the provider can still tell an item absent: one the launch finds so may be made.
        QTest::addColumn<bool>("tellsAbsence");
        QTest::newRow("attributes as a structure") << QList{Malformed::attributesAsStruct} << true;
        QTest::newRow("attributes as a{sv}") << QList{Malformed::attributesAsVariantMap} << true;
        QTest::newRow("search as (as,i)") << QList{Malformed::searchAsStruct} << false;
        QTest::newRow("search as (as,i), attributes as a structure")
            << QList{Malformed::searchAsStruct, Malformed::attributesAsStruct} << false;
        QTest::newRow("secrets as a structure") << QList{Malformed::secretsAsStruct} << true;
        QTest::newRow("alias as text") << QList{Malformed::aliasAsText} << false;
    }

    void malformedAnswersAtLaunch()
    {
        QFETCH(QList<FakeSecretService::Malformed>, malformed);
        QFETCH(bool, tellsAbsence);
        PrivateSession session;
        REQUIRE(session.startBus());
        FakeSecretService provider(session.busAddress());
        QVERIFY(provider.start());
        // As a launch of a program that ran before left them.
        const QString device = QStringLiteral("com.corvane.Plumetta|deviceId");
        const QString install = QStringLiteral("com.corvane.account.plumetta|corvane_install_id");
        provider.putItem(device.section(u'|', 0, 0), device.section(u'|', 1), "device-before");
        provider.putItem(install.section(u'|', 0, 0), install.section(u'|', 1), "install-before");
        for (const FakeSecretService::Malformed form : malformed)
            provider.setMalformed(form);
        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // The exit code tells a clean end from a crash here; what the sanitizer finds left at the
        // end (the error reports' pending send among it) is not what this test is about.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        for (int start = 0; start < 2; ++start) {
            QProcess copy;
            copy.setProcessEnvironment(env);
            copy.setProcessChannelMode(QProcess::ForwardedChannels);
            copy.start(QStringLiteral(PLUMETTA_BINARY), {});
            QVERIFY2(copy.waitForStarted(20000), qPrintable(describe(copy)));
            for (const QDeadlineTimer deadline(30000); !TrayIconProbe::shown(copy.processId())
                 && copy.state() == QProcess::Running && !deadline.hasExpired();)
                QTest::qWait(100);
            QVERIFY2(TrayIconProbe::shown(copy.processId()), qPrintable(describe(copy)));
            // The launch's reads, its writes and a few of its tries again.
            QTest::qWait(4000);
            QVERIFY2(copy.state() == QProcess::Running, qPrintable(describe(copy)));
            copy.terminate();
            QVERIFY2(copy.waitForFinished(20000), qPrintable(describe(copy)));
            QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
            QCOMPARE(copy.exitCode(), 0);
            const QStringList created = provider.created();
            QVERIFY2(tellsAbsence ? !created.contains(device) && !created.contains(install) : created.isEmpty(),
                     qPrintable(created.join(u' ')));
            // What was there is left as it was (an item the launch made itself may change).
            QCOMPARE(provider.item(device.section(u'|', 0, 0), device.section(u'|', 1)), QByteArray("device-before"));
            QCOMPARE(provider.item(install.section(u'|', 0, 0), install.section(u'|', 1)),
                     QByteArray("install-before"));
            if (!tellsAbsence)
                QCOMPARE(provider.calls(QStringLiteral("SetSecret")), 0);
            QCOMPARE(provider.calls(QStringLiteral("Delete")), 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestKeyringStates)
#include "tst_keyringstates.moc"
