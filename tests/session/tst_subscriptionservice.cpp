/*
 * Qt Test cases that drive SubscriptionService through SessionFixture, which connects it to the
 * account manager behind a bridge, the note store and the sync engine, with identity and notes
 * services, browser and secret store faked. Most tests build a fresh fixture, call attach, and
 * then check the outcome in several places: the service's getters, the tracked analytics events,
 * the accounts passed to identify, the published context and the diagnostic log buffer. Each
 * `_data` table feeds the test of the same name, and integer columns select fault cases through a
 * switch. A test that swaps the shared secret store puts the fixture's store back with a scope
 * guard, so later tests do not inherit it.
 */
#include "SessionFixture.h"

#include "account/CorvaneError.h"
#include "account/OAuthDriver.h"
#include "foundation/DiagnosticLogger.h"
#include "foundation/KeychainHelper.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <stdexcept>

// The session service with the real account manager, store and sync engine against the stand-ins:
// the mirror, the launch restore, sign-in with its events and sync, sign-out and the reset.

namespace {

// Account id shared by the tests. It is longer than 13 characters, so the display name of an
// e-mail-less sign-in is shortened, as the "uuid shortened" row expects.
const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

// Returns the buffered log entries of one category, each as "level msg". This is the form the
// signInFailures rows use for their expected log line. The list is empty when no entry has that
// category.
QStringList logLines(const QString &category)
{
    QStringList lines;
    const auto entries = DiagnosticLogger::shared().buffer();
    for (const LogEntry &e : entries) {
        if (e.category == category)
            lines.append(e.level + u' ' + e.msg);
    }
    return lines;
}

// The program's keyring, which can stop answering: each read then answers "did not answer", as the
// program's store does at the end of its bound, and those made on the main thread are counted.
// Without a keyring (`memoryOnly`), what is written is kept in memory for the run.
class KeyringThatStops : public FakeSecretStore
{
public:
    // Before stopped is set, reads go to FakeSecretStore. Afterwards every read answers
    // notAvailable for any service or account and leaves the stored items untouched. Only reads
    // made on the application's own thread are counted, because the thread check compares against
    // QCoreApplication's thread.
    int copy(const QString &service, const QString &account, QByteArray *out) override
    {
        if (!stopped)
            return FakeSecretStore::copy(service, account, out);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++mainThreadReads;
        return SecretStatus::notAvailable;
    }
    // Writes still reach FakeSecretStore. A success is then reported as keptInMemoryOnly when
    // memoryOnly is set, and any other status passes through unchanged.
    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        return inMemoryOnly(FakeSecretStore::add(service, account, data));
    }
    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        return inMemoryOnly(FakeSecretStore::update(service, account, data));
    }
    // Lets the code under test tell that what it wrote does not outlive the run.
    bool keptInMemory() const override { return memoryOnly; }

    // Atomic because the test thread sets it while copy may run on a worker thread.
    std::atomic<bool> stopped{false};
    // Read with load() after the main-thread call, so reads from any thread can bump it without a
    // data race.
    std::atomic<int> mainThreadReads{0};
    // A plain bool, set once before the store is installed as the shared one.
    bool memoryOnly = false;

private:
    int inMemoryOnly(int status) const
    {
        // && binds tighter than ?:, so only a success while memoryOnly is set is turned into
        // keptInMemoryOnly.
        return status == SecretStatus::success && memoryOnly ? SecretStatus::keptInMemoryOnly : status;
    }
};

} // namespace

class TestSubscriptionService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void constructionClearsTheEarlierScheme();
    void launchRestore_data();
    void launchRestore();
    void mirrorOfTheSignedInAccount_data();
    void mirrorOfTheSignedInAccount();
    void signInSendsEventsIdentifiesAndSyncs_data();
    void signInSendsEventsIdentifiesAndSyncs();
    void signInFailures_data();
    void signInFailures();
    void friendlyMessages_data();
    void friendlyMessages();
    void windowsForTheSignIn_data();
    void windowsForTheSignIn();
    void rejectedNotesSessionIsRecovered();
    void sessionInForceIsAnsweredWithoutTheKeyring_data();
    void sessionInForceIsAnsweredWithoutTheKeyring();
    void deactivateLeavesNothingOfTheAccount();
    void resetClearsTheAccountsItems_data();
    void resetClearsTheAccountsItems();
};

// Constructing a SubscriptionService alone, with no attach or sign-in, must remove the earlier
// scheme. That means the eight secret-store entries under the bundle service, plus the
// subscriberEmail keychain item and preference. The deviceId item and the sync preference must
// stay as they were.
void TestSubscriptionService::constructionClearsTheEarlierScheme()
{
    TestEnvironment env;
    const QString bundle = QStringLiteral("com.corvane.Plumetta");
    const QStringList legacy{
        QStringLiteral("corvaneAccount.appSessionToken"),   QStringLiteral("corvaneAccount.id"),
        QStringLiteral("corvaneAccount.sessionExpiresAt"),  QStringLiteral("corvaneAccount.pending.state"),
        QStringLiteral("corvaneAccount.pending.nonce"),     QStringLiteral("corvaneAccount.pending.codeVerifier"),
        QStringLiteral("corvaneAccount.pending.startedAt"), QStringLiteral("corvaneAccount.pending.loopbackPort")};
    // Each seed must report success, so a later itemNotFound shows the service deleted it rather
    // than that the write never happened.
    for (const QString &name : legacy)
        QCOMPARE(env.secrets().add(bundle, name, "old"), SecretStatus::success);
    KeychainHelper::save(QStringLiteral("old@example.com"), QStringLiteral("subscriberEmail"));
    KeychainHelper::save(QStringLiteral("kept"), QStringLiteral("deviceId"));
    Preferences::shared().setValue(QStringLiteral("subscriberEmail"), QStringLiteral("old@example.com"));
    Preferences::shared().setValue(QStringLiteral("plumetta.syncEnabled"), true);

    // The DeviceService only has to outlive the service built from its address in this scope.
    DeviceService device;
    SubscriptionService service(&device);
    QByteArray out;
    for (const QString &name : legacy)
        QCOMPARE(env.secrets().copy(bundle, name, &out), SecretStatus::itemNotFound);
    QVERIFY(!KeychainHelper::load(QStringLiteral("subscriberEmail")));
    QVERIFY(!Preferences::shared().contains(QStringLiteral("subscriberEmail")));
    // Nothing else is touched.
    QCOMPARE(KeychainHelper::load(QStringLiteral("deviceId")), QStringLiteral("kept"));
    QVERIFY(Preferences::shared().boolValue(QStringLiteral("plumetta.syncEnabled")));
    // With no account the display name falls back to this fixed text.
    QCOMPARE(service.accountDisplayName(), QStringLiteral("Not signed in"));
}

void TestSubscriptionService::launchRestore_data()
{
    QTest::addColumn<int>("stored"); // 0 none, 1 valid, 2 expired (refreshed), 3 refused for good
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("nothing stored") << 0 << false;
    QTest::newRow("valid session") << 1 << true;
    QTest::newRow("expired, refreshed") << 2 << true;
    QTest::newRow("expired, refused") << 3 << false;
}

// Checks what the launch restore leaves behind for each stored-session case. The restore counts as
// finished when didCompleteLaunchRestoreChanged fires once during attach.
void TestSubscriptionService::launchRestore()
{
    QFETCH(int, stored);
    QFETCH(bool, signedIn);
    SessionFixture f;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Row 1 stores a session that is still valid for 30 days, so no refresh is needed.
    if (stored == 1)
        f.storeSession(kAccount, now.addDays(30));
    // Rows 2 and 3 both store a session that expired a minute ago, so the restore has to call the
    // refresh endpoint.
    if (stored >= 2)
        f.storeSession(kAccount, now.addSecs(-60));
    // Row 3 answers the refresh with 400 invalid_grant, which must end signed out rather than keep
    // the expired session.
    if (stored == 3)
        f.identity.injectFault(StandInIdentityService::Endpoint::Refresh,
                               StandInIdentityService::Fault::withStatus(400, R"({"error":"invalid_grant"})"));
    // Created before attach so the single emission during the restore is counted.
    QSignalSpy restored(f.service.get(), &SubscriptionService::didCompleteLaunchRestoreChanged);
    // Whoever waits for the restore (the launch refresh) finds the account and its notes applied.
    std::optional<bool> authenticatedAtCompletion;
    std::optional<QString> scopeAtCompletion;
    // The lambda records state at the moment of the signal. This checks that the account and the
    // note store's scope are already applied when completion is announced, not just afterwards.
    connect(f.service.get(), &SubscriptionService::didCompleteLaunchRestoreChanged, this, [&] {
        authenticatedAtCompletion = f.service->isAuthenticated();
        scopeAtCompletion = f.store->currentAccountScope().value_or(QString());
    });
    // By the time attach returns, the restore has completed and signalled.
    QVERIFY(f.attach());
    QCOMPARE(restored.size(), 1);
    QCOMPARE(authenticatedAtCompletion, std::optional<bool>(signedIn));
    QCOMPARE(scopeAtCompletion, std::optional<QString>(signedIn ? kAccount : QString()));
    QCOMPARE(f.service->launchIsSignedIn(), signedIn);
    // The verification's own account is identified, once, even though its state was still queued.
    QCOMPARE(f.identified, signedIn ? QStringList{kAccount} : QStringList{});
    // QTRY because the service's mirror may be updated through queued state after the restore.
    QTRY_COMPARE(f.service->isAuthenticated(), signedIn);
    QCOMPARE(f.service->corvaneAccountID(), signedIn ? kAccount : QString());
    QCOMPARE(f.store->currentAccountScope(), signedIn ? std::optional<QString>(kAccount) : std::nullopt);
    QCOMPARE(f.identified.size(), signedIn ? 1 : 0);
    // The last published context must carry the auth state that matches the restore's outcome.
    QCOMPARE(f.published.last().value(QStringLiteral("auth_state")).toString(),
             signedIn ? QStringLiteral("signed_in") : QStringLiteral("signed_out"));
}

void TestSubscriptionService::mirrorOfTheSignedInAccount_data()
{
    QTest::addColumn<QString>("accountId");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QString>("displayName");
    QTest::newRow("e-mail shown") << kAccount << QStringLiteral("a@example.com") << true
                                  << QStringLiteral("a@example.com");
    // kAccount has no e-mail, so its display name is its first 9 characters, "...", and its last
    // 4.
    QTest::newRow("uuid shortened") << kAccount << QString() << true << QStringLiteral("ca_0190a1...4a5b");
    // At 13 characters an id is shown whole.
    QTest::newRow("13 characters whole") << QStringLiteral("ca_0123456789") << QString() << true
                                         << QStringLiteral("ca_0123456789");
    // At 14 characters "ca_0123456789a" becomes "ca_012345" + "..." + "789a".
    QTest::newRow("14 characters cut") << QStringLiteral("ca_0123456789a") << QString() << true
                                       << QStringLiteral("ca_012345...789a");
    // A sign-in with an id lacking the lower-case ca_ prefix still succeeds. It leaves
    // isAuthenticated false and signed_out in the analytics context, and the 7-character id is
    // shown whole.
    QTest::newRow("upper-case prefix") << QStringLiteral("CA_0123") << QString() << false << QStringLiteral("CA_0123");
}

void TestSubscriptionService::mirrorOfTheSignedInAccount()
{
    QFETCH(QString, accountId);
    QFETCH(QString, email);
    QFETCH(bool, authenticated);
    QFETCH(QString, displayName);
    SessionFixture f;
    QVERIFY(f.attach());
    // Created after attach, so only changes caused by the sign-in are counted.
    QSignalSpy idChanged(f.service.get(), &SubscriptionService::corvaneAccountIDChanged);
    QCOMPARE(f.signIn(accountId, email).kind, SignInResult::Kind::success);
    QCOMPARE(f.service->corvaneAccountID(), accountId);
    QCOMPARE(f.service->accountEmail(), email);
    QCOMPARE(f.service->isAuthenticated(), authenticated);
    QCOMPARE(f.service->accountDisplayName(), displayName);
    QCOMPARE(idChanged.size(), 1);
    QCOMPARE(f.service->analyticsContext().value(QStringLiteral("auth_state")).toString(),
             authenticated ? QStringLiteral("signed_in") : QStringLiteral("signed_out"));

    // The same account again writes nothing; a failed attempt afterwards keeps the mirror.
    QCOMPARE(f.signIn(accountId, email).kind, SignInResult::Kind::success);
    QCOMPARE(idChanged.size(), 1);
    // A 500 from the exchange endpoint makes the third attempt fail. The mirror must still hold
    // the account from before.
    f.identity.injectFault(StandInIdentityService::Endpoint::Exchange, StandInIdentityService::Fault::withStatus(500));
    QCOMPARE(f.signIn(accountId, email).kind, SignInResult::Kind::failed);
    // Wait for the attempt to wind down before checking that the mirror kept its values.
    QTRY_VERIFY(!f.service->isAuthenticating());
    QCOMPARE(f.service->corvaneAccountID(), accountId);
    QCOMPARE(f.service->accountEmail(), email);
}

void TestSubscriptionService::signInSendsEventsIdentifiesAndSyncs_data()
{
    QTest::addColumn<bool>("casToken");
    QTest::addColumn<bool>("syncWasOn");
    QTest::addColumn<bool>("syncs");
    QTest::newRow("cas_ token, sync off") << true << false << true;
    QTest::newRow("cas_ token, sync on") << true << true << true;
    QTest::newRow("other token") << false << false << false;
}

// Sign-in must track its events, identify the account, and turn on sync and list the notes only
// when the exchange hands back a token of the cas_ kind.
void TestSubscriptionService::signInSendsEventsIdentifiesAndSyncs()
{
    QFETCH(bool, casToken);
    QFETCH(bool, syncWasOn);
    QFETCH(bool, syncs);
    SessionFixture f;
    f.sync->setEnabled(syncWasOn);
    QVERIFY(f.attach());
    // In the "other token" row the exchange answers 200 with a normal-looking body, but its cas
    // value lacks the cas_ prefix. It expires in 30 days and carries kAccount.
    if (!casToken) {
        const QByteArray body
            = QStringLiteral(
                  R"({"ok":true,"cas":"tok_plain","refresh_token":"rt_x","expires_at":"%1","corvane_account_id":"%2",)"
                  R"("email":"user@example.com","app_slug":"plumetta"})")
                  .arg(QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODateWithMs), kAccount)
                  .toUtf8();
        f.identity.injectFault(StandInIdentityService::Endpoint::Exchange,
                               StandInIdentityService::Fault::withStatus(200, body));
    }
    // Created after attach, so only the switch made by the sign-in is counted.
    QSignalSpy enabledChanged(f.sync.get(), &SyncService::enabledChanged);
    // Drops events from attach so the expected list starts at auth_started.
    f.tracked.clear();

    const SignInResult result = f.signIn(kAccount, QStringLiteral("user@example.com"), std::nullopt);
    QCOMPARE(result, SignInResult::success());
    // A successful sign-in here reports itself as a new user's.
    QVERIFY(f.service->lastSignInWasNewUser());
    QVERIFY(!f.service->isAuthenticating());
    QCOMPARE(f.trackedNames(),
             (QStringList{QStringLiteral("auth_started"), QStringLiteral("auth_completed"),
                          QStringLiteral("sign_in_completed")}));
    // auth_started and auth_completed carry the same source, transport and provider properties.
    // sign_in_completed carries only the method.
    const QVariantMap expected{{QStringLiteral("source"), QStringLiteral("corvane_account")},
                               {QStringLiteral("auth_transport"), QStringLiteral("aswas")},
                               {QStringLiteral("provider_hint"), QStringLiteral("none")}};
    QCOMPARE(f.tracked.at(0).properties, expected);
    QCOMPARE(f.tracked.at(1).properties, expected);
    QCOMPARE(f.tracked.at(2).properties, (QVariantMap{{QStringLiteral("method"), QStringLiteral("corvane_account")}}));
    // Identified with the account signIn answered, before its queued state reached the mirror.
    QCOMPARE(f.identified, QStringList{kAccount});

    // Sync ends up on if this sign-in turns it on or it was already on.
    QCOMPARE(f.sync->enabled(), syncs || syncWasOn);
    // enabledChanged fires only on a switch from off to on. In the "cas_ token, sync on" row it
    // stays at 0.
    QCOMPARE(enabledChanged.size(), syncs && !syncWasOn ? 1 : 0);
    using NotesEndpoint = StandInNotesService::Endpoint;
    if (syncs) {
        // Wait for the one list request, then for the pass to end, so no request is still in
        // flight.
        QTRY_COMPARE(f.notes.requests(NotesEndpoint::List).size(), 1);
        QTRY_VERIFY(!f.sync->isSyncing());
    } else {
        // With nothing to wait for, give any stray request 100 ms to show up before asserting
        // there was none.
        QTest::qWait(100);
    }
    QCOMPARE(f.notes.requests(NotesEndpoint::List).size(), syncs ? 1 : 0);
}

void TestSubscriptionService::signInFailures_data()
{
    QTest::addColumn<int>("fault"); // 0 cancel, 1 session expired (401), 2 server code with a URL, 3 no browser
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("errorProperty");
    QTest::addColumn<QString>("logLine");
    // The expected log line has the "level msg" form that logLines builds.
    QTest::newRow("cancelled") << 0 << int(SignInResult::Kind::cancelled) << QString() << QStringLiteral("cancelled")
                               << QStringLiteral("info sign_in_cancelled provider=google");
    QTest::newRow("session expired") << 1 << int(SignInResult::Kind::failed)
                                     << QStringLiteral("Sign-in didn't complete. Please try again.")
                                     << QStringLiteral("sessionExpired")
                                     << QStringLiteral(
                                            "error sign_in_failed error=Your session expired. Please sign in again.");
    // This row checks no message, error property or log line. Its checks are the redaction checks
    // at the end of signInFailures.
    QTest::newRow("code carrying an address")
        << 2 << int(SignInResult::Kind::failed) << QString() << QString() << QString();
    QTest::newRow("no browser") << 3 << int(SignInResult::Kind::failed)
                                << QStringLiteral("Sign-in failed: The browser could not be opened.")
                                << QStringLiteral("authorizationFailed(reason: \"The browser could not be opened.\")")
                                << QStringLiteral(
                                       "error sign_in_failed error=Sign-in failed: The browser could not be opened.");
}

void TestSubscriptionService::signInFailures()
{
    QFETCH(int, fault);
    QFETCH(int, kind);
    QFETCH(QString, message);
    QFETCH(QString, errorProperty);
    QFETCH(QString, logLine);
    SessionFixture f;
    QVERIFY(f.attach());
    // In the cancel row the browser holds the sign-in open. The timer polls every 10 ms and
    // cancels only after the browser has opened, so the cancel hits an attempt that is already
    // running.
    QTimer canceller;
    // The error text the server sends in row 2. It contains a host, a query with a code and a
    // cas_-style token, none of which may survive redaction.
    const QString secretUrl = QStringLiteral(
        "https://evil.example/cb?code=SplxlOBeZQQYbYS6WxSbIA&token=cas_9f8e7d6c5b4a39281706f5e4d3c2b1a0");
    switch (fault) {
    case 0:
        f.browser.mode = FakeBrowser::Mode::hold;
        connect(&canceller, &QTimer::timeout, this, [&f] {
            if (!f.browser.opened.isEmpty())
                f.bridge->manager()->cancelSignIn();
        });
        canceller.start(10);
        break;
    case 1:
        f.identity.injectFault(StandInIdentityService::Endpoint::Exchange,
                               StandInIdentityService::Fault::withStatus(401));
        break;
    case 2:
        f.identity.injectFault(StandInIdentityService::Endpoint::Exchange,
                               StandInIdentityService::Fault::withStatus(
                                   500, QStringLiteral(R"({"error":"%1"})").arg(secretUrl).toUtf8()));
        break;
    case 3: f.browser.mode = FakeBrowser::Mode::fail; break;
    }
    f.tracked.clear();
    // Each failure is driven through beginSignIn with the google hint and waited on through
    // TaskWait.
    const SignInResult result = TaskWait::result(f.service->beginSignIn(ProviderHint::google));
    QCOMPARE(int(result.kind), kind);
    // The message is compared when the row gives one, or when the result is not a failure; a
    // cancel must carry an empty message.
    if (!message.isEmpty() || kind != int(SignInResult::Kind::failed))
        QCOMPARE(result.message, message);
    QVERIFY(!f.service->isAuthenticating());
    QVERIFY(!f.service->lastSignInWasNewUser());
    QVERIFY(!f.service->isAuthenticated());
    QVERIFY(f.identified.isEmpty());
    // A failed or cancelled attempt tracks only these two events, with no completion event.
    QCOMPARE(f.trackedNames(), (QStringList{QStringLiteral("auth_started"), QStringLiteral("auth_failed")}));
    const QVariantMap failed = f.lastTracked(QStringLiteral("auth_failed"))->properties;
    QCOMPARE(failed.value(QStringLiteral("provider_hint")).toString(), QStringLiteral("google"));
    QCOMPARE(failed.value(QStringLiteral("auth_transport")).toString(), QStringLiteral("aswas"));
    const QString error = failed.value(QStringLiteral("error")).toString();
    // The error property is checked only for rows that give one.
    if (!errorProperty.isEmpty())
        QCOMPARE(error, errorProperty);
    if (!logLine.isEmpty())
        QVERIFY2(logLines(QStringLiteral("subscription")).contains(logLine),
                 qPrintable(logLines(QStringLiteral("subscription")).join(u'\n')));
    if (fault == 2) {
        // What the server sent passes through redaction: no address, query, code or token.
        QVERIFY2(error.startsWith(QLatin1String("serverError(")), qPrintable(error));
        // Both the tracked error property and every subscription log line are searched for each
        // fragment.
        for (const QString &leak : {QStringLiteral("evil.example"), QStringLiteral("SplxlOBeZQQYbYS6WxSbIA"),
                                    QStringLiteral("cas_9f8e7d6c5b4a39281706f5e4d3c2b1a0"), QStringLiteral("?code=")}) {
            QVERIFY2(!error.contains(leak), qPrintable(error));
            const QStringList lines = logLines(QStringLiteral("subscription"));
            for (const QString &line : lines)
                QVERIFY2(!line.contains(leak), qPrintable(line));
        }
    }
}

void TestSubscriptionService::friendlyMessages_data()
{
    QTest::addColumn<int>("error"); // 0 sessionExpired, 1 server error, 2 empty other error, 3 other error
    QTest::addColumn<QString>("message");
    QTest::newRow("session expired") << 0 << QStringLiteral("Sign-in didn't complete. Please try again.");
    QTest::newRow("server error") << 1 << QStringLiteral("Server error (503).");
    QTest::newRow("empty message") << 2 << QStringLiteral("Sign-in didn't complete. Please try again.");
    QTest::newRow("other error") << 3 << QStringLiteral("disk full");
    // An authorizationFailed with OAuthDriver's timeout reason is mapped to this message.
    QTest::newRow("browser time-out") << 4 << QStringLiteral("Sign-in took too long. Please try again.");
    // A keychain write refused with interactionNotAllowed is mapped to the locked-keyring message.
    QTest::newRow("save into a locked keyring")
        << 5 << QStringLiteral("Couldn't save your sign-in: the login keyring is locked. Unlock it and try again.");
}

// friendlySignInError is static and takes the exception as an exception_ptr, so both CorvaneError
// values and plain std exceptions can be mapped.
void TestSubscriptionService::friendlyMessages()
{
    QFETCH(int, error);
    QFETCH(QString, message);
    std::exception_ptr e;
    switch (error) {
    case 0: e = std::make_exception_ptr(CorvaneError::sessionExpired()); break;
    case 1: e = std::make_exception_ptr(CorvaneError::serverError(503)); break;
    // A std exception with an empty what() falls back to the same generic text as sessionExpired.
    case 2: e = std::make_exception_ptr(std::runtime_error("")); break;
    case 4: e = std::make_exception_ptr(CorvaneError::authorizationFailed(OAuthDriver::timedOutReason)); break;
    case 5:
        e = std::make_exception_ptr(
            CorvaneError::keychainFailure(SecretStatus::interactionNotAllowed, CorvaneError::KeychainOperation::write));
        break;
    // Row 3 reaches this default: a std exception's non-empty text is passed through as the
    // message.
    default: e = std::make_exception_ptr(std::runtime_error("disk full")); break;
    }
    QCOMPARE(SubscriptionService::friendlySignInError(e), message);
}

void TestSubscriptionService::windowsForTheSignIn_data()
{
    QTest::addColumn<bool>("systemBrowser");
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("signsIn");
    QTest::newRow("system browser, no window") << true << false << true;
    QTest::newRow("window-presented, no window") << false << false << false;
    QTest::newRow("window-presented, hidden window") << false << true << true;
}

// The systemBrowser scheme signs in with no window. The aswas scheme needs a window to exist and
// otherwise refuses before doing anything.
void TestSubscriptionService::windowsForTheSignIn()
{
    QFETCH(bool, systemBrowser);
    QFETCH(bool, window);
    QFETCH(bool, signsIn);
    SessionFixture f(systemBrowser ? AuthScheme::systemBrowser : AuthScheme::aswas);
    std::unique_ptr<QWindow> w;
    // The window is created but never shown; its existence is enough for the aswas row to sign in.
    if (window)
        w = std::make_unique<QWindow>();
    QVERIFY(f.attach());
    f.tracked.clear();
    const SignInResult result = f.signIn();
    // A refused sign-in tracks no event, opens no browser and leaves nothing authenticating.
    if (!signsIn) {
        QCOMPARE(result,
                 SignInResult::failed(QStringLiteral(
                     "Plumetta account services are temporarily unavailable. Please try again in a minute.")));
        QVERIFY(f.tracked.isEmpty());
        QVERIFY(f.browser.opened.isEmpty());
        QVERIFY(!f.service->isAuthenticating());
        return;
    }
    QCOMPARE(result, SignInResult::success());
    // Exactly one browser open per successful sign-in.
    QCOMPARE(f.browser.opened.size(), 1);
    QCOMPARE(f.service->corvaneAccountID(), kAccount);
}

// A 401 from the notes service must make the sync engine force a refresh through the manager and
// retry with the new token.
void TestSubscriptionService::rejectedNotesSessionIsRecovered()
{
    SessionFixture f;
    QCOMPARE(f.signIn().kind, SignInResult::Kind::success);
    QTRY_VERIFY(!f.notes.requests(StandInNotesService::Endpoint::List).isEmpty());
    QTRY_VERIFY(!f.sync->isSyncing());
    // The cas written by the sign-in, before the revocation.
    const QString before = f.stored()->cas();
    // From here on the notes service answers this token with 401.
    f.notes.revokeToken(before);
    // Clears the sign-in's own list request so only this call's requests are counted.
    f.notes.clearRequests();
    TaskWait::result(f.sync->listPlumets());
    // The engine asked the manager for a forced refresh and went on with the new token.
    QCOMPARE(f.identity.requests(StandInIdentityService::Endpoint::Refresh).size(), 1);
    const QString after = f.stored()->cas();
    // The refreshed token was written back to the stored session.
    QVERIFY(after != before);
    const auto lists = f.notes.requests(StandInNotesService::Endpoint::List);
    // One rejected attempt followed by one accepted retry, the retry carrying a Bearer header with
    // the refreshed cas.
    QCOMPARE(lists.size(), 2);
    QCOMPARE(lists.at(0).status, 401);
    QCOMPARE(lists.at(1).status, 200);
    QCOMPARE(lists.at(1).header("authorization"), QByteArray("Bearer " + after.toUtf8()));
    QVERIFY(f.service->isAuthenticated());
}

// The welcome step, the clipboard history and the app events ask for the session in force on the
// main thread: once signed in, it is answered there while the keyring does not answer, without a
// read of the keyring there. A refresh replaces it; a sign-out ends it.
void TestSubscriptionService::sessionInForceIsAnsweredWithoutTheKeyring_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("signed in") << QStringLiteral("sign-in");
    QTest::newRow("read at launch") << QStringLiteral("launch");
    QTest::newRow("refreshed") << QStringLiteral("refresh");
    QTest::newRow("kept in memory, no keyring") << QStringLiteral("memory");
    QTest::newRow("signed out") << QStringLiteral("sign-out");
}

// Builds the session by the row's path while the keyring still answers. It then stops the keyring
// and checks that currentSession answers from memory with no main-thread read.
void TestSubscriptionService::sessionInForceIsAnsweredWithoutTheKeyring()
{
    QFETCH(QString, how);
    SessionFixture f;
    KeyringThatStops keyring;
    // In the memory row every successful write reports keptInMemoryOnly.
    keyring.memoryOnly = how == u"memory";
    SecretStore::setShared(&keyring);
    // QVERIFY and QCOMPARE return from the test on failure, so the guard is what puts the
    // fixture's store back on every exit.
    const auto restore = qScopeGuard([&f] { SecretStore::setShared(&f.env.secrets()); });
    // The launch row stores a session valid for 30 days and relies on attach's restore instead of
    // a sign-in.
    if (how == u"launch") {
        f.storeSession(kAccount, QDateTime::currentDateTimeUtc().addDays(30));
        QVERIFY(f.attach());
        QTRY_VERIFY(f.service->isAuthenticated());
    } else {
        QCOMPARE(f.signIn(kAccount).kind, SignInResult::Kind::success);
    }
    // The cas in force right after sign-in or restore; only the refresh row should replace it.
    const QString signedInWith = f.stored()->cas();
    // Revoking the token and listing forces exactly one refresh, as in
    // rejectedNotesSessionIsRecovered.
    if (how == u"refresh") {
        f.notes.revokeToken(signedInWith);
        TaskWait::result(f.sync->listPlumets());
        QCOMPARE(f.identity.requests(StandInIdentityService::Endpoint::Refresh).size(), 1);
    } else if (how == u"sign-out") {
        f.service->deactivate();
        QTRY_VERIFY(!f.service->isAuthenticated());
    }
    // Read while the keyring still answers, as the reference for the session answered later.
    const std::optional<StoredSession> inForce = f.stored();
    QTRY_VERIFY(!f.sync->isSyncing());

    // Every keyring read from here on answers notAvailable, and main-thread reads are counted.
    keyring.stopped = true;
    const std::optional<CorvaneAccountBridge::Session> session = f.bridge->currentSession();
    // The main thread must not have touched the keyring to answer currentSession.
    QCOMPARE(keyring.mainThreadReads.load(), 0);
    // After a sign-out there must be no session to answer at all.
    if (how == u"sign-out") {
        QVERIFY(!session);
        return;
    }
    QVERIFY(session);
    QCOMPARE(session->cas, inForce->cas());
    QCOMPARE(session->cas != signedInWith, how == u"refresh");
    QCOMPARE(session->accountID, kAccount);
    // The launch row's e-mail is the one storeSession wrote; the other rows get the one signIn
    // used.
    QCOMPARE(session->email,
             how == u"launch" ? QStringLiteral("stored@example.com") : QStringLiteral("user@example.com"));
}

// Deactivating must clear the account everywhere: mirror, bridge session, stored session, store
// scope, in-memory notes and published context. It must also stop all note traffic, yet leave the
// notes file on disk.
void TestSubscriptionService::deactivateLeavesNothingOfTheAccount()
{
    SessionFixture f;
    QCOMPARE(f.signIn().kind, SignInResult::Kind::success);
    QTRY_VERIFY(!f.notes.requests(StandInNotesService::Endpoint::List).isEmpty());
    QTRY_VERIFY(!f.sync->isSyncing());
    // The sign-in's pass has ended for good.
    QTest::qWait(50); // the sign-in's pass has ended for good
    // Checked again after the wait in case the first pass was followed by another.
    QTRY_VERIFY(!f.sync->isSyncing());
    f.store->createPlumet(QStringLiteral("kept"), QStringLiteral("on disk"));
    // Flushes the save so the file on disk exists before deactivation.
    f.store->finishPendingSaves();
    const QString notesFile = f.store->storeURL();
    QVERIFY(QFile::exists(notesFile));

    f.service->deactivate();
    QTRY_VERIFY(!f.service->isAuthenticated());
    QCOMPARE(f.service->corvaneAccountID(), QString());
    QCOMPARE(f.service->accountEmail(), QString());
    QCOMPARE(f.service->accountDisplayName(), QStringLiteral("Not signed in"));
    QVERIFY(!f.bridge->currentSession());
    QVERIFY(!f.stored());
    QVERIFY(!f.store->currentAccountScope());
    // The in-memory notes are gone, while the check at the end shows the file still exists.
    QVERIFY(f.store->plumets().isEmpty());
    QCOMPARE(f.published.last().value(QStringLiteral("corvane_account_id")).toString(), QString());

    // Nothing more reaches the notes service, however often the engine is asked (each ask starts
    // the pass its poll and its debounce start).
    f.notes.clearRequests();
    f.store->createPlumet(QStringLiteral("memory"), QStringLiteral("only"));
    // Ten asks 20 ms apart, about 200 ms in total, give any poll or debounce the time to start a
    // pass.
    for (int i = 0; i < 10; ++i) {
        f.sync->requestImmediateSync();
        QTest::qWait(20);
    }
    // Prints each stray request before the assertion fails, so the failure shows what was sent.
    for (const auto &r : f.notes.requests())
        qWarning() << "unexpected notes request" << r.method << r.path << r.status;
    QVERIFY(f.notes.requests().isEmpty());
    QVERIFY(QFile::exists(notesFile));
}

void TestSubscriptionService::resetClearsTheAccountsItems_data()
{
    QTest::addColumn<bool>("bridgeGone");
    QTest::newRow("signed in") << false;
    QTest::newRow("bridge gone") << true;
}

// resetAndClearLocalData must track one event and clear the session, auth-state and thumbprint
// items. It must also remove the onboarding flag but keep the sync preference, with or without the
// bridge.
void TestSubscriptionService::resetClearsTheAccountsItems()
{
    QFETCH(bool, bridgeGone);
    SessionFixture f;
    QCOMPARE(f.signIn().kind, SignInResult::Kind::success);
    KeychainStorage storage(QStringLiteral("plumetta"));
    // Seeds the two extra keychain items the reset must remove.
    storage.setData("auth-state", KeychainStorage::Keys::oidcAuthState);
    storage.setData("jkt", KeychainStorage::Keys::dpopJwkThumbprint);
    Preferences::shared().setValue(QStringLiteral("hasCompletedOnboardingV3"), true);
    Preferences::shared().setValue(QStringLiteral("plumetta.syncEnabled"), true);
    // Dropping the bridge checks that the reset still clears local items without it.
    if (bridgeGone)
        f.bridge.reset();
    // Only the reset's event should be tracked.
    f.tracked.clear();

    TaskWait::result(f.service->resetAndClearLocalData());
    QCOMPARE(f.trackedNames(), QStringList{QStringLiteral("settings_reset_local_data")});
    QCOMPARE(f.tracked.first().properties, (QVariantMap{{QStringLiteral("app_slug"), QStringLiteral("plumetta")}}));
    QVERIFY(!storage.getData(KeychainStorage::Keys::session));
    QVERIFY(!storage.getData(KeychainStorage::Keys::oidcAuthState));
    QVERIFY(!storage.getData(KeychainStorage::Keys::dpopJwkThumbprint));
    QVERIFY(!Preferences::shared().contains(QStringLiteral("hasCompletedOnboardingV3")));
    QVERIFY(Preferences::shared().contains(QStringLiteral("plumetta.syncEnabled")));
    // Only with the bridge present does the reset sign out and send exactly one revoke request.
    if (!bridgeGone) {
        QTRY_VERIFY(!f.service->isAuthenticated());
        QCOMPARE(f.identity.requests(StandInIdentityService::Endpoint::Revoke).size(), 1);
    }
}

// Supplies the application object whose thread KeyringThatStops compares against, and the event
// loop that QTRY_* and qWait spin.
QTEST_MAIN(TestSubscriptionService)
#include "tst_subscriptionservice.moc"
