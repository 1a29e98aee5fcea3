#include "platform/PlatformLog.h"
#include "platform/SecretServiceStore.h"
#include "platform/linux/SecretServiceBackend.h"
#include "platform/linux/SecretServiceCipher.h"
#include "support/CapturedPlatformLog.h"
#include "support/PrivateSession.h"

#include <QtTest>

#include <atomic>
#include <thread>

// Runs against real gnome-keyring daemons on a session bus of this test's own, in the states a
// desktop can be in. The bus is this process's session bus from the start, before anything
// connects to another.
namespace {

using namespace std::chrono_literals;

const QString kAccount = QStringLiteral("deviceId");
// Where the bound is not what a test checks: a busy test machine answers slowly. A call that asks
// for a prompt would still hang until it and fail.
constexpr auto kPatient = 30s;

QString uniqueService()
{
    return QStringLiteral("com.corvane.Plumetta.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

const QString kSchema = QStringLiteral("com.corvane.Plumetta.GenericPassword");

// The desktop's own command-line client, on this test's bus: its output, nothing when it failed.
std::optional<QString> secretTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    if (!tool.waitForStarted(10000))
        return std::nullopt;
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

#define REQUIRE(step) QVERIFY2((step), qPrintable(m_session->error()))

class TestSecretService : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateSession> m_session;

private Q_SLOTS:
    void initTestCase()
    {
        m_session = std::make_unique<PrivateSession>();
        REQUIRE(m_session->startBus());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_session->busAddress().toUtf8());
        PlatformLog::setHook(&captureLine);
    }

    void cleanupTestCase()
    {
        PlatformLog::setHook(nullptr);
        m_session.reset();
    }

    void init() { takeLines(); }

    void roundTripThroughTwoStores()
    {
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        SecretServiceStore first(kPatient);
        SecretServiceStore second(kPatient);
        QVERIFY(!first.usingMemoryFallback());

        const QString service = uniqueService();
        const QString account = kAccount;
        QByteArray out;
        QCOMPARE(first.copy(service, account, &out), SecretStatus::itemNotFound);
        QCOMPARE(first.update(service, account, "x"), SecretStatus::itemNotFound);
        QCOMPARE(first.remove(service, account), SecretStatus::itemNotFound);
        QCOMPARE(first.add(service, account, QByteArray("\x00\x01secret", 8)), SecretStatus::success);
        QCOMPARE(first.add(service, account, "again"), SecretStatus::duplicateItem);
        QCOMPARE(second.copy(service, account, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("\x00\x01secret", 8));
        QCOMPARE(second.update(service, account, "new"), SecretStatus::success);
        QCOMPARE(first.copy(service, account, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("new"));
        QCOMPARE(first.remove(service, account), SecretStatus::success);
        QCOMPARE(second.copy(service, account, &out), SecretStatus::itemNotFound);
        QCOMPARE(first.add(service, QStringLiteral("a"), "1"), SecretStatus::success);
        QCOMPARE(first.add(service, QStringLiteral("b"), "2"), SecretStatus::success);
        QCOMPARE(first.removeAll(service), SecretStatus::success);
        QCOMPARE(second.copy(service, QStringLiteral("b"), &out), SecretStatus::itemNotFound);
        QVERIFY(takeLines().isEmpty());
    }

    // Items keep the form the program has always stored: service and account beside the schema
    // name, labelled "account (service)". One stored that way is found, changed and removed; an
    // item of another program with the same service and account is left alone.
    void storedItemsKeepTheirForm()
    {
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        const QString service = uniqueService();
        const QString earlier = QStringLiteral("earlier");
        const QString foreign = QStringLiteral("foreign");
        QVERIFY(secretTool({QStringLiteral("store"), QStringLiteral("--label=earlier (") + service + u')',
                            QStringLiteral("service"), service, QStringLiteral("account"), earlier,
                            QStringLiteral("xdg:schema"), kSchema},
                           "stored before"));
        QVERIFY(secretTool({QStringLiteral("store"), QStringLiteral("--label=theirs"), QStringLiteral("service"),
                            service, QStringLiteral("account"), foreign},
                           "theirs"));

        SecretServiceStore store(kPatient);
        QByteArray out;
        QCOMPARE(store.copy(service, earlier, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("stored before"));
        QCOMPARE(store.update(service, earlier, "changed"), SecretStatus::success);
        QCOMPARE(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"),
                             earlier}),
                 std::optional(QStringLiteral("changed")));
        QCOMPARE(store.copy(service, foreign, &out), SecretStatus::itemNotFound);

        QCOMPARE(store.add(service, kAccount, "ours"), SecretStatus::success);
        const QString listed = secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                                           service, QStringLiteral("account"), kAccount})
                                   .value_or(QString());
        QVERIFY2(listed.contains(QStringLiteral("label = ") + kAccount + QStringLiteral(" (") + service + u')'),
                 qPrintable(listed));
        QVERIFY2(listed.contains(QStringLiteral("schema = ") + kSchema), qPrintable(listed));
        QVERIFY2(listed.contains(QStringLiteral("secret = ours")), qPrintable(listed));

        QCOMPARE(store.removeAll(service), SecretStatus::success);
        QCOMPARE(store.copy(service, earlier, &out), SecretStatus::itemNotFound);
        QCOMPARE(secretTool({QStringLiteral("lookup"), QStringLiteral("service"), service, QStringLiteral("account"),
                             foreign}),
                 std::optional(QStringLiteral("theirs")));
    }

    // A locked collection is "could not", never "not found"; the user is asked once to unlock it,
    // and when nobody answers within the limit (short here) the program stops waiting, leaves the
    // window to its user and does not ask again. Nothing in it is replaced or deleted.
    void lockedCollection_data()
    {
        QTest::addColumn<bool>("lockedSinceStart");
        QTest::newRow("locked while running") << false;
        QTest::newRow("never unlocked since start") << true;
    }

    void lockedCollection()
    {
        QFETCH(bool, lockedSinceStart);
        const QString service = uniqueService();
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        {
            SecretServiceStore store(kPatient);
            QCOMPARE(store.add(service, kAccount, "kept"), SecretStatus::success);
        }
        if (lockedSinceStart)
            REQUIRE(m_session->startKeyring(PrivateSession::Keyring::lockedSinceStart));
        else
            REQUIRE(m_session->lockDefaultCollection());

        SecretServiceStore store(kPatient, 1s);
        QByteArray out("untouched");
        QCOMPARE(store.copy(service, kAccount, &out), SecretStatus::interactionNotAllowed);
        QCOMPARE(store.copy(service, QStringLiteral("never-stored"), &out), SecretStatus::interactionNotAllowed);
        QCOMPARE(out, QByteArray("untouched"));
        QCOMPARE(store.add(service, kAccount, "new"), SecretStatus::interactionNotAllowed);
        QCOMPARE(store.add(service, QStringLiteral("other"), "new"), SecretStatus::interactionNotAllowed);
        QCOMPARE(store.update(service, kAccount, "new"), SecretStatus::interactionNotAllowed);
        QCOMPARE(store.remove(service, kAccount), SecretStatus::interactionNotAllowed);
        QCOMPARE(store.removeAll(service), SecretStatus::interactionNotAllowed);
        QVERIFY(!store.usingMemoryFallback());

        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        SecretServiceStore unlocked(kPatient);
        QCOMPARE(unlocked.copy(service, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("kept"));
        QCOMPARE(unlocked.copy(service, QStringLiteral("other"), &out), SecretStatus::itemNotFound);
        QCOMPARE(unlocked.removeAll(service), SecretStatus::success);
    }

    // The daemon restarted while the program runs: the next call opens a new session and goes
    // through, inside the same call. Every session uses the encrypted algorithm.
    void restartedDaemon()
    {
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        const QString service = uniqueService();
        SecretServiceBackend backend;
        QCOMPARE(backend.add(service, kAccount, "before"), SecretStatus::success);
        QCOMPARE(backend.sessionAlgorithm(), QString::fromLatin1(SecretServiceCipher::algorithm));
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        QCOMPARE(backend.update(service, kAccount, "after"), SecretStatus::success);
        QCOMPARE(backend.sessionAlgorithm(), QString::fromLatin1(SecretServiceCipher::algorithm));
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        QByteArray out;
        QCOMPARE(backend.copy(service, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("after"));
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        QCOMPARE(backend.add(service, QStringLiteral("other"), "added"), SecretStatus::success);
        QCOMPARE(backend.removeAll(service), SecretStatus::success);
    }

    // A keyring that was never set up: making the default collection would need a prompt.
    void noDefaultCollection()
    {
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::noDefaultCollection));
        const QString service = uniqueService();
        SecretServiceStore store(kPatient);
        QByteArray out;
        QCOMPARE(store.copy(service, kAccount, &out), SecretStatus::noDefaultKeychain);
        QCOMPARE(store.add(service, kAccount, "x"), SecretStatus::noDefaultKeychain);
        QCOMPARE(store.update(service, kAccount, "x"), SecretStatus::noDefaultKeychain);
        QVERIFY(!store.usingMemoryFallback());
        // Nothing was made behind the user's back.
        QVERIFY(!QFileInfo::exists(m_session->root() + QStringLiteral("/home/xdg_data_home/keyrings/login.keyring")));
    }

    // A daemon that does not answer costs the bound once; once it answers, the next call works.
    void silentDaemon()
    {
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        const QString service = uniqueService();
        QCOMPARE(SecretServiceStore(kPatient).add(service, kAccount, "kept"), SecretStatus::success);
        SecretServiceStore store(1s);
        QVERIFY(!store.usingMemoryFallback());
        // The store's worker is running before the daemon stops, so on a busy machine the call
        // below still reaches the daemon within its bound (and so is logged as unanswered).
        QByteArray out;
        QCOMPARE(store.copy(service, kAccount, &out), SecretStatus::success);

        REQUIRE(m_session->pauseKeyring(true));
        QCOMPARE(store.copy(service, kAccount, &out), SecretStatus::notAvailable);
        QCOMPARE(store.add(service, QStringLiteral("other"), "x"), SecretStatus::notAvailable);
        QVERIFY(!store.usingMemoryFallback());
        QVERIFY(!takeLines().isEmpty());

        REQUIRE(m_session->pauseKeyring(false));
        QTRY_COMPARE_WITH_TIMEOUT(store.copy(service, kAccount, &out), SecretStatus::success, 60000);
        QCOMPARE(out, QByteArray("kept"));
        QCOMPARE(store.removeAll(service), SecretStatus::success);
    }

    // Cancelling ends a call that waits on a silent daemon at once (the store's end at quit does),
    // and every later call answers at once too.
    void cancelEndsTheCallInFlight()
    {
        REQUIRE(m_session->startKeyring(PrivateSession::Keyring::unlocked));
        SecretServiceBackend backend;
        QByteArray out;
        QCOMPARE(backend.copy(uniqueService(), kAccount, &out), SecretStatus::itemNotFound);

        REQUIRE(m_session->pauseKeyring(true));
        std::atomic<int> status{1};
        std::thread caller([&] { status = backend.copy(uniqueService(), kAccount, &out); });
        QTest::qWait(200);
        QCOMPARE(status.load(), 1); // still waiting for the daemon
        backend.cancel();
        // Well inside the bus's own 25 s time-out.
        QTRY_COMPARE_WITH_TIMEOUT(status.load(), SecretStatus::notAvailable, 10000);
        caller.join();
        QCOMPARE(backend.copy(uniqueService(), kAccount, &out), SecretStatus::notAvailable);
        REQUIRE(m_session->pauseKeyring(false));
    }

    // No Secret Service on the bus at all: memory for this run, said once, and no write is lasting.
    void noSecretService()
    {
        m_session->stopKeyring();
        const QString service = uniqueService();
        SecretServiceStore store(kPatient);
        QVERIFY(store.usingMemoryFallback());
        QByteArray out;
        QCOMPARE(store.copy(service, kAccount, &out), SecretStatus::itemNotFound);
        QCOMPARE(store.add(service, kAccount, "run"), SecretStatus::keptInMemoryOnly);
        QCOMPARE(store.copy(service, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("run"));
        const QStringList lines = takeLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("keychain: No Secret Service answered (")), qPrintable(lines[0]));
    }
};

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secretservice.moc"
