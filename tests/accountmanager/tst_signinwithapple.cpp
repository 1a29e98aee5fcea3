/*
 * Tests Sign in with Apple against a fake controller that replays whatever the test scripted. The
 * tests cover how the driver turns sheet results into an authorization or an error, the controller
 * the driver falls back on without a factory, the manager's code exchange and stored session, and
 * the app-data token retry. ScriptedApple owns a Script, and every FakeController made by its
 * factory shares that Script. So a test sets the Script's inputs before authorizing and reads back
 * the scopes and anchor afterwards. ManagerFixture supplies the identity service fake with
 * injectable faults, a clock and storage. TaskWait::result waits on a task and throws its
 * CorvaneError.
 */
#include "ManagerFixture.h"

#include "account/AppleAuthorizationController.h"
#include "account/SignInWithAppleDriver.h"
#include "account/ui/AppleAnchorWindow.h"

#include <QWidget>

// Sign in with Apple with a scripted authorization controller: the driver's outcomes, the Linux
// controller, the manager's exchange and stored session, and the app-data token.

namespace {

// Plays the system sheet: reports what the test scripted, once or twice.
class FakeController : public AppleAuthorizationController
{
public:
    // The credential, failCode and twice fields are read by performRequests, while anchorSeen and
    // scopes are written by it, so one object carries both the test's inputs and what the driver
    // asked for.
    struct Script
    {
        std::optional<AppleIDCredential> credential;
        // When set, this wins over credential: performRequests reports didFail and never reports
        // the credential.
        std::optional<int> failCode;
        // Makes performRequests report the same outcome twice; the "second callback" row expects
        // the first result to stand unchanged.
        bool twice = false;
        QObject *anchorSeen = nullptr;
        QStringList scopes;
    };
    // The Script is not owned and must outlive the controller; ScriptedApple keeps it as a member
    // for that reason.
    explicit FakeController(Script *script)
        : m_script(script)
    {
    }
    // Everything happens before this returns: the requested scopes and the provider's anchor are
    // recorded first, so they can be checked even when the delegate is then told of a failure.
    void performRequests(const QStringList &scopes, AppleAuthorizationControllerDelegate *delegate,
                         ApplePresentationContextProvider *provider) override
    {
        m_script->scopes = scopes;
        m_script->anchorSeen = provider->presentationAnchor();
        for (int i = 0; i < (m_script->twice ? 2 : 1); ++i) {
            if (m_script->failCode)
                delegate->didFail(*m_script->failCode, QStringLiteral("The sheet failed."));
            else
                delegate->didComplete(m_script->credential);
        }
    }

private:
    // Points into the ScriptedApple that made this controller.
    Script *m_script;
};

// Builds a complete credential, with token, user, names and e-mail. driverOutcomes then overrides
// the token and strips the optional fields for the "bare" row.
AppleIDCredential credential(const QByteArray &code)
{
    AppleIDCredential c;
    c.authorizationCode = code;
    c.identityToken = QByteArray("id.token");
    c.user = QStringLiteral("001.apple");
    c.givenName = QStringLiteral("Ada");
    c.familyName = QStringLiteral("Lovelace");
    c.email = QStringLiteral("ada@example.com");
    return c;
}

// The system's controller scripted; a driver or manager made with controllers() gets it.
class ScriptedApple
{
public:
    FakeController::Script script;
    ScriptedApple()
    {
        // The sheet's window comes from the account UI, as in the application.
        AppleAnchorWindow::install();
    }
    // Resets the driver's presentation factory to an empty value when the scripted session ends.
    ~ScriptedApple() { SignInWithAppleDriver::setPresentationFactory({}); }
    AppleAuthorizationController::Factory controllers()
    {
        // The lambda captures this, so every driver or manager given this factory must be
        // destroyed before the ScriptedApple. Each test declares the ScriptedApple first so it is
        // destroyed last.
        return [this] { return std::make_unique<FakeController>(&script); };
    }
};

// A minimal configuration for the tests, with empty endpoint URLs and the system-browser scheme.
CorvaneConfig plainConfig()
{
    return CorvaneConfig(QUrl(), QUrl(), QStringLiteral("plumetta"), QStringLiteral("plumetta-mac"),
                         QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                         QUrl(QStringLiteral("plumetta://auth/callback")), AuthScheme::systemBrowser, std::nullopt, {},
                         nullptr, {}, QStringLiteral("i"));
}

} // namespace

class TestSignInWithApple : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void driverOutcomes_data();
    void driverOutcomes();
    void anchorThatIsNoWindowGetsOne();
    void linuxControllerFailsAtOnce();
    void managerSignIn_data();
    void managerSignIn();
    void appDataTokenResentAfterRefresh();
};

void TestSignInWithApple::driverOutcomes_data()
{
    QTest::addColumn<std::optional<int>>("failCode");
    QTest::addColumn<bool>("hasCredential");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("bare"); // no names, no e-mail
    QTest::addColumn<bool>("twice");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("tokenPresent");
    // Two bytes that the "not UTF-8" rows feed in as the code or the token.
    const QByteArray bad("\xff\xfe", 2);
    // Code 1001 must map to authorizationCancelled, while any other code, such as 1004, maps to
    // authorizationFailed carrying the sheet's own message.
    QTest::newRow("cancelled") << std::optional<int>(1001) << true << QByteArray("c") << QByteArray("t") << false
                               << false << QStringLiteral("authorizationCancelled") << false;
    QTest::newRow("other code") << std::optional<int>(1004) << true << QByteArray("c") << QByteArray("t") << false
                                << false << QStringLiteral("authorizationFailed(reason: \"The sheet failed.\")")
                                << false;
    // didComplete with no credential yields a failure rather than an empty authorization.
    QTest::newRow("no credential") << std::optional<int>() << false << QByteArray() << QByteArray() << false << false
                                   << QStringLiteral("authorizationFailed(reason: \"siwa_missing_credential\")")
                                   << false;
    // An unreadable code fails the whole sign-in, but an unreadable token in the next row only
    // drops the token: there is no error and tokenPresent is false.
    QTest::newRow("code not UTF-8") << std::optional<int>() << true << bad << QByteArray("t") << false << false
                                    << QStringLiteral("authorizationFailed(reason: \"siwa_missing_authcode\")")
                                    << false;
    QTest::newRow("token not UTF-8") << std::optional<int>() << true << QByteArray("c") << bad << false << false
                                     << QString() << false;
    QTest::newRow("no names, no e-mail") << std::optional<int>() << true << QByteArray("c") << QByteArray("t") << true
                                         << false << QString() << true;
    QTest::newRow("second callback") << std::optional<int>() << true << QByteArray("c") << QByteArray("t") << false
                                     << true << QString() << true;
}

void TestSignInWithApple::driverOutcomes()
{
    QFETCH(std::optional<int>, failCode);
    QFETCH(bool, hasCredential);
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, token);
    QFETCH(bool, bare);
    QFETCH(bool, twice);
    QFETCH(QString, error);
    QFETCH(bool, tokenPresent);
    ScriptedApple apple;
    apple.script.failCode = failCode;
    apple.script.twice = twice;
    if (hasCredential) {
        AppleIDCredential c = credential(code);
        c.identityToken = token;
        if (bare) {
            c.givenName.reset();
            c.familyName.reset();
            c.email.reset();
        }
        apple.script.credential = c;
    }
    // Built with the scripted factory, so authorize drives FakeController instead of the system
    // sheet.
    SignInWithAppleDriver driver(plainConfig(), apple.controllers());
    QWidget window;
    // Each row lands in one branch: on success its error column must be empty, and on failure the
    // thrown error's text must equal it exactly.
    try {
        const auto a = TaskWait::result(driver.authorize(&window));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(a.authorizationCode, QString::fromUtf8(code));
        QCOMPARE(a.identityToken.has_value(), tokenPresent);
        QCOMPARE(a.userIdentifier, QStringLiteral("001.apple"));
        QCOMPARE(a.email.has_value(), !bare);
        QCOMPARE(a.givenName.has_value(), !bare);
        QCOMPARE(a.familyName.has_value(), !bare);
    } catch (const CorvaneError &e) {
        QCOMPARE(e.textualForm(), error);
    }
    // Checked after both branches, because the scopes and anchor are recorded before the outcome
    // is reported.
    QCOMPARE(apple.script.scopes, (QStringList{QStringLiteral("fullName"), QStringLiteral("email")}));
    QCOMPARE(apple.script.anchorSeen, &window);
}

// A plain QObject is no widget, so the driver must hand the sheet some other widget as the anchor.
void TestSignInWithApple::anchorThatIsNoWindowGetsOne()
{
    ScriptedApple apple;
    apple.script.credential = credential("c");
    SignInWithAppleDriver driver(plainConfig(), apple.controllers());
    QObject notAWindow;
    TaskWait::result(driver.authorize(&notAWindow));
    QVERIFY(apple.script.anchorSeen);
    QVERIFY(apple.script.anchorSeen != &notAWindow);
    QVERIFY(apple.script.anchorSeen->isWidgetType());
}

void TestSignInWithApple::linuxControllerFailsAtOnce()
{
    // Without a factory the driver uses its own controller, which fails at once even with a null
    // anchor.
    SignInWithAppleDriver driver(plainConfig());
    QString thrown;
    try {
        TaskWait::result(driver.authorize(nullptr));
    } catch (const CorvaneError &e) {
        thrown = e.textualForm();
    }
    QCOMPARE(thrown,
             QStringLiteral("authorizationFailed(reason: \"Sign in with Apple is not available on this system.\")"));
}

void TestSignInWithApple::managerSignIn_data()
{
    // Empty means the fake service answers from the registered code, "401" injects that status,
    // and any other value is sent back as a 200 body.
    QTest::addColumn<QByteArray>("answer"); // empty: the service's own answer
    QTest::addColumn<bool>("offlineBefore");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("hasRefreshToken");
    QTest::addColumn<std::optional<bool>>("isNewUser");
    QTest::newRow("new user") << QByteArray() << true << QString() << true << std::optional<bool>(true);
    // The service says ok false, yet the sign-in still succeeds; the session is stored without a
    // refresh token and with no new-user flag.
    QTest::newRow("ok false, no refresh token, no is_new_user") << QByteArray(
        R"({"ok":false,"cas":"cas_apple","corvane_account_id":"ca_apple","email":"a@example.com","expires_at":"2031-01-01T00:00:00.000Z"})")
                                                                << false << QString() << false << std::optional<bool>();
    QTest::newRow("is_new_user false") << QByteArray(
        R"({"ok":true,"cas":"cas_apple","refresh_token":"rt_a","corvane_account_id":"ca_apple","email":"a@example.com","expires_at":"2031-01-01T00:00:00.000Z","is_new_user":false})")
                                       << false << QString() << true << std::optional<bool>(false);
    // Without an e-mail the exchange is refused, and the manager ends in the failed state.
    QTest::newRow("no e-mail") << QByteArray(
        R"({"ok":true,"cas":"cas_apple","corvane_account_id":"ca_apple","expires_at":"2031-01-01T00:00:00.000Z"})")
                               << true << QStringLiteral("authorizationFailed(reason: \"apple_authcode_unavailable\")")
                               << false << std::optional<bool>();
    QTest::newRow("refused") << QByteArray("401") << false << QStringLiteral("sessionExpired") << false
                             << std::optional<bool>();
}

void TestSignInWithApple::managerSignIn()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, offlineBefore);
    QFETCH(QString, error);
    QFETCH(bool, hasRefreshToken);
    QFETCH(std::optional<bool>, isNewUser);
    ScriptedApple apple;
    // The manager gets the scripted controllers; apple is declared before f, so it outlives the
    // manager.
    ManagerFixture f(apple.controllers());
    apple.script.credential = credential("apple_code");
    f.identity.registerAppleCode(QStringLiteral("apple_code"), QStringLiteral("ca_apple"),
                                 QStringLiteral("a@example.com"), true);
    // An earlier session of another account, and an earlier Apple sign-in's flag.
    f.storeSession(QStringLiteral("ca_earlier"), f.clock.now().addDays(1));
    const std::optional<StoredSession> earlier = f.stored();
    // A first sign-in sets the new-user flag to true, so the failure branch can show that a failed
    // sign-in clears an earlier flag.
    TaskWait::result(f.manager->signInWithApple(nullptr, std::nullopt));
    QCOMPARE(f.manager->lastAppleSignInIsNewUser(), std::optional<bool>(true));
    // Puts the earlier account's session back over the one the first sign-in stored, so the
    // failure branch can require storage to stay exactly as it was.
    f.manager->storage().setJSON(*earlier, KeychainStorage::Keys::session);
    if (offlineBefore) {
        // A 503 on refresh leaves the manager offline; success must clear that, while failure must
        // keep it as it was.
        f.identity.injectFault(ManagerFixture::Endpoint::Refresh, ManagerFixture::Fault::withStatus(503));
        QVERIFY(TaskWait::result(f.manager->recoverRejectedSession()));
        QVERIFY(f.manager->isOffline());
    }
    f.identity.registerAppleCode(QStringLiteral("apple_code"), QStringLiteral("ca_apple"),
                                 QStringLiteral("a@example.com"), true);
    if (answer == "401")
        f.identity.injectFault(ManagerFixture::Endpoint::AppleAuthcode, ManagerFixture::Fault::withStatus(401));
    else if (!answer.isEmpty())
        f.identity.injectFault(ManagerFixture::Endpoint::AppleAuthcode, ManagerFixture::Fault::withStatus(200, answer));

    std::optional<bool> newUserAtSignedIn;
    // Reads the flag at the moment signedIn is published, which proves the flag is set before
    // listeners hear of the new state.
    auto watch = f.manager->onStateChange([&](const CorvaneAccountState &s) {
        if (s.kind() == CorvaneAccountState::Kind::signedIn)
            newUserAtSignedIn = f.manager->lastAppleSignInIsNewUser();
    });
    try {
        const CorvaneAccount account
            = TaskWait::result(f.manager->signInWithApple(nullptr, QStringLiteral("install-arg")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(account.corvaneAccountId().raw(), QStringLiteral("ca_apple"));
        QCOMPARE(f.stored()->account(), account);
        QCOMPARE(f.stored()->refreshToken().has_value(), hasRefreshToken);
        QCOMPARE(f.stored()->appSlug(), QStringLiteral("plumetta"));
        QCOMPARE(f.manager->lastAppleSignInIsNewUser(), isNewUser);
        QCOMPARE(newUserAtSignedIn, isNewUser);
        QVERIFY(!f.manager->isOffline());
        QCOMPARE(f.manager->state(), CorvaneAccountState::signedIn(account));
    } catch (const CorvaneError &e) {
        QCOMPARE(e.textualForm(), error);
        QCOMPARE(f.manager->state().kind(), CorvaneAccountState::Kind::failed);
        QCOMPARE(f.stored(), earlier);
        // Cleared by the failed attempt even though the first sign-in had set it to true.
        QVERIFY(!f.manager->lastAppleSignInIsNewUser());
        QCOMPARE(f.manager->isOffline(), offlineBefore);
    }
    // The exchange request is sent in every row, including the refused one, so the last request
    // can always be checked for the install id and the credential's identity token.
    const auto requests = f.identity.requests(ManagerFixture::Endpoint::AppleAuthcode);
    QCOMPARE(requests.last().json().value(QStringLiteral("install_id")).toString(), QStringLiteral("install-arg"));
    QCOMPARE(requests.last().json().value(QStringLiteral("identity_token")).toString(), QStringLiteral("id.token"));
}

void TestSignInWithApple::appDataTokenResentAfterRefresh()
{
    ManagerFixture f;
    // Nothing stored: notSignedIn, no request.
    try {
        TaskWait::result(f.manager->getAppDataToken());
        QFAIL("no error");
    } catch (const CorvaneError &e) {
        QCOMPARE(e, CorvaneError::notSignedIn());
    }
    QCOMPARE(f.identity.requests().size(), 0);

    const auto s = f.storeSession(QStringLiteral("ca_one"), f.clock.now().addDays(10));
    // The first token request gets a 401; the manager must refresh the session and send the
    // request again.
    f.identity.injectFault(ManagerFixture::Endpoint::AppDataToken, ManagerFixture::Fault::withStatus(401));
    const QString token = TaskWait::result(f.manager->getAppDataToken());
    QVERIFY(!token.isEmpty());
    const auto sent = f.identity.requests(ManagerFixture::Endpoint::AppDataToken);
    // Exactly two requests were sent: the first carries the stored session's cas and the retry
    // carries a different, refreshed one.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.first().bearer, s.cas);
    QVERIFY(sent.last().bearer != s.cas);
    // The refreshed session was stored, the state left alone.
    QCOMPARE(f.stored()->cas(), sent.last().bearer);
    // The refresh only rewrote storage; the manager's published state stays signedOut.
    QCOMPARE(f.manager->state(), CorvaneAccountState::signedOut());
}

QTEST_MAIN(TestSignInWithApple)
#include "tst_signinwithapple.moc"
