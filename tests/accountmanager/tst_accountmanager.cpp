#include "ManagerFixture.h"

#include "foundation/Tasks.h"
#include "platform/CachingSecretStore.h"
#include "platform/KeyringChanges.h"
#include "platform/SecretServiceStore.h"
#include "platform/SecretStore.h"
#include "platform/SystemLog.h"
#include "support/FakeSecretStore.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <atomic>

// The account manager against the stand-in auth and identity services with the scripted browser:
// sign-in and code exchange, the state and its subscribers, restore, recovery and sign-out, and
// the refresh answers that must not be written.

namespace {

QByteArray sessionBody(const QString &accountId, const QString &appSlug, const QDateTime &expiresAt)
{
    return QStringLiteral(R"({"ok":true,"cas":"cas_foreign","refresh_token":"rt_foreign","expires_at":"%1",)"
                          R"("corvane_account_id":"%2","email":"x@example.com","app_slug":"%3"})")
        .arg(expiresAt.toString(Qt::ISODateWithMs), accountId, appSlug)
        .toUtf8();
}

} // namespace

class TestAccountManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signInStoresTheSessionBeforeSignedIn();
    void exchangeFailures_data();
    void exchangeFailures();
    void upgradeAskedInASuccessfulExchangeKeepsTheSession();
    void signInOnEveryKeyring_data();
    void signInOnEveryKeyring();
    void subscribers();
    void restore_data();
    void restore();
    void refreshHeldAcrossSignOutIsDiscarded_data();
    void refreshHeldAcrossSignOutIsDiscarded();
    void unreadableStoreIsNeverNoSession();
    void anotherAccountsRefreshAnswerIsNotWritten();
    void recovery();
    void refreshWhileTheKeyringIsLocked();
    void refusedRecoveryTellsOfTheSignOut();
    void refreshRefusedInsideARequestEndsTheSessionAtOnce();
    void signOutAwaitsTheRevocation_data();
    void signOutAwaitsTheRevocation();
    void launchReadTheKeyringDidNotAnswerIsTriedAgain_data();
    void launchReadTheKeyringDidNotAnswerIsTriedAgain();
    void keyringWindowUpAfterAnUnansweredRead();
    void usesOnlyTheKeyringItIsGiven();
    void signInWritesOnceTheKeyringWindowIsAnswered();
    void sessionReadsLeaveTheMainThreadFree_data();
    void sessionReadsLeaveTheMainThreadFree();
    void keyringWritesLeaveTheMainThreadFree_data();
    void keyringWritesLeaveTheMainThreadFree();
    void signInGivesUpOnAKeyringThatHangs();
    void sessionInForceFollowsRefreshAndSignOut_data();
    void sessionInForceFollowsRefreshAndSignOut();
    void damagedStoredSessionIsUnreadable_data();
    void damagedStoredSessionIsUnreadable();
    void keyringThatComesLaterKeepsTheSession();
    void sessionHeldInMemoryIsRememberedOnceAKeyringKeepsIt();
};

namespace {

// A keyring of the test's own: in-memory items that can fail, the time of every read, the offers
// a sign-in makes, and a window that a person is answering until the test says otherwise.
class TestKeyring : public FakeSecretStore
{
public:
    int copy(const QString &service, const QString &account, QByteArray *out) override
    {
        {
            QMutexLocker lock(&m_readsMutex);
            reads.append(std::chrono::steady_clock::now());
        }
        // A keyring that hangs: the read waits until the test lets it go (or long past any bound).
        if (hangs) {
            reading = true;
            (void)m_letGo.tryAcquire(1, 20000);
            reading = false;
        }
        return FakeSecretStore::copy(service, account, out);
    }
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        hangIfAsked();
        return FakeSecretStore::add(service, account, data);
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        hangIfAsked();
        return FakeSecretStore::update(service, account, data);
    }
    int remove(const QString &service, const QString &account) override
    {
        hangIfAsked();
        return FakeSecretStore::remove(service, account);
    }
    void offerUnlock(const QString &service, const QString &account) override
    {
        offers.append(service + u'|' + account);
    }
    bool preparing() const override { return windowUp || offerHangs; }
    bool awaitingPerson() const override { return windowUp; }
    bool keptInMemory() const override { return inMemory; }
    void letGo() { m_letGo.release(); }
    // Reads run on threads of their own: the times as they are now.
    QList<std::chrono::steady_clock::time_point> readTimes() const
    {
        QMutexLocker lock(&m_readsMutex);
        return reads;
    }

    QList<std::chrono::steady_clock::time_point> reads;
    QStringList offers;
    bool windowUp = false;
    bool offerHangs = false; // what the sign-in asked goes on with no window up
    bool inMemory = false;   // no keyring holds what is written
    std::atomic<bool> hangs{false};
    std::atomic<bool> reading{false};
    std::atomic<bool> writesHang{false}; // a write waits as a read does with `hangs`
    std::atomic<bool> writing{false};

private:
    void hangIfAsked()
    {
        if (!writesHang)
            return;
        writing = true;
        (void)m_letGo.tryAcquire(1, 20000);
        writing = false;
    }

    mutable QMutex m_readsMutex;
    QSemaphore m_letGo;
};

} // namespace

// A launch whose keyring does not answer (it hangs) reads the session again, each time after a
// longer wait, until the keyring answers: signed in then, as after an unlock. A keyring that
// answers "locked" or "declined" is waited on for its change notice instead.
// A read the keyring did not answer as it was about to ask the person (its window comes up just
// after): the reason is that it waits on the person, as a locked keyring does, not that it does
// not answer. A reason of another kind stays.
void TestAccountManager::keyringWindowUpAfterAnUnansweredRead()
{
    using namespace std::chrono_literals;
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes, 60s, 60s});
    keyring.setFailure(SecretStatus::notAvailable);
    QVERIFY(!TaskWait::result(f.manager->reverifyOnLaunch()).isSignedIn);
    QCOMPARE(f.manager->sessionUnreadableStatus(), int(SecretStatus::notAvailable));
    QSignalSpy reasonChanged(f.manager.get(), &CorvaneAccountManager::sessionUnreadableChanged);
    changes.announceWindowUp();
    QTRY_COMPARE(f.manager->sessionUnreadableStatus(), int(SecretStatus::interactionNotAllowed));
    QVERIFY(f.manager->sessionUnreadable());
    QCOMPARE(reasonChanged.size(), 1);

    keyring.setFailure(SecretStatus::userCanceled);
    changes.announce();
    QTRY_COMPARE(f.manager->sessionUnreadableStatus(), int(SecretStatus::userCanceled));
    changes.announceWindowUp();
    QTest::qWait(50);
    QCOMPARE(f.manager->sessionUnreadableStatus(), int(SecretStatus::userCanceled));
}

void TestAccountManager::launchReadTheKeyringDidNotAnswerIsTriedAgain_data()
{
    QTest::addColumn<int>("answer"); // the keyring's answer once it answers
    QTest::newRow("answers with the session") << int(SecretStatus::success);
    QTest::newRow("answers locked") << int(SecretStatus::interactionNotAllowed);
    QTest::newRow("answers declined") << int(SecretStatus::userCanceled);
}

void TestAccountManager::launchReadTheKeyringDidNotAnswerIsTriedAgain()
{
    using namespace std::chrono_literals;
    QFETCH(int, answer);
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes, 40ms, 160ms});
    KeychainStorage storage(QStringLiteral("plumetta"), std::nullopt, &keyring);
    const auto session = f.identity.createSession(QStringLiteral("ca_late"), QStringLiteral("late@example.com"),
                                                  f.clock.now().addDays(1));
    storage.setJSON(StoredSession(session.cas, session.refreshToken, f.clock.now().addDays(1),
                                  CorvaneAccount(CorvaneAccountID(QStringLiteral("ca_late")),
                                                 QStringLiteral("late@example.com"), std::nullopt),
                                  QStringLiteral("plumetta"), f.clock.now()),
                    KeychainStorage::Keys::session);
    QSignalSpy readLater(f.manager.get(), &CorvaneAccountManager::sessionReadAfterKeyringChange);
    QSignalSpy reasonChanged(f.manager.get(), &CorvaneAccountManager::sessionUnreadableChanged);

    keyring.setFailure(SecretStatus::notAvailable);
    QVERIFY(!TaskWait::result(f.manager->reverifyOnLaunch()).isSignedIn);
    QVERIFY(f.manager->sessionUnreadable());
    QCOMPARE(f.manager->sessionUnreadableStatus(), int(SecretStatus::notAvailable));
    QCOMPARE(reasonChanged.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(keyring.readTimes().size() >= 5, 10000);
    const auto reads = keyring.readTimes();
    // Each wait at least as long as the one asked (40, 80, 160, 160 ms).
    const std::chrono::milliseconds asked[] = {40ms, 80ms, 160ms, 160ms};
    for (int i = 0; i < 4; ++i) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(reads[i + 1] - reads[i]);
        QVERIFY2(waited >= asked[i] * 9 / 10, qPrintable(QString::number(waited.count())));
    }
    QVERIFY(!f.manager->sessionLastsForThisRunOnly());
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedOut);

    keyring.setFailure(answer == SecretStatus::success ? std::nullopt : std::optional<int>(answer));
    if (answer == SecretStatus::success) {
        QTRY_COMPARE_WITH_TIMEOUT(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn, 10000);
        QCOMPARE(readLater.size(), 1);
        QVERIFY(!f.manager->sessionUnreadable());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f.manager->sessionUnreadableStatus(), answer, 10000);
        QCOMPARE(readLater.size(), 0);
    }
    // The keyring answered: no more reads of its own.
    const qsizetype readsSoFar = keyring.readTimes().size();
    QTest::qWait(500);
    QCOMPARE(keyring.readTimes().size(), readsSoFar);
}

// The manager acts on the keyring it was given: its change notices, not the program's, make it
// read an unreadable session again, and a sign-in offers the unlock to its store.
void TestAccountManager::usesOnlyTheKeyringItIsGiven()
{
    using namespace std::chrono_literals;
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes, 10s, 10s});
    keyring.setFailure(SecretStatus::interactionNotAllowed);
    QVERIFY(!TaskWait::result(f.manager->reverifyOnLaunch()).isSignedIn);
    QCOMPARE(keyring.readTimes().size(), 1);
    Q_EMIT KeyringChanges::shared().changed();
    QTest::qWait(100);
    QCOMPARE(keyring.readTimes().size(), 1);
    changes.announce();
    QTRY_COMPARE(keyring.readTimes().size(), 2);

    keyring.setFailure(std::nullopt);
    f.auth.setAccount(QStringLiteral("ca_given"), QStringLiteral("given@example.com"));
    (void)TaskWait::result(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt));
    QCOMPARE(keyring.offers, QStringList{QStringLiteral("com.corvane.account.plumetta|corvane_session")});
    QVERIFY(KeychainStorage(QStringLiteral("plumetta"), std::nullopt, &keyring)
                .getJSON<StoredSession>(KeychainStorage::Keys::session));
    // Nothing in the program's own store.
    QVERIFY(!KeychainStorage(QStringLiteral("plumetta")).getJSON<StoredSession>(KeychainStorage::Keys::session));
}

// The keyring's window asked for when the sign-in began (an unlock, a new keyring) is still up when
// the code exchange comes back: the session is written once it is answered, not before.
void TestAccountManager::signInWritesOnceTheKeyringWindowIsAnswered()
{
    using namespace std::chrono_literals;
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes, 10s, 10s});
    keyring.windowUp = true;
    f.auth.setAccount(QStringLiteral("ca_window"), QStringLiteral("window@example.com"));
    auto pending = std::make_shared<Pending<CorvaneAccount>>();
    Tasks::start(f.manager.get(), trackTask(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt), pending),
                 QStringLiteral("sign-in"));
    QTRY_COMPARE_WITH_TIMEOUT(f.identity.requests(ManagerFixture::Endpoint::Exchange).size(), 1, 10000);
    QTest::qWait(300);
    QVERIFY(!pending->done);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signingIn);
    // An announcement while the window is still up changes nothing.
    changes.announceOfferSettled();
    QTest::qWait(100);
    QVERIFY(!pending->done);
    keyring.windowUp = false;
    changes.announceOfferSettled();
    QTRY_VERIFY(pending->done);
    QVERIFY(!pending->error);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn);
    QVERIFY(KeychainStorage(QStringLiteral("plumetta"), std::nullopt, &keyring)
                .getJSON<StoredSession>(KeychainStorage::Keys::session));
}

// The keyring hangs: the launch's read of the session, and its reads again after the keyring did
// not answer, wait on it away from the main thread, whose events go on meanwhile. The session
// read once the keyring answers signs in as before.
void TestAccountManager::sessionReadsLeaveTheMainThreadFree_data()
{
    QTest::addColumn<bool>("atLaunch");
    QTest::newRow("the launch's read") << true;
    QTest::newRow("a read again") << false;
}

void TestAccountManager::sessionReadsLeaveTheMainThreadFree()
{
    using namespace std::chrono_literals;
    QFETCH(bool, atLaunch);
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes, 40ms, 40ms});
    const auto session = f.identity.createSession(QStringLiteral("ca_hangs"), QStringLiteral("hangs@example.com"),
                                                  f.clock.now().addDays(1));
    KeychainStorage(QStringLiteral("plumetta"), std::nullopt, &keyring)
        .setJSON(StoredSession(session.cas, session.refreshToken, f.clock.now().addDays(1),
                               CorvaneAccount(CorvaneAccountID(QStringLiteral("ca_hangs")),
                                              QStringLiteral("hangs@example.com"), std::nullopt),
                               QStringLiteral("plumetta"), f.clock.now()),
                 KeychainStorage::Keys::session);
    auto pending = std::make_shared<Pending<CorvaneAccountManager::LaunchVerification>>();
    if (atLaunch) {
        keyring.hangs = true;
        Tasks::start(f.manager.get(), trackTask(f.manager->reverifyOnLaunch(), pending), QStringLiteral("launch"));
    } else {
        keyring.setFailure(SecretStatus::notAvailable);
        QVERIFY(!TaskWait::result(f.manager->reverifyOnLaunch()).isSignedIn);
        keyring.setFailure(std::nullopt);
        keyring.hangs = true;
    }
    // Seen from the main thread while the read waits: on the main thread it never would be.
    QTRY_VERIFY_WITH_TIMEOUT(keyring.reading, 10000);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedOut);
    keyring.hangs = false;
    keyring.letGo();
    QTRY_COMPARE_WITH_TIMEOUT(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn, 10000);
    if (atLaunch) {
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->value && pending->value->isSignedIn);
    }
}

template <typename T>
QCoro::Task<void> discardValue(QCoro::Task<T> task)
{
    (void)co_await std::move(task);
}

// The keyring hangs on a write: the sign-in's own write of the session, a recovery's refreshed
// session and the sign-out's delete wait on it away from the main thread, whose events go on
// meanwhile; each ends as before once the keyring answers. A sign-out given while the recovery's
// write waits lands after it: the session stays deleted.
void TestAccountManager::keyringWritesLeaveTheMainThreadFree_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("sign-in") << QStringLiteral("sign-in");
    QTest::newRow("recovery") << QStringLiteral("recovery");
    QTest::newRow("sign-out") << QStringLiteral("sign-out");
    QTest::newRow("recovery, then sign-out") << QStringLiteral("recovery, then sign-out");
}

void TestAccountManager::keyringWritesLeaveTheMainThreadFree()
{
    QFETCH(QString, step);
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes});
    f.auth.setAccount(QStringLiteral("ca_one"), QStringLiteral("a@example.com"));
    if (step != u"sign-in")
        f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1));
    keyring.writesHang = true;
    auto first = std::make_shared<Pending<bool>>();
    auto second = std::make_shared<Pending<bool>>();
    std::vector<QCoro::Task<void>> tasks;
    if (step == u"sign-in")
        tasks.push_back(trackVoid(discardValue(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt)), first));
    else if (step == u"sign-out")
        tasks.push_back(trackVoid(f.manager->signOut(), first));
    else
        tasks.push_back(trackVoid(discardValue(f.manager->recoverRejectedSession()), first));
    // Seen from the main thread while the write waits: on the main thread it never would be.
    QTRY_VERIFY_WITH_TIMEOUT(keyring.writing, 10000);
    QVERIFY(!first->done);
    if (step == u"recovery, then sign-out")
        tasks.push_back(trackVoid(f.manager->signOut(), second));
    // A sign-out drops the session in force at once, before its delete is through.
    if (step.endsWith(u"sign-out"))
        QVERIFY(!f.manager->sessionInForce());
    keyring.writesHang = false;
    keyring.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 10000);
    QVERIFY(!first->error);
    if (step == u"recovery, then sign-out") {
        QTRY_VERIFY_WITH_TIMEOUT(second->done, 10000);
        QVERIFY(!second->error);
    }
    const bool signedIn = step == u"sign-in" || step == u"recovery";
    QCOMPARE(f.manager->state().kind(),
             signedIn ? CorvaneAccountState::Kind::signedIn : CorvaneAccountState::Kind::signedOut);
    QCOMPARE(f.stored().has_value(), signedIn);
    if (step == u"recovery")
        QVERIFY(f.stored()->cas() != QStringLiteral("cas_one"));
    QCOMPARE(f.manager->sessionInForce(), f.stored());
}

// A request's own refresh of the session in force (it ends within two days): its answer replaces
// the session in force once written. A sign-out given while that write waits on the keyring drops
// the session at once, and the refreshed one, written before the sign-out's delete, never comes
// back in its place.
void TestAccountManager::sessionInForceFollowsRefreshAndSignOut_data()
{
    QTest::addColumn<bool>("signOut");
    QTest::newRow("refreshed") << false;
    QTest::newRow("signed out while the refresh's write waits") << true;
}

void TestAccountManager::sessionInForceFollowsRefreshAndSignOut()
{
    QFETCH(bool, signOut);
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes});
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addSecs(3600));
    const std::optional<StoredSession> launched = f.stored();
    QVERIFY(TaskWait::result(f.manager->restore(false)));
    QCOMPARE(f.manager->sessionInForce(), launched);

    keyring.writesHang = true;
    auto token = std::make_shared<Pending<QString>>();
    auto out = std::make_shared<Pending<bool>>();
    std::vector<QCoro::Task<void>> tasks;
    tasks.push_back(trackTask(f.manager->getAppDataToken(), token));
    QTRY_VERIFY_WITH_TIMEOUT(keyring.writing, 10000);
    QCOMPARE(f.manager->sessionInForce(), launched);
    if (signOut) {
        f.identity.injectFault(ManagerFixture::Endpoint::Revoke, ManagerFixture::Fault::held());
        tasks.push_back(trackVoid(f.manager->signOut(), out));
        QVERIFY(!f.manager->sessionInForce());
    }
    keyring.writesHang = false;
    keyring.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(token->done, 10000);
    // The refreshed session's write, let go with the token's answer, lands on the keyring's thread.
    QTRY_VERIFY_WITH_TIMEOUT(f.stored() && f.stored()->cas() != launched->cas(), 10000);
    const std::optional<StoredSession> refreshed = f.stored();
    if (!signOut) {
        QTRY_COMPARE(f.manager->sessionInForce(), refreshed);
        return;
    }
    // The sign-out revokes the refreshed session, still signed in meanwhile, with nothing in force.
    QTRY_COMPARE_WITH_TIMEOUT(f.identity.heldCount(), 1, 10000);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn);
    QVERIFY(!f.manager->sessionInForce());
    QCOMPARE(f.identity.releaseHeld(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(out->done, 10000);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedOut);
    QVERIFY(!f.stored());
    QVERIFY(!f.manager->sessionInForce());
}

// What a sign-in asked of the keyring when it began goes on with no window up (the keyring hangs):
// the sign-in waits on it no longer than the bound of any keyring call, then goes on; its write,
// here taken, signs in.
void TestAccountManager::signInGivesUpOnAKeyringThatHangs()
{
    using namespace std::chrono_literals;
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    CorvaneAccountManager::Keyring given{&keyring, &changes, 10s, 10s};
    given.offerBound = 300ms;
    f.useKeyring(given);
    keyring.offerHangs = true;
    f.auth.setAccount(QStringLiteral("ca_hung"), QStringLiteral("hung@example.com"));
    auto pending = std::make_shared<Pending<CorvaneAccount>>();
    Tasks::start(f.manager.get(), trackTask(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt), pending),
                 QStringLiteral("sign-in"));
    QTRY_VERIFY_WITH_TIMEOUT(pending->done, 10000);
    QVERIFY(!pending->error);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn);
}

// The keyring holds a session that does not decode: the launch is signed out, and says the saved
// sign-in could not be read (it is left in place, and a sign-in replaces it).
void TestAccountManager::damagedStoredSessionIsUnreadable_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("cut short") << QByteArray(R"({"cas":"cas_1","refresh_token":"rt)");
    QTest::newRow("random bytes") << QByteArray("\x9c\x01\xff\x00\x7f garbage", 13);
}

void TestAccountManager::damagedStoredSessionIsUnreadable()
{
    QFETCH(QByteArray, stored);
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes});
    QCOMPARE(keyring.add(QStringLiteral("com.corvane.account.plumetta"), KeychainStorage::Keys::session, stored),
             SecretStatus::success);
    QVERIFY(!TaskWait::result(f.manager->reverifyOnLaunch()).isSignedIn);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedOut);
    QVERIFY(f.manager->sessionUnreadable());
    QCOMPARE(f.manager->sessionUnreadableStatus(), int(SecretStatus::decode));
    QByteArray left;
    QCOMPARE(keyring.copy(QStringLiteral("com.corvane.account.plumetta"), KeychainStorage::Keys::session, &left),
             SecretStatus::success);
    QCOMPARE(left, stored);
}

// A keyring that comes while the program runs (started later, or made later): signed out, the
// session it holds is read and goes on by itself; signed in for the run only (next test), the
// sign-in is remembered from then on.
void TestAccountManager::keyringThatComesLaterKeepsTheSession()
{
    ManagerFixture f;
    TestKeyring keyring;
    KeyringChanges changes;
    f.useKeyring({&keyring, &changes});
    QVERIFY(!TaskWait::result(f.manager->reverifyOnLaunch()).isSignedIn);
    const auto session = f.identity.createSession(QStringLiteral("ca_later"), QStringLiteral("later@example.com"),
                                                  f.clock.now().addDays(1));
    KeychainStorage(QStringLiteral("plumetta"), std::nullopt, &keyring)
        .setJSON(StoredSession(session.cas, session.refreshToken, f.clock.now().addDays(1),
                               CorvaneAccount(CorvaneAccountID(QStringLiteral("ca_later")),
                                              QStringLiteral("later@example.com"), std::nullopt),
                               QStringLiteral("plumetta"), f.clock.now()),
                 KeychainStorage::Keys::session);
    changes.announce();
    QTRY_COMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn);
}

void TestAccountManager::sessionHeldInMemoryIsRememberedOnceAKeyringKeepsIt()
{
    ManagerFixture g;
    TestKeyring memory;
    KeyringChanges changes;
    memory.inMemory = true;
    memory.setFailure(SecretStatus::keptInMemoryOnly);
    g.useKeyring({&memory, &changes});
    g.auth.setAccount(QStringLiteral("ca_memory"), QStringLiteral("memory@example.com"));
    (void)TaskWait::result(g.manager->signInViaSystemBrowser(std::nullopt, std::nullopt));
    QVERIFY(g.manager->sessionLastsForThisRunOnly());
    QSignalSpy remembered(g.manager.get(), &CorvaneAccountManager::sessionLastsForThisRunOnlyChanged);
    changes.announce();
    QTest::qWait(100);
    QVERIFY(g.manager->sessionLastsForThisRunOnly());
    memory.inMemory = false;
    memory.setFailure(std::nullopt);
    changes.announce();
    QTRY_VERIFY(!g.manager->sessionLastsForThisRunOnly());
    QCOMPARE(remembered.size(), 1);
}

void TestAccountManager::signInStoresTheSessionBeforeSignedIn()
{
    ManagerFixture f;
    f.auth.setAccount(QStringLiteral("ca_chosen"), QStringLiteral("chosen@example.com"));
    std::optional<StoredSession> storedWhenSignedIn;
    auto watcher = f.manager->onStateChange([&](const CorvaneAccountState &s) {
        if (s.kind() == CorvaneAccountState::Kind::signedIn)
            storedWhenSignedIn = f.stored();
    });
    const CorvaneAccount account
        = TaskWait::result(f.manager->signIn(nullptr, ProviderHint::google, QStringLiteral("install-arg")));
    QCOMPARE(account.corvaneAccountId().raw(), QStringLiteral("ca_chosen"));
    QCOMPARE(account.emailPrimary(), QStringLiteral("chosen@example.com"));
    QVERIFY(storedWhenSignedIn);
    QCOMPARE(storedWhenSignedIn->account(), account);
    QVERIFY(storedWhenSignedIn->cas().startsWith(QLatin1String("cas_")));
    QCOMPARE(
        f.seen,
        (QList<CorvaneAccountState>{CorvaneAccountState::signingIn(true), CorvaneAccountState::signedIn(account)}));
    QVERIFY2(f.auth.violations().isEmpty(), qPrintable(f.auth.violations().join(u'\n')));
    QVERIFY2(f.identity.violations().isEmpty(), qPrintable(f.identity.violations().join(u'\n')));
    const auto exchanges = f.identity.requests(ManagerFixture::Endpoint::Exchange);
    QCOMPARE(exchanges.size(), 1);
    QCOMPARE(exchanges.first().json().value(QStringLiteral("install_id")).toString(), QStringLiteral("install-arg"));
    QCOMPARE(exchanges.first().json().value(QStringLiteral("redirect_uri")).toString(),
             QStringLiteral("plumetta://auth/callback"));
    QVERIFY(!f.manager->oauthDriver().hasPendingSession());
}

void TestAccountManager::exchangeFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("keychainStatus"); // a failing write; 0 = none
    QTest::addColumn<QString>("error");
    QTest::newRow("401") << 401 << QByteArray(R"({"error":"unauthorized"})") << 0 << QStringLiteral("sessionExpired");
    QTest::newRow("426") << 426 << QByteArray(R"({"error":"upgrade"})") << 0
                         << QStringLiteral("clientKilled(replacement: nil)");
    QTest::newRow("200 without app_slug")
        << 200
        << QByteArray(
               R"({"ok":true,"cas":"cas_x","expires_at":"2030-01-01T00:00:00.000Z","corvane_account_id":"ca_x","email":"x@example.com"})")
        << 0 << QStringLiteral("malformedResponse(field: \"CasResponse\")");
    QTest::newRow("write fails") << 0 << QByteArray() << -34 << QStringLiteral("keychainFailure(status: -34)");
}

void TestAccountManager::exchangeFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, keychainStatus);
    QFETCH(QString, error);
    ManagerFixture f;
    if (status != 0)
        f.identity.injectFault(ManagerFixture::Endpoint::Exchange, ManagerFixture::Fault::withStatus(status, body));
    // The failing store is switched on once the browser has handed the callback over.
    if (keychainStatus != 0) {
        f.browser.onCallback = [&f, keychainStatus](const QString &url) {
            f.env.secrets().setFailure(keychainStatus);
            f.manager->resume(url);
        };
    }
    QString thrown;
    try {
        TaskWait::result(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt));
    } catch (const CorvaneError &e) {
        thrown = e.textualForm();
    }
    f.env.secrets().setFailure(std::nullopt);
    QCOMPARE(thrown, error);
    QCOMPARE(f.identity.requests(ManagerFixture::Endpoint::Exchange).size(), 1); // never retried
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::failed);
    QCOMPARE(f.manager->state().error()->textualForm(), error);
    QVERIFY(!f.stored());
    for (const auto &s : std::as_const(f.seen))
        QVERIFY(s.kind() != CorvaneAccountState::Kind::signedIn);
}

void TestAccountManager::upgradeAskedInASuccessfulExchangeKeepsTheSession()
{
    ManagerFixture f;
    f.identity.injectFault(ManagerFixture::Endpoint::Exchange,
                           ManagerFixture::Fault::withHeader("Corvane-Deprecation", "client;min-version=9.0.0"));
    QString thrown;
    try {
        TaskWait::result(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt));
    } catch (const CorvaneError &e) {
        thrown = e.textualForm();
    }
    QCOMPARE(thrown, CorvaneError::requiresUpgrade(QStringLiteral("9.0.0")).textualForm());
    // The code is spent on the service: its session is kept.
    QVERIFY(f.stored());
    QCOMPARE(f.manager->state(), CorvaneAccountState::failed(CorvaneError::requiresUpgrade(QStringLiteral("9.0.0"))));
    QTRY_VERIFY(f.manager->libVersionPolicy().has_value());
    QCOMPARE(f.manager->libVersionPolicy()->minVersion(), QStringLiteral("9.0.0"));
}

void TestAccountManager::signInOnEveryKeyring_data()
{
    QTest::addColumn<int>("keyring");     // what the desktop's Secret Service answers
    QTest::addColumn<QString>("message"); // empty: the sign-in succeeds
    QTest::newRow("no Secret Service at all") << SecretStatus::noSuchKeychain << QString();
    QTest::newRow("login keyring locked")
        << SecretStatus::interactionNotAllowed
        << QStringLiteral("Couldn't save your sign-in: the login keyring is locked. Unlock it and try again.");
    // The person did not make a keyring when the sign-in asked: signed in for the run.
    QTest::newRow("no login keyring set up") << SecretStatus::noDefaultKeychain << QString();
}

void TestAccountManager::signInOnEveryKeyring()
{
    QFETCH(int, keyring);
    QFETCH(QString, message);
    ManagerFixture f;
    // The program's own store over a desktop's Secret Service in that state.
    auto desktop = std::make_unique<FakeSecretStore>();
    FakeSecretStore *backend = desktop.get();
    backend->setFailure(keyring);
    SecretServiceStore service(std::move(desktop), std::chrono::seconds(30));
    CachingSecretStore store(service);
    SecretStore::setShared(&store);
    const auto restore = qScopeGuard([&f] { SecretStore::setShared(&f.env.secrets()); });

    std::optional<CorvaneAccount> account;
    std::optional<CorvaneError> error;
    try {
        account = TaskWait::result(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt));
    } catch (const CorvaneError &e) {
        error = e;
    }
    QCOMPARE(f.identity.requests(ManagerFixture::Endpoint::Exchange).size(), 1);
    if (message.isEmpty()) {
        // Kept in memory for the run: signed in, readable by every store of the process.
        QVERIFY2(!error, error ? qPrintable(error->errorDescription()) : "");
        QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn);
        QVERIFY(f.manager->sessionLastsForThisRunOnly());
        const std::optional<StoredSession> stored
            = KeychainStorage(QStringLiteral("plumetta")).getJSON<StoredSession>(KeychainStorage::Keys::session);
        QVERIFY(stored);
        QCOMPARE(stored->account().corvaneAccountId(), account->corvaneAccountId());
        return;
    }
    // The keyring stays as it is; the sentence names the failed save, its cause and the cure.
    QVERIFY(error);
    QCOMPARE(error->kind(), CorvaneError::Kind::keychainFailure);
    QCOMPARE(error->errorDescription(), message);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::failed);
    QVERIFY(!f.manager->sessionLastsForThisRunOnly());
    backend->setFailure(std::nullopt);
    QCOMPARE(backend->itemCount(), 0);
}

void TestAccountManager::subscribers()
{
    ManagerFixture f;
    QSignalSpy changed(f.manager.get(), &CorvaneAccountManager::stateChanged);
    QList<CorvaneAccountState> a;
    QList<CorvaneAccountState> b;
    std::shared_ptr<CorvaneAccountManager::StateSubscription> subB;
    // Called at once, before onStateChange returns.
    auto subA = f.manager->onStateChange([&](const CorvaneAccountState &s) {
        a.append(s);
        if (subB)
            subB->release(); // cancels b during a transition
    });
    QCOMPARE(a, QList<CorvaneAccountState>{CorvaneAccountState::signedOut()});
    subB = f.manager->onStateChange([&](const CorvaneAccountState &s) { b.append(s); });
    QCOMPARE(b.size(), 1);

    // A transition to the same state calls every handler, notifies no observer. b was cancelled
    // by a in the middle of it and still gets it, but no later one.
    TaskWait::result(f.manager->signOut());
    QCOMPARE(changed.count(), 0);
    QCOMPARE(a.size(), 2);
    TaskWait::result(f.manager->signOut());
    QCOMPARE(a.size(), 3);
    QCOMPARE(b.size() <= 2, true);
    const qsizetype bAfter = b.size();
    TaskWait::result(f.manager->signOut());
    QCOMPARE(b.size(), bAfter);

    // Dropping the last owner cancels; release first, then drop, removes once.
    const qsizetype aBefore = a.size();
    subA->release();
    subA.reset();
    TaskWait::result(f.manager->signOut());
    QCOMPARE(a.size(), aBefore);

    // A subscription that outlives the manager cancels without effect.
    auto late = f.manager->onStateChange([](const CorvaneAccountState &) {});
    f.subscription.reset();
    f.manager.reset();
    late->release();
    late.reset();
}

void TestAccountManager::restore_data()
{
    QTest::addColumn<QString>("stored");    // none, valid, expired, expiredNoRefresh, atExpiry
    QTest::addColumn<int>("refreshStatus"); // 0 = the service answers
    QTest::addColumn<QByteArray>("refreshBody");
    QTest::addColumn<bool>("offlineBefore");
    QTest::addColumn<QString>("result");     // "", "stored", "new"
    QTest::addColumn<QString>("storeAfter"); // "none", "same", "new"
    QTest::addColumn<bool>("offlineAfter");
    QTest::addColumn<int>("refreshes");

    QTest::newRow("nothing stored") << "none" << 0 << QByteArray() << false << ""
                                    << "none" << false << 0;
    QTest::newRow("unexpired") << "valid" << 0 << QByteArray() << false << "stored"
                               << "same" << false << 0;
    QTest::newRow("expired, no refresh token") << "expiredNoRefresh" << 0 << QByteArray() << false << ""
                                               << "none" << false << 0;
    QTest::newRow("expired, refreshed while offline") << "expired" << 0 << QByteArray() << true << "new"
                                                      << "new" << false << 1;
    QTest::newRow("expiry is now") << "atExpiry" << 0 << QByteArray() << false << "new"
                                   << "new" << false << 1;
    QTest::newRow("refresh 401") << "expired" << 401 << QByteArray() << false << ""
                                 << "none" << false << 1;
    QTest::newRow("refresh invalid_grant")
        << "expired" << 400 << QByteArray(R"({"error":"invalid_grant"})") << false << ""
        << "none" << false << 1;
    QTest::newRow("refresh 500") << "expired" << 500 << QByteArray() << false << "stored"
                                 << "same" << true << 1;
    QTest::newRow("refresh 400 other code")
        << "expired" << 400 << QByteArray(R"({"error":"nope"})") << false << "stored"
        << "same" << true << 1;
}

void TestAccountManager::restore()
{
    QFETCH(QString, stored);
    QFETCH(int, refreshStatus);
    QFETCH(QByteArray, refreshBody);
    QFETCH(bool, offlineBefore);
    QFETCH(QString, result);
    QFETCH(QString, storeAfter);
    QFETCH(bool, offlineAfter);
    QFETCH(int, refreshes);
    ManagerFixture f;
    const QDateTime now = f.clock.now();
    QDateTime expiry = now.addSecs(3600);
    if (stored == QLatin1String("expired") || stored == QLatin1String("expiredNoRefresh"))
        expiry = now.addSecs(-60);
    if (stored == QLatin1String("atExpiry"))
        expiry = now;
    std::optional<StoredSession> before;
    if (stored != QLatin1String("none")) {
        f.storeSession(QStringLiteral("ca_one"), expiry, stored != QLatin1String("expiredNoRefresh"));
        before = f.stored();
    }
    if (offlineBefore) {
        // Made offline by a recovery that could not reach the service.
        f.identity.injectFault(ManagerFixture::Endpoint::Refresh, ManagerFixture::Fault::withStatus(503));
        QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
        QVERIFY(f.manager->isOffline());
        f.identity.clearRequests();
        f.seen.clear();
    }
    if (refreshStatus != 0)
        f.identity.injectFault(ManagerFixture::Endpoint::Refresh,
                               ManagerFixture::Fault::withStatus(refreshStatus, refreshBody));

    QList<bool> offlineSeenAtSignedIn;
    auto watch = f.manager->onStateChange([&](const CorvaneAccountState &s) {
        if (s.kind() == CorvaneAccountState::Kind::signedIn)
            offlineSeenAtSignedIn.append(f.manager->isOffline());
    });
    f.seen.clear();
    const CorvaneAccountManager::LaunchVerification v = TaskWait::result(f.manager->reverifyOnLaunch());
    QCOMPARE(f.identity.requests(ManagerFixture::Endpoint::Refresh).size(), refreshes);
    QCOMPARE(v.isSignedIn, !result.isEmpty());
    const std::optional<StoredSession> after = f.stored();
    if (result == QLatin1String("stored")) {
        QCOMPARE(v.account, before->account());
        QCOMPARE(f.seen, QList<CorvaneAccountState>{CorvaneAccountState::signedIn(before->account())});
    } else if (result == QLatin1String("new")) {
        QVERIFY(after);
        QCOMPARE(v.account, after->account());
        QCOMPARE(f.seen, QList<CorvaneAccountState>{CorvaneAccountState::signedIn(after->account())});
        // The transition comes first, then the offline flag.
        QCOMPARE(offlineSeenAtSignedIn, QList<bool>{offlineBefore});
    } else {
        QVERIFY(!v.account);
        QVERIFY(f.seen.isEmpty());
        QCOMPARE(f.manager->state(), CorvaneAccountState::signedOut());
    }
    if (storeAfter == QLatin1String("none"))
        QVERIFY(!after);
    else if (storeAfter == QLatin1String("same"))
        QCOMPARE(after, before);
    else
        QVERIFY(after && after->cas() != before->cas() && after->refreshToken() != before->refreshToken());
    QCOMPARE(f.manager->isOffline(), offlineAfter);
}

void TestAccountManager::refreshHeldAcrossSignOutIsDiscarded_data()
{
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<bool>("otherAccountSignsIn");
    QTest::newRow("restore, signed out") << false << false;
    QTest::newRow("restore, another account") << false << true;
    QTest::newRow("recovery, signed out") << true << false;
    QTest::newRow("recovery, another account") << true << true;
}

void TestAccountManager::refreshHeldAcrossSignOutIsDiscarded()
{
    QFETCH(bool, recovery);
    QFETCH(bool, otherAccountSignsIn);
    ManagerFixture f;
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addSecs(-60));
    f.identity.injectFault(ManagerFixture::Endpoint::Refresh, ManagerFixture::Fault::held());

    auto restored = std::make_shared<Pending<std::optional<CorvaneAccount>>>();
    auto recovered = std::make_shared<Pending<bool>>();
    std::vector<QCoro::Task<void>> tasks;
    if (recovery)
        tasks.push_back(trackTask(f.manager->recoverRejectedSession(), recovered));
    else
        tasks.push_back(trackTask(f.manager->restore(true), restored));
    QTRY_COMPARE(f.identity.heldCount(), 1);

    TaskWait::result(f.manager->signOut());
    QVERIFY(!f.stored());
    std::optional<StoredSession> other;
    if (otherAccountSignsIn) {
        f.auth.setAccount(QStringLiteral("ca_two"), QStringLiteral("two@example.com"));
        TaskWait::result(f.manager->signInViaSystemBrowser(std::nullopt, std::nullopt));
        other = f.stored();
        QCOMPARE(other->account().corvaneAccountId().raw(), QStringLiteral("ca_two"));
    }
    const CorvaneAccountState stateBefore = f.manager->state();
    f.seen.clear();

    QCOMPARE(f.identity.releaseHeld(), 1);
    if (recovery) {
        QTRY_VERIFY(recovered->done);
        QCOMPARE(recovered->value, std::optional<bool>(false));
    } else {
        QTRY_VERIFY(restored->done);
        QVERIFY(restored->value && !*restored->value);
    }
    // Nothing written, no transition, and the session in force is still the one signed in since.
    QCOMPARE(f.stored(), other);
    QCOMPARE(f.manager->sessionInForce(), other);
    QVERIFY(f.seen.isEmpty());
    QCOMPARE(f.manager->state(), stateBefore);
    QVERIFY(!f.manager->isOffline());
}

void TestAccountManager::unreadableStoreIsNeverNoSession()
{
    ManagerFixture f;
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addSecs(-60));
    const std::optional<StoredSession> before = f.stored();
    f.env.secrets().setFailure(SecretStatus::interactionNotAllowed);

    const CorvaneAccountManager::LaunchVerification v = TaskWait::result(f.manager->reverifyOnLaunch());
    QVERIFY(!v.isSignedIn);
    QVERIFY(f.manager->isOffline());
    QVERIFY(f.seen.isEmpty());

    QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
    QCOMPARE(f.manager->state(), CorvaneAccountState::signedOut());
    QVERIFY(f.seen.isEmpty());
    QCOMPARE(f.identity.requests().size(), 0);

    f.env.secrets().setFailure(std::nullopt);
    QCOMPARE(f.stored(), before); // nothing deleted
}

void TestAccountManager::anotherAccountsRefreshAnswerIsNotWritten()
{
    ManagerFixture f;
    QStringList journal;
    SystemLog::setSinkForTesting([&journal](SystemLog::Type, const QString &category, const QString &message) {
        journal.append(category + u'|' + message);
    });
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addSecs(-60));
    const std::optional<StoredSession> before = f.stored();
    for (const QByteArray &body :
         {sessionBody(QStringLiteral("ca_other"), QStringLiteral("plumetta"), f.clock.now().addDays(1)),
          sessionBody(QStringLiteral("ca_one"), QStringLiteral("otherapp"), f.clock.now().addDays(1))}) {
        f.identity.injectFault(ManagerFixture::Endpoint::Refresh, ManagerFixture::Fault::withStatus(200, body));
    }
    // Restore: a transient failure, signed in with the stored account, offline.
    const CorvaneAccountManager::LaunchVerification v = TaskWait::result(f.manager->reverifyOnLaunch());
    QVERIFY(v.isSignedIn);
    QCOMPARE(v.account, before->account());
    QVERIFY(f.manager->isOffline());
    QCOMPARE(f.stored(), before);
    // Recovery: the same, answering true.
    f.seen.clear();
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addSecs(-60));
    const std::optional<StoredSession> second = f.stored();
    QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
    QCOMPARE(f.stored(), second);
    QVERIFY(f.seen.isEmpty());
    SystemLog::setSinkForTesting({});
    QCOMPARE(journal.size(), 2);
    for (const QString &line : std::as_const(journal)) {
        QVERIFY(line.startsWith(QLatin1String("session|")));
        QVERIFY(!line.contains(QLatin1String("cas_")) && !line.contains(QLatin1String("rt_")));
        QVERIFY(!line.contains(u'\n'));
    }
}

void TestAccountManager::recovery()
{
    ManagerFixture f;
    // Nothing stored: signed out, false, no request.
    QVERIFY(!TaskWait::result(f.manager->recoverRejectedSession()));
    QCOMPARE(f.seen, QList<CorvaneAccountState>{CorvaneAccountState::signedOut()});
    // No refresh token: deleted, false.
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1), false);
    QVERIFY(!TaskWait::result(f.manager->recoverRejectedSession()));
    QVERIFY(!f.stored());
    QCOMPARE(f.identity.requests(ManagerFixture::Endpoint::Refresh).size(), 0);
    // Unexpired: refreshed all the same; signed in with the new account.
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1));
    const QString oldCas = f.stored()->cas();
    QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
    QVERIFY(f.stored()->cas() != oldCas);
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn);
    // Refused for good: deleted, signed out, false.
    f.identity.injectFault(ManagerFixture::Endpoint::Refresh, ManagerFixture::Fault::withStatus(401));
    QVERIFY(!TaskWait::result(f.manager->recoverRejectedSession()));
    QVERIFY(!f.stored());
    QCOMPARE(f.manager->state(), CorvaneAccountState::signedOut());
    // No network: true, offline, state unchanged.
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1));
    // Every attempt, the throttle's retries included.
    f.identity.injectFault(ManagerFixture::Endpoint::Refresh, ManagerFixture::Fault::dropped(), -1);
    f.seen.clear();
    QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
    QVERIFY(f.manager->isOffline());
    QVERIFY(f.seen.isEmpty());
}

// Signed in and running, the keyring locks, then the session is refreshed: the new session stays in
// memory for every reader, the user stays signed in, and the keyring gets it once it unlocks.
void TestAccountManager::refreshWhileTheKeyringIsLocked()
{
    ManagerFixture f;
    CachingSecretStore cache(f.env.secrets());
    SecretStore::setShared(&cache);
    const auto restore = qScopeGuard([&f] { SecretStore::setShared(&f.env.secrets()); });
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1));
    const QString spent = f.stored()->cas();
    QVERIFY(TaskWait::result(f.manager->reverifyOnLaunch()).isSignedIn);

    f.env.secrets().setFailure(SecretStatus::interactionNotAllowed);
    QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
    QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::signedIn);
    QVERIFY(!f.manager->isOffline());
    // Every reader of the session (the sync engine has a store of its own) gets the new token.
    const std::optional<StoredSession> fresh
        = KeychainStorage(QStringLiteral("plumetta")).getJSON<StoredSession>(KeychainStorage::Keys::session);
    QVERIFY(fresh);
    QVERIFY(fresh->cas() != spent);
    QCOMPARE(f.identity.requests(ManagerFixture::Endpoint::Refresh).size(), 1);

    f.env.secrets().setFailure(std::nullopt);
    cache.keyringChanged();
    QVERIFY(!cache.holdsUnwritten());
    // What the next launch reads from the keyring itself.
    const std::optional<StoredSession> kept
        = KeychainStorage(QStringLiteral("plumetta"), std::nullopt, &f.env.secrets())
              .getJSON<StoredSession>(KeychainStorage::Keys::session);
    QVERIFY(kept);
    QCOMPARE(kept->cas(), fresh->cas());
}

void TestAccountManager::refusedRecoveryTellsOfTheSignOut()
{
    ManagerFixture f;
    QSignalSpy told(f.manager.get(), &CorvaneAccountManager::signedOutByService);
    // Nothing in force: nothing to tell.
    QVERIFY(!TaskWait::result(f.manager->recoverRejectedSession()));
    // A refresh that does not get through keeps the session, and says nothing.
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1));
    QVERIFY(TaskWait::result(f.manager->restore(false)));
    f.identity.injectFault(ManagerFixture::Endpoint::Refresh, ManagerFixture::Fault::dropped(), -1);
    QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
    QCOMPARE(told.size(), 0);
    // Refused for good while signed in: signed out, and told once.
    f.identity.clearFaults();
    f.identity.injectFault(ManagerFixture::Endpoint::Refresh,
                           ManagerFixture::Fault::withStatus(400, R"({"error":"invalid_grant"})"), -1);
    QVERIFY(!TaskWait::result(f.manager->recoverRejectedSession()));
    QCOMPARE(f.manager->state(), CorvaneAccountState::signedOut());
    QCOMPARE(told.size(), 1);
    // A second rejected request after that finds nobody signed in.
    QVERIFY(!TaskWait::result(f.manager->recoverRejectedSession()));
    QCOMPARE(told.size(), 1);
    // A deliberate sign-out is not the service's doing.
    f.storeSession(QStringLiteral("ca_two"), f.clock.now().addDays(1));
    QVERIFY(TaskWait::result(f.manager->restore(false)));
    TaskWait::result(f.manager->signOut());
    QCOMPARE(told.size(), 1);
}

// The service refuses for good a refresh made inside a request (here the early refresh of a
// session that ends tomorrow, before the app-data token is asked for): the session is known to be
// ended then, so the user is signed out and told at once, not at the next request that recovers.
void TestAccountManager::refreshRefusedInsideARequestEndsTheSessionAtOnce()
{
    ManagerFixture f;
    QSignalSpy told(f.manager.get(), &CorvaneAccountManager::signedOutByService);
    f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1));
    QVERIFY(TaskWait::result(f.manager->restore(false)));
    f.identity.injectFault(ManagerFixture::Endpoint::Refresh,
                           ManagerFixture::Fault::withStatus(400, R"({"error":"invalid_grant"})"), -1);
    try {
        (void)TaskWait::result(f.manager->getAppDataToken());
    } catch (const std::exception &) {
        // Whatever the request itself answered, the session is over.
    }
    QCOMPARE(f.manager->state(), CorvaneAccountState::signedOut());
    QCOMPARE(told.size(), 1);
    QVERIFY(f.manager->sessionEndedByService());
    QVERIFY(!f.stored());
}

void TestAccountManager::signOutAwaitsTheRevocation_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::newRow("held") << false;
    QTest::newRow("dropped") << true;
}

void TestAccountManager::signOutAwaitsTheRevocation()
{
    QFETCH(bool, dropped);
    ManagerFixture f;
    const auto s = f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(1));
    f.identity.injectFault(ManagerFixture::Endpoint::Revoke,
                           dropped ? ManagerFixture::Fault::dropped() : ManagerFixture::Fault::held(),
                           dropped ? -1 : 1);
    auto out = std::make_shared<Pending<bool>>();
    auto task = trackVoid(f.manager->signOut(), out);
    if (!dropped) {
        QTRY_COMPARE(f.identity.heldCount(), 1);
        QTest::qWait(20);
        QVERIFY(!out->done);
        QVERIFY(f.stored()); // not deleted before the revocation has answered
        f.identity.releaseHeld();
    }
    QTRY_VERIFY(out->done);
    QVERIFY(!out->error);
    QVERIFY(!f.stored());
    QCOMPARE(f.manager->state(), CorvaneAccountState::signedOut());
    QCOMPARE(f.identity.isRevoked(s.cas), !dropped);
}

QTEST_MAIN(TestAccountManager)
#include "tst_accountmanager.moc"
