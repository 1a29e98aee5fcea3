#include "account/CorvaneAccountManager.h"
#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "account/ui/CorvaneSignInScreen.h"
#include "app/SessionSettingsBackend.h"
#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "onboarding/LoginFirstFlowView.h"
#include "panel/MenuBarView.h"
#include "platform/KeyringChanges.h"
#include "platform/Preferences.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/FakeBrowser.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/TestAnalytics.h"
#include "support/TestApp.h"
#include "support/TestEnvironment.h"
#include "support/WidgetChecks.h"

#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

// The composed application with its account against the stand-ins: the launch restore and the
// delegate's wait, the gate's sign-in through the browser and the URL hand-over, and sign-out.

namespace {
const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

// No keyring until the test makes one: what is written is kept in memory for the run (and read
// back from there), as the program's store does then.
class KeyringMadeLater : public FakeSecretStore
{
public:
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        return inMemoryOnly(FakeSecretStore::add(service, account, data));
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        return inMemoryOnly(FakeSecretStore::update(service, account, data));
    }
    bool keptInMemory() const override { return inMemory; }
    std::atomic<bool> inMemory{true};

private:
    int inMemoryOnly(int status) const
    {
        return status == SecretStatus::success && inMemory ? SecretStatus::keptInMemoryOnly : status;
    }
};

// A keyring whose window, asked for when the user signs in (a new keyring, an unlock), stays up
// until the test answers it.
class KeyringWithAWindow : public FakeSecretStore
{
public:
    void offerUnlock(const QString &, const QString &) override { windowUp = true; }
    bool preparing() const override { return windowUp; }
    bool awaitingPerson() const override { return windowUp; }
    void answer()
    {
        windowUp = false;
        KeyringChanges::shared().announceOfferSettled();
    }

private:
    std::atomic<bool> windowUp{false};
};
} // namespace

class TestAccountWiring : public QObject
{
    Q_OBJECT

    struct World
    {
        TestEnvironment env;
        StandInIdentityService identity;
        StandInAuthService auth{&identity};
        StandInNotesService notes;
        FakeBrowser browser;
        QStringList identified;
        std::unique_ptr<TestApp> app;

        World()
        {
            identity.installAsIdentity();
            notes.installAsApi();
            qputenv("PLUMETTA_AUTH_URL", auth.baseUrl().toString().toUtf8());
            QObject::connect(&identity, &StandInIdentityService::tokenIssued, &notes,
                             [this](const QString &cas, const QString &id) { notes.addAccount(cas, id); });
            auth.setExpectedClient(QStringLiteral("plumetta"), QStringLiteral("plumetta://auth/callback"),
                                   QStringLiteral("plumetta"));
            auth.setExpectedScopes({QStringLiteral("corvane.account")});
            auth.setAccount(kAccount, QStringLiteral("user@example.com"));
            TestAnalytics::setIdentify([this](const QString &id) { identified.append(id); });
            // The browser hands the redirect to the application as the URL scheme would.
            browser.onCallback = [this](const QString &url) {
                if (app)
                    app->delegate()->applicationOpen({url});
            };
        }
        ~World()
        {
            app.reset();
            TestAnalytics::setIdentify({});
            qunsetenv("PLUMETTA_AUTH_URL");
        }

        void launch(int restoreWaitMs = AppDelegate::Timings().restoreWaitMs)
        {
            PlumettaApp::Hooks hooks;
            hooks.adjustDelegate = [restoreWaitMs](AppDelegate::Services &services) {
                services.timings.gateDelayMs = 0;
                services.timings.restorePollMs = 10;
                services.timings.restoreWaitMs = restoreWaitMs;
            };
            app = std::make_unique<TestApp>(QStringList{QStringLiteral("plumetta")}, std::move(hooks));
            app->delegate()->applicationDidFinishLaunching();
        }
        SubscriptionService *session() const { return app->app->subscriptionService(); }
    };

private Q_SLOTS:
    void launchWithStoredSessionSkipsTheGate();
    void restoreOutlastingTheLaunchWaitMovesTheGateOn();
    void gateSignsInAndSignOutLeavesNothing();
    void noteWrittenSignedOutGoesIntoTheAccountSignedIn();
    void sessionRefusedWhileInForceOpensTheSignInStep();
    void sessionRefusedAtLaunchSaysWhy();
    void lockedKeyringAtLaunchGoesOnOnceUnlocked_data();
    void lockedKeyringAtLaunchGoesOnOnceUnlocked();
    void keyringMadeLaterEndsTheNotRememberedLines();
    void signInStepSaysTheKeyringWindowWaits();
};

void TestAccountWiring::launchWithStoredSessionSkipsTheGate()
{
    World w;
    Preferences::shared().setValue(QStringLiteral("plumetta.syncEnabled"), true);
    const auto s = w.identity.createSession(kAccount, QStringLiteral("user@example.com"),
                                            QDateTime::currentDateTimeUtc().addDays(30));
    KeychainStorage(QStringLiteral("plumetta"))
        .setJSON(
            StoredSession(s.cas, s.refreshToken, s.expiresAt,
                          CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("user@example.com"), std::nullopt),
                          QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc()),
            KeychainStorage::Keys::session);
    w.launch();
    QSignalSpy finished(w.app->delegate(), &AppDelegate::launchTaskFinished);
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(w.session()->didCompleteLaunchRestore());
    QVERIFY(w.session()->launchIsSignedIn());
    QCOMPARE(w.identified, QStringList{kAccount});
    QVERIFY(!w.app->delegate()->onboardingWindow());
    QCOMPARE(w.app->delegate()->accountLink()->currentSessionAccountId(), kAccount);
    // The launch refresh ran for the signed-in account.
    QTRY_VERIFY(!w.notes.requests(StandInNotesService::Endpoint::List).isEmpty());
    QCOMPARE(w.notes.requests(StandInNotesService::Endpoint::List).first().accountId, kAccount);
}

// The stored session has run out, so the launch restore refreshes it; the service holds that
// answer past the launch wait (shortened here), so the gate opens on its sign-in step. When the
// refresh comes through, the gate moves on by itself: the account is signed in, and a known
// account with the demonstration seen has nothing left to do there.
void TestAccountWiring::restoreOutlastingTheLaunchWaitMovesTheGateOn()
{
    World w;
    Preferences::shared().setValue(GateController::demoAcknowledgedKey, true);
    const auto s = w.identity.createSession(kAccount, QStringLiteral("user@example.com"));
    KeychainStorage(QStringLiteral("plumetta"))
        .setJSON(
            StoredSession(s.cas, s.refreshToken, QDateTime::currentDateTimeUtc().addSecs(-60),
                          CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("user@example.com"), std::nullopt),
                          QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc().addDays(-30)),
            KeychainStorage::Keys::session);
    w.identity.injectFault(StandInIdentityService::Endpoint::Refresh, StandInIdentityService::Fault::held());
    w.launch(50);
    QTRY_COMPARE(w.identity.heldCount(), 1);
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    auto *gate = w.app->delegate()->onboardingWindow()->findChild<LoginFirstFlowView *>();
    QVERIFY(gate);
    QTRY_COMPARE(gate->controller()->step(), GateController::GateStep::signIn);
    QVERIFY(!w.session()->didCompleteLaunchRestore());
    QVERIFY(!w.session()->isAuthenticated());

    QCOMPARE(w.identity.releaseHeld(), 1);
    QTRY_VERIFY(w.session()->didCompleteLaunchRestore());
    QTRY_VERIFY(w.session()->isAuthenticated());
    QTRY_VERIFY(!w.app->delegate()->onboardingWindow());
    QCOMPARE(w.app->delegate()->accountLink()->welcomeAcknowledgedIds(), QStringList{kAccount});
    QCOMPARE(w.identity.requests(StandInIdentityService::Endpoint::Refresh).size(), 1);
    QVERIFY(w.identity.violations().isEmpty());
}

void TestAccountWiring::gateSignsInAndSignOutLeavesNothing()
{
    World w;
    // The demonstration was seen already: the gate closes once the sign-in is through.
    Preferences::shared().setValue(GateController::demoAcknowledgedKey, true);
    w.launch();
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    auto *gate = w.app->delegate()->onboardingWindow()->findChild<LoginFirstFlowView *>();
    QVERIFY(gate);
    auto *email = gate->findChild<QAbstractButton *>(QStringLiteral("emailButton"));
    QVERIFY(email);
    QTest::mouseClick(email, Qt::LeftButton);

    // The browser, the hand-over through the delegate, the exchange; success closes the gate.
    QTRY_VERIFY(w.session()->isAuthenticated());
    // A new account is welcomed first.
    if (QTest::qWaitFor(
            [&] {
                return !w.app->delegate()->onboardingWindow()
                    || gate->controller()->step() == GateController::GateStep::welcome;
            },
            10000)
        && w.app->delegate()->onboardingWindow()) {
        auto *cont = gate->findChild<QAbstractButton *>(QStringLiteral("continueButton"));
        QVERIFY(cont);
        QTest::mouseClick(cont, Qt::LeftButton);
    }
    QTRY_VERIFY(!w.app->delegate()->onboardingWindow());
    QVERIFY(w.auth.violations().isEmpty());
    QCOMPARE(w.browser.opened.size(), 1);
    QCOMPARE(w.identified, QStringList{kAccount});
    SyncService *sync = w.app->app->syncService();
    QVERIFY(sync->enabled());
    QTRY_VERIFY(!w.notes.requests(StandInNotesService::Endpoint::List).isEmpty());
    QTRY_VERIFY(!sync->isSyncing());

    PlumetStore *store = w.app->app->plumetStore();
    store->createPlumet(QStringLiteral("mine"), QStringLiteral("text"));
    const QString notesFile = store->storeURL();
    w.app->panel()->preparePanel();
    QVERIFY(!w.app->panel()->view()->isShowingEmptyState());

    w.session()->deactivate();
    QTRY_VERIFY(!w.session()->isAuthenticated());
    QVERIFY(!w.app->delegate()->accountLink()->currentSessionAccountId());
    QVERIFY(w.app->panel()->view()->isShowingEmptyState());
    QVERIFY(store->plumets().isEmpty());
    QVERIFY(QFile::exists(notesFile));
}

// The user closes the first-run window, writes a note, and signs in later from Settings: the note
// is kept, in the account, and reaches the service.
void TestAccountWiring::noteWrittenSignedOutGoesIntoTheAccountSignedIn()
{
    World w;
    Preferences::shared().setValue(GateController::demoAcknowledgedKey, true);
    w.launch();
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    w.app->delegate()->onboardingWindow()->close();
    QTRY_VERIFY(!w.app->delegate()->onboardingWindow());
    PlumetStore *store = w.app->app->plumetStore();
    QVERIFY(!store->currentAccountScope());
    const QUuid id = store->createPlumet(QStringLiteral("written signed out"), QStringLiteral("kept")).id;

    SessionSettingsBackend *settings = w.app->app->settingsBackend();
    QVERIFY(settings);
    QCOMPARE(QCoro::waitFor(settings->beginSignIn(std::nullopt)).kind, SignInResult::Kind::success);
    QTRY_VERIFY(w.session()->isAuthenticated());
    QCOMPARE(store->currentAccountScope(), std::optional<QString>(kAccount));
    QVERIFY2(store->plumet(id), "the note written while signed out is gone");
    QCOMPARE(store->plumet(id)->title, QStringLiteral("written signed out"));
    QTRY_COMPARE(w.notes.note(kAccount, NotesServiceWire::idForWire(id)).value(QStringLiteral("title")).toString(),
                 QStringLiteral("written signed out"));
    QTRY_COMPARE(store->plumet(id)->syncState, Plumet::SyncState::synced);
    store->finishPendingSaves();
    QFile file(store->storeURL());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("written signed out"));
}

void TestAccountWiring::sessionRefusedWhileInForceOpensTheSignInStep()
{
    World w;
    Preferences::shared().setValue(QStringLiteral("plumetta.syncEnabled"), true);
    const auto s = w.identity.createSession(kAccount, QStringLiteral("user@example.com"),
                                            QDateTime::currentDateTimeUtc().addDays(30));
    KeychainStorage(QStringLiteral("plumetta"))
        .setJSON(
            StoredSession(s.cas, s.refreshToken, s.expiresAt,
                          CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("user@example.com"), std::nullopt),
                          QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc()),
            KeychainStorage::Keys::session);
    w.launch();
    QSignalSpy finished(w.app->delegate(), &AppDelegate::launchTaskFinished);
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(!w.app->delegate()->onboardingWindow());
    SyncService *sync = w.app->app->syncService();
    QTRY_VERIFY(!w.notes.requests(StandInNotesService::Endpoint::List).isEmpty());
    QTRY_VERIFY(!sync->isSyncing());

    // The service ends the session (a refresh whose answer was lost spent it): its token is
    // refused, and so is its refresh. A note made meanwhile is not pushed.
    w.notes.revokeToken(s.cas);
    w.identity.injectFault(StandInIdentityService::Endpoint::Refresh,
                           StandInIdentityService::Fault::withStatus(400, R"({"error":"invalid_grant"})"), -1);
    PlumetStore *store = w.app->app->plumetStore();
    store->createPlumet(QStringLiteral("made meanwhile"), QStringLiteral("kept"));
    store->finishPendingSaves();
    const QString notesFile = store->storeURL();
    sync->requestImmediateSync();
    QTRY_VERIFY(!w.session()->isAuthenticated());
    // Told to the user: the first-run window, on its sign-in step, saying why.
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    auto *gate = w.app->delegate()->onboardingWindow()->findChild<LoginFirstFlowView *>();
    QVERIFY(gate);
    QCOMPARE(gate->controller()->step(), GateController::GateStep::signIn);
    QVERIFY(gate->findChild<QAbstractButton *>(QStringLiteral("emailButton")));
    QTRY_COMPARE(gate->controller()->signInPhase().kind(), CorvaneSignInScreen::Phase::Kind::error);
    QVERIFY2(
        gate->controller()->signInPhase().message().startsWith(QStringLiteral("Your session ended. Sign in again")),
        qPrintable(gate->controller()->signInPhase().message()));
    // The note stays on disk for the account; signed in again, it is there.
    QFile file(notesFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("made meanwhile"));
    w.identity.clearFaults();
    QTest::mouseClick(gate->findChild<QAbstractButton *>(QStringLiteral("emailButton")), Qt::LeftButton);
    QTRY_VERIFY(w.session()->isAuthenticated());
    QTRY_VERIFY(std::any_of(store->plumets().cbegin(), store->plumets().cend(),
                            [](const Plumet &p) { return p.title == QStringLiteral("made meanwhile"); }));
}

// The session this device held was ended at the service (its last refresh answer never arrived):
// the launch's refresh is refused, and the sign-in step says why rather than greeting a new user.
void TestAccountWiring::sessionRefusedAtLaunchSaysWhy()
{
    World w;
    const auto s = w.identity.createSession(kAccount, QStringLiteral("user@example.com"),
                                            QDateTime::currentDateTimeUtc().addSecs(-60));
    KeychainStorage(QStringLiteral("plumetta"))
        .setJSON(
            StoredSession(s.cas, s.refreshToken, s.expiresAt,
                          CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("user@example.com"), std::nullopt),
                          QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc()),
            KeychainStorage::Keys::session);
    w.identity.injectFault(StandInIdentityService::Endpoint::Refresh,
                           StandInIdentityService::Fault::withStatus(400, R"({"error":"invalid_grant"})"), -1);
    w.launch();
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    auto *gate = w.app->delegate()->onboardingWindow()->findChild<LoginFirstFlowView *>();
    QVERIFY(gate);
    QCOMPARE(gate->controller()->step(), GateController::GateStep::signIn);
    QTRY_COMPARE(gate->controller()->signInPhase().kind(), CorvaneSignInScreen::Phase::Kind::error);
    QVERIFY2(gate->controller()->signInPhase().message().startsWith(QStringLiteral("Your session ended.")),
             qPrintable(gate->controller()->signInPhase().message()));
}

// Signed in before, the keyring unreadable at launch: the sign-in step opens and says what
// happened (locked, access declined, not answering). The keyring is unlocked later and says so,
// or answers again: the stored session is read, the step closes by itself and the launch's pull
// runs, without a relaunch. A keyring that does not answer is read again by itself.
void TestAccountWiring::lockedKeyringAtLaunchGoesOnOnceUnlocked_data()
{
    QTest::addColumn<int>("keyring");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("announced"); // the keyring tells of its change
    QTest::newRow("locked") << int(SecretStatus::interactionNotAllowed) << QStringLiteral("Your keyring is locked")
                            << true;
    QTest::newRow("access declined") << int(SecretStatus::userCanceled)
                                     << QStringLiteral("Access to your keyring was declined") << true;
    // Nothing was saved without a keyring: the step is a first sign-in's, which offers to make one.
    QTest::newRow("no keyring set up") << int(SecretStatus::noDefaultKeychain) << QString() << true;
    QTest::newRow("not answering") << int(SecretStatus::notAvailable) << QStringLiteral("Your keyring isn't answering")
                                   << false;
}

void TestAccountWiring::lockedKeyringAtLaunchGoesOnOnceUnlocked()
{
    QFETCH(int, keyring);
    QFETCH(QString, sentence);
    QFETCH(bool, announced);
    World w;
    Preferences::shared().setValue(GateController::demoAcknowledgedKey, true);
    Preferences::shared().setValue(QStringLiteral("plumetta.syncEnabled"), true);
    const auto s = w.identity.createSession(kAccount, QStringLiteral("user@example.com"),
                                            QDateTime::currentDateTimeUtc().addDays(30));
    KeychainStorage(QStringLiteral("plumetta"))
        .setJSON(
            StoredSession(s.cas, s.refreshToken, s.expiresAt,
                          CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("user@example.com"), std::nullopt),
                          QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc()),
            KeychainStorage::Keys::session);
    w.env.secrets().setFailure(keyring);
    w.launch();
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    auto *gate = w.app->delegate()->onboardingWindow()->findChild<LoginFirstFlowView *>();
    QVERIFY(gate);
    QTRY_COMPARE(gate->controller()->step(), GateController::GateStep::signIn);
    if (sentence.isEmpty()) {
        QTRY_COMPARE(gate->controller()->signInPhase(), CorvaneSignInScreen::Phase::ready());
    } else {
        QTRY_COMPARE(gate->controller()->signInPhase().kind(), CorvaneSignInScreen::Phase::Kind::error);
        QVERIFY2(gate->controller()->signInPhase().message().startsWith(sentence),
                 qPrintable(gate->controller()->signInPhase().message()));
    }
    QVERIFY(w.notes.requests(StandInNotesService::Endpoint::List).isEmpty());

    w.env.secrets().setFailure(std::nullopt);
    if (announced)
        KeyringChanges::shared().announce();
    QTRY_VERIFY(w.session()->isAuthenticated());
    QTRY_VERIFY(!w.app->delegate()->onboardingWindow());
    QTRY_VERIFY(!w.notes.requests(StandInNotesService::Endpoint::List).isEmpty());
    QCOMPARE(w.notes.requests(StandInNotesService::Endpoint::List).first().accountId, kAccount);
    QVERIFY(w.identity.violations().isEmpty());
}

// Signed in with no keyring to keep the session, the welcome step and Settings' account card say
// it will not be remembered; a keyring made while both are shown keeps it, and both stop saying so
// without being opened again.
void TestAccountWiring::keyringMadeLaterEndsTheNotRememberedLines()
{
    KeyringMadeLater keyring;
    World w;
    SecretStore::setShared(&keyring);
    w.launch();
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    auto *gate = w.app->delegate()->onboardingWindow()->findChild<LoginFirstFlowView *>();
    QVERIFY(gate);
    QTRY_VERIFY(gate->findChild<QAbstractButton *>(QStringLiteral("emailButton")));
    QTest::mouseClick(gate->findChild<QAbstractButton *>(QStringLiteral("emailButton")), Qt::LeftButton);
    QTRY_COMPARE(gate->controller()->step(), GateController::GateStep::welcome);
    QVERIFY(w.app->app->subscriptionService()->bridge()->manager()->sessionLastsForThisRunOnly());
    auto *welcomeLine = gate->findChild<QLabel *>(QStringLiteral("signInNotRemembered"));
    QVERIFY(welcomeLine);
    QTRY_VERIFY(welcomeLine->isVisible());
    w.app->delegate()->showSettingsWindow();
    QTRY_VERIFY(w.app->delegate()->settingsWindow());
    auto *settingsLine
        = w.app->delegate()->settingsWindow()->findChild<QLabel *>(QStringLiteral("signInLastsUntilQuit"));
    QVERIFY(settingsLine);
    QTRY_VERIFY(settingsLine->isVisible());

    keyring.inMemory = false;
    KeyringChanges::shared().announce();
    QTRY_VERIFY(!w.app->app->subscriptionService()->bridge()->manager()->sessionLastsForThisRunOnly());
    QTRY_VERIFY(!welcomeLine->isVisible());
    QTRY_VERIFY(!settingsLine->isVisible());
    QCOMPARE(gate->controller()->step(), GateController::GateStep::welcome);
    QVERIFY(w.app->delegate()->settingsWindow()->isVisible());
}

// The browser has handed back and the service has answered, but the keyring's window the sign-in
// asked for is still up (perhaps under the program's): the sign-in step says it waits on that
// window, and stops saying so once it is answered.
void TestAccountWiring::signInStepSaysTheKeyringWindowWaits()
{
    KeyringWithAWindow keyring;
    World w;
    SecretStore::setShared(&keyring);
    w.launch();
    QTRY_VERIFY(w.app->delegate()->onboardingWindow());
    auto *gate = w.app->delegate()->onboardingWindow()->findChild<LoginFirstFlowView *>();
    QVERIFY(gate);
    QTRY_VERIFY(gate->findChild<QAbstractButton *>(QStringLiteral("emailButton")));
    auto *row = gate->findChild<QLabel *>(QStringLiteral("errorRow"));
    QVERIFY(row);
    QTest::mouseClick(gate->findChild<QAbstractButton *>(QStringLiteral("emailButton")), Qt::LeftButton);
    QTRY_COMPARE(w.identity.requests(StandInIdentityService::Endpoint::Exchange).size(), 1);
    const QString waits = QStringLiteral("Your keyring's window is waiting for an answer.");
    QTRY_VERIFY2(gate->controller()->displayedSignInPhase().message().startsWith(waits),
                 qPrintable(gate->controller()->displayedSignInPhase().message()));
    QCOMPARE(gate->controller()->displayedSignInPhase().kind(), CorvaneSignInScreen::Phase::Kind::busy);
    QTRY_VERIFY(row->isVisible());
    QVERIFY(row->text().startsWith(waits));
    QTRY_COMPARE(WidgetChecks::cutTexts(gate), QStringList());
    QVERIFY(!w.session()->isAuthenticated());

    keyring.answer();
    QTRY_VERIFY(w.session()->isAuthenticated());
    QVERIFY(!row->isVisible() || !row->text().startsWith(waits));
    QVERIFY(!gate->controller()->displayedSignInPhase().message().startsWith(waits));
    QByteArray stored;
    QCOMPARE(keyring.copy(QStringLiteral("com.corvane.account.plumetta"), KeychainStorage::Keys::session, &stored),
             SecretStatus::success);
    QVERIFY(stored.contains(kAccount.toUtf8()));
}

QTEST_MAIN(TestAccountWiring)
#include "tst_accountwiring.moc"
