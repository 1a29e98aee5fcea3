/*
 * Runs OAuthDriver's sign-in flows end to end against in-process auth and identity services, with
 * a FakeBrowser that records each opened URL and then holds it, follows it or fails to open it.
 * Each test builds a Fixture that owns one driver. start launches an authorization as a coroutine
 * wrapped by track, which stores the result or the CorvaneError in a shared Flow, so the test can
 * go on while the flow waits for its redirect. redirectFor makes the browser follow an opened URL
 * and returns the callback the auth service produced, and the test hands that callback, as is or
 * altered, to driver->resume. The tests then check completion counts, pending-session state, the
 * logged events and the error texts.
 */
#include "account/CorvaneConfig.h"
#include "account/CorvaneError.h"
#include "account/OAuthDriver.h"
#include "account/internal/PKCE.h"
#include "support/FakeBrowser.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <QUrlQuery>

#include <memory>
#include <vector>

// The OAuth browser driver over our own OAuth client, against the stand-in auth service with a
// scripted browser: the authorization request, the pending authorization and its single
// completion, the in-progress rule, the time-out, and the failures with their texts.

namespace {

// One entry captured through the log callback that config() installs.
struct LogLine
{
    CorvaneLogLevel level;
    QString event;
    CorvaneLogFields fields;
};

// One authorization that the test does not await at once.
struct Flow
{
    // Once the task has finished, either result or error is set; completions counts how often
    // track reached its end, so a value above 1 would show a flow completing twice.
    std::optional<OAuthAuthorizationResult> result;
    std::optional<CorvaneError> error;
    int completions = 0;
    bool done() const { return completions > 0; }
};

// Only CorvaneError is caught and stored; in both cases the counter is raised afterwards, so
// done() turns true only once the awaited task has finished.
QCoro::Task<void> track(QCoro::Task<OAuthAuthorizationResult> task, std::shared_ptr<Flow> flow)
{
    try {
        flow->result = co_await std::move(task);
    } catch (const CorvaneError &e) {
        flow->error = e;
    }
    ++flow->completions;
}

class Fixture
{
public:
    // Order matters: auth takes identity's address, and driver is built in the constructor from
    // config(), which reads both services' URLs; members are destroyed in reverse order, so tasks
    // goes first.
    TestEnvironment env;
    StandInIdentityService identity;
    StandInAuthService auth{&identity};
    FakeBrowser browser;
    QList<LogLine> log;
    std::unique_ptr<OAuthDriver> driver;
    // Every tracking task started by start is kept here for the fixture's lifetime.
    std::vector<QCoro::Task<void>> tasks;

    // `browserTimeoutMs`: the driver's time-out of a system-browser flow.
    explicit Fixture(int browserTimeoutMs = OAuthDriver::defaultBrowserTimeoutMs)
    {
        // config() reads auth.baseUrl() and identity.baseUrl(), so both services must already
        // exist, which the member order guarantees.
        driver = std::make_unique<OAuthDriver>(config(), browserTimeoutMs);
        // In hold mode the browser only records opened URLs, so each flow stays pending until the
        // test follows a URL or cancels.
        browser.mode = FakeBrowser::Mode::hold;
        // Whenever the browser does follow a URL, the redirect it receives goes straight into
        // resume on the current driver, which also covers a driver replaced later.
        browser.onCallback = [this](const QString &url) { driver->resume(url); };
    }

    // authority overrides the auth service's URL; only the unreachable scenario passes one.
    CorvaneConfig config(std::optional<QUrl> authority = std::nullopt)
    {
        return CorvaneConfig(
            authority.value_or(auth.baseUrl()), identity.baseUrl(), QStringLiteral("plumetta"),
            QStringLiteral("plumetta-mac"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
            QUrl(QStringLiteral("plumetta://auth/callback")), AuthScheme::systemBrowser, std::nullopt,
            {QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")}, nullptr,
            [this](CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields) {
                log.append({level, event, fields});
            },
            QStringLiteral("install-1"));
    }

    // With systemBrowser false, the flow goes through authorize(nullptr, hint), the
    // presenting-window path that the time-out tests treat as having no browser time-out.
    std::shared_ptr<Flow> start(std::optional<ProviderHint> hint = std::nullopt, bool systemBrowser = true)
    {
        auto flow = std::make_shared<Flow>();
        const qsizetype before = browser.opened.size();
        if (systemBrowser)
            tasks.push_back(track(driver->authorizeViaSystemBrowser(hint), flow));
        else
            tasks.push_back(track(driver->authorize(nullptr, hint), flow));
        // Discovery runs first; the flow is presented (or has failed) after it.
        (void)QTest::qWaitFor([&] { return browser.opened.size() > before || flow->done(); }, 5000);
        return flow;
    }

    // The redirect the auth service gives for the n-th opened URL.
    QString redirectFor(qsizetype index)
    {
        // The new callback will be appended at index before, which is read after the wait.
        const qsizetype before = browser.callbacks.size();
        // The handler is detached while following, so the redirect is only recorded and not
        // resumed; the test decides what to hand in, and the handler is then put back.
        auto saved = std::move(browser.onCallback);
        browser.onCallback = nullptr;
        browser.follow(browser.opened.at(index));
        (void)QTest::qWaitFor([&] { return browser.callbacks.size() > before; }, 5000);
        browser.onCallback = std::move(saved);
        // value gives an empty string if no callback arrived within the 5 s wait.
        return browser.callbacks.value(before);
    }
};

QUrlQuery queryOf(const QUrl &url) { return QUrlQuery(url); }

// FullyDecoded so that percent-encoded values such as redirect_uri compare as plain text.
QString value(const QUrlQuery &q, const char *key) { return q.queryItemValue(QLatin1String(key), QUrl::FullyDecoded); }

} // namespace

class TestOAuthDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void authorizationUrl_data();
    void authorizationUrl();
    void signInThroughTheBrowser();
    void secondSignInCancelsTheFirst();
    void timeOutCancelsAPendingFlow();
    void flowDoneBeforeItsTimeOutIsLeftAlone();
    void laterFlowKeepsItsRecordWhenAnEarlierOneEnds();
    void foreignUrlsLeaveTheFlowPending_data();
    void foreignUrlsLeaveTheFlowPending();
    void failures_data();
    void failures();
    void browserThatFailsToOpenRecordsNothing();
    void nothingPending();
};

void TestOAuthDriver::authorizationUrl_data()
{
    QTest::addColumn<std::optional<ProviderHint>>("hint");
    QTest::addColumn<QString>("provider"); // "" = absent
    QTest::addColumn<QString>("prompt");   // "" = absent
    // Only the google hint adds prompt=select_account; apple and email add only provider, and no
    // hint adds neither.
    QTest::newRow("google") << std::optional<ProviderHint>(ProviderHint::google) << QStringLiteral("google")
                            << QStringLiteral("select_account");
    QTest::newRow("apple") << std::optional<ProviderHint>(ProviderHint::apple) << QStringLiteral("apple") << QString();
    QTest::newRow("email") << std::optional<ProviderHint>(ProviderHint::email) << QStringLiteral("email") << QString();
    QTest::newRow("no hint") << std::optional<ProviderHint>() << QString() << QString();
}

void TestOAuthDriver::authorizationUrl()
{
    QFETCH(std::optional<ProviderHint>, hint);
    QFETCH(QString, provider);
    QFETCH(QString, prompt);
    Fixture f;
    const auto flow = f.start(hint);
    QCOMPARE(f.browser.opened.size(), 1);
    const QUrl url = f.browser.opened.first();
    QCOMPARE(url.path(), QStringLiteral("/authorize"));
    const QUrlQuery q = queryOf(url);
    QCOMPARE(value(q, "response_type"), QStringLiteral("code"));
    QCOMPARE(value(q, "client_id"), QStringLiteral("plumetta-mac"));
    QCOMPARE(value(q, "redirect_uri"), QStringLiteral("plumetta://auth/callback"));
    QCOMPARE(value(q, "scope"), QStringLiteral("openid email profile"));
    QCOMPARE(value(q, "code_challenge_method"), QStringLiteral("S256"));
    QCOMPARE(value(q, "corvane_app_slug"), QStringLiteral("plumetta"));
    QCOMPARE(value(q, "corvane_client_version"), QStringLiteral("1.4.0"));
    QCOMPARE(value(q, "corvane_lib_version"), QStringLiteral("0.9.2"));
    // hasQueryItem checks presence and value checks content; an absent item reads as empty, which
    // matches the rows' "" entries.
    QCOMPARE(q.hasQueryItem(QStringLiteral("provider")), !provider.isEmpty());
    QCOMPARE(value(q, "provider"), provider);
    QCOMPARE(q.hasQueryItem(QStringLiteral("prompt")), !prompt.isEmpty());
    QCOMPARE(value(q, "prompt"), prompt);
    // The request carries no client secret; the code challenge is what ties the later exchange to
    // this request.
    QVERIFY(!q.hasQueryItem(QStringLiteral("client_secret")));
    // state and nonce are 43 characters each, the length of 32 random bytes in unpadded base64url,
    // and are drawn separately, so they differ.
    QCOMPARE(value(q, "state").size(), 43);
    QCOMPARE(value(q, "nonce").size(), 43);
    QVERIFY(value(q, "state") != value(q, "nonce"));

    // The auth service takes every parameter.
    const QString redirect = f.redirectFor(0);
    // violations lists what the auth service objected to in the request; on failure, the list is
    // printed one entry per line.
    QVERIFY2(f.auth.violations().isEmpty(), qPrintable(f.auth.violations().join(u'\n')));
    QVERIFY(redirect.startsWith(QLatin1String("plumetta://auth/callback?code=")));
    // With a flow pending, cancelInFlight returns true and ends the flow with
    // authorizationCancelled.
    QVERIFY(f.driver->cancelInFlight());
    QTRY_VERIFY(flow->done());
    QCOMPARE(flow->error, CorvaneError::authorizationCancelled());
}

void TestOAuthDriver::signInThroughTheBrowser()
{
    Fixture f;
    // In follow mode the browser follows each opened URL and onCallback resumes the driver, so the
    // flow completes without further action by the test.
    f.browser.mode = FakeBrowser::Mode::follow;
    const auto flow = f.start(ProviderHint::email);
    QTRY_VERIFY(flow->done());
    QVERIFY2(!flow->error, flow->error ? flow->error->what() : "");
    QCOMPARE(f.auth.authorizations().size(), 1);
    QCOMPARE(flow->result->authorizationCode, f.auth.authorizations().first().code);
    // The verifier is the one whose challenge went out with the request.
    QVERIFY(flow->result->codeVerifier);
    // The challenge recomputed from the returned verifier must equal the code_challenge the auth
    // service received, which ties the verifier to this request.
    QCOMPARE(PKCE(*flow->result->codeVerifier).codeChallenge(),
             value(f.auth.authorizations().first().query, "code_challenge"));
    QCOMPARE(flow->result->state, value(f.auth.authorizations().first().query, "state"));
    QVERIFY(!f.driver->hasPendingSession());
    // Handed in again, the same redirect finds nothing pending, and the flow completed once.
    QVERIFY(!f.driver->resume(f.browser.callbacks.first()));
    QTest::qWait(20);
    QCOMPARE(flow->completions, 1);
    // A successful sign-in writes nothing to the log.
    QVERIFY(f.log.isEmpty());
}

void TestOAuthDriver::secondSignInCancelsTheFirst()
{
    Fixture f;
    const auto first = f.start(ProviderHint::google);
    // Starting a second browser flow while one is pending cancels the first, which logs exactly
    // one info event carrying class cancelled and the first flow's provider.
    const auto second = f.start(ProviderHint::apple);
    QTRY_VERIFY(first->done());
    QCOMPARE(first->error, CorvaneError::authorizationCancelled());
    QCOMPARE(f.log.size(), 1);
    QCOMPARE(f.log.first().event, QStringLiteral("oauth_authorize_failed"));
    QCOMPARE(f.log.first().level, CorvaneLogLevel::info);
    QCOMPARE(f.log.first().fields.value(QStringLiteral("class")), QStringLiteral("cancelled"));
    QCOMPARE(f.log.first().fields.value(QStringLiteral("provider")), QStringLiteral("google"));
    QCOMPARE(f.browser.opened.size(), 2);
    QVERIFY(!second->done());

    // The second opened URL carries the state of the flow now pending, so resume accepts its
    // redirect.
    QVERIFY(f.driver->resume(f.redirectFor(1)));
    QTRY_VERIFY(second->done());
    QVERIFY(second->result);
    QCOMPARE(first->completions, 1);
    QCOMPARE(second->completions, 1);
}

void TestOAuthDriver::timeOutCancelsAPendingFlow()
{
    // A 30 ms browser time-out, so the untouched flow ends almost at once.
    Fixture f(30);
    const auto flow = f.start();
    QTRY_VERIFY(flow->done());
    // Not a cancellation by the user: the sign-in says it took too long.
    QCOMPARE(flow->error, CorvaneError::authorizationFailed(OAuthDriver::timedOutReason));
    // The time-out also clears the pending session.
    QVERIFY(!f.driver->hasPendingSession());
}

void TestOAuthDriver::flowDoneBeforeItsTimeOutIsLeftAlone()
{
    // The first flow is resumed well within its 1000 ms time-out.
    Fixture f(1000);
    const auto first = f.start();
    QVERIFY(f.driver->resume(f.redirectFor(0)));
    QTRY_VERIFY(first->done());
    QVERIFY(first->result);

    // A later flow without a time-out (the presenting-window one) is still pending after the
    // first one's time-out passed.
    const auto second = f.start(std::nullopt, false);
    // Waits past the first flow's 1000 ms, so any timer left over from it would already have
    // fired.
    QTest::qWait(1100);
    QVERIFY(!second->done());
    QVERIFY(f.driver->hasPendingSession());
    // cancelInFlight is used to end the window flow, which has no time-out of its own.
    QVERIFY(f.driver->cancelInFlight());
    QTRY_VERIFY(second->done());
}

void TestOAuthDriver::laterFlowKeepsItsRecordWhenAnEarlierOneEnds()
{
    // A browser flow, then a presenting-window flow that replaces its record without cancelling it.
    Fixture f(80);
    // The 80 ms time-out applies to this browser flow.
    const auto browserFlow = f.start(std::nullopt, true);
    // Unlike two browser flows in a row, this start leaves the browser flow running, as the next
    // check shows.
    const auto windowFlow = f.start(std::nullopt, false);
    QVERIFY(!browserFlow->done());
    // The browser flow's time-out ends it; the record is the window flow's and stays.
    QTRY_VERIFY(browserFlow->done());
    QCOMPARE(browserFlow->error, CorvaneError::authorizationFailed(OAuthDriver::timedOutReason));
    // The browser flow's time-out ending does not clear the record, which now belongs to the
    // window flow.
    QVERIFY(f.driver->hasPendingSession());
    // Index 1 is the URL opened for the window flow, whose state matches the pending record.
    QVERIFY(f.driver->resume(f.redirectFor(1)));
    QTRY_VERIFY(windowFlow->done());
    QVERIFY(windowFlow->result);
}

void TestOAuthDriver::foreignUrlsLeaveTheFlowPending_data()
{
    QTest::addColumn<QString>("url");
    // Scheme, host and path must match the configured redirect URI exactly, including the scheme's
    // letter case; the real state goes in at %1, so only the address differs.
    QTest::newRow("upper-case scheme") << QStringLiteral("PLUMETTA://auth/callback?code=x&state=%1");
    QTest::newRow("other scheme") << QStringLiteral("https://auth/callback?code=x&state=%1");
    QTest::newRow("other host") << QStringLiteral("plumetta://signed-in/callback?code=x&state=%1");
    QTest::newRow("other path") << QStringLiteral("plumetta://auth/other?code=x&state=%1");
    QTest::newRow("no path") << QStringLiteral("plumetta://auth?code=x&state=%1");
    QTest::newRow("not a URL") << QStringLiteral("callback");
}

void TestOAuthDriver::foreignUrlsLeaveTheFlowPending()
{
    QFETCH(QString, url);
    Fixture f;
    const auto flow = f.start();
    const QString state = value(queryOf(f.browser.opened.first()), "state");
    // Only URLs with %1 get the real state, since "callback" has none; resume returns false for
    // each one and leaves the flow untouched.
    QVERIFY(!f.driver->resume(url.contains(QLatin1String("%1")) ? url.arg(state) : url));
    QTest::qWait(20);
    QVERIFY(!flow->done());
    QVERIFY(f.driver->hasPendingSession());
    // After the foreign URLs, the real redirect still completes the flow.
    QVERIFY(f.driver->resume(f.redirectFor(0)));
    QTRY_VERIFY(flow->done());
    QVERIFY(flow->result);
}

void TestOAuthDriver::failures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("event");
    // scenario selects the setup in failures, reason is the exact text the user sees, and event is
    // the one event logged.
    QTest::newRow("wrong state") << QStringLiteral("wrong state")
                                 << QStringLiteral("The sign-in answer did not match the request that was sent.")
                                 << QStringLiteral("oauth_authorize_failed");
    QTest::newRow("error redirect") << QStringLiteral("denied") << QStringLiteral("The sign-in was declined.")
                                    << QStringLiteral("oauth_authorize_failed");
    // A redirect with the right state but no code fails with the reason empty_response.
    QTest::newRow("redirect without code")
        << QStringLiteral("no code") << QStringLiteral("empty_response") << QStringLiteral("oauth_authorize_failed");
    QTest::newRow("discovery status") << QStringLiteral("discovery 500")
                                      << QStringLiteral("The sign-in service could not be reached.")
                                      << QStringLiteral("oauth_discovery_failed");
    QTest::newRow("discovery document") << QStringLiteral("discovery garbage")
                                        << QStringLiteral("The sign-in service's configuration could not be read.")
                                        << QStringLiteral("oauth_discovery_failed");
    QTest::newRow("auth host down") << QStringLiteral("unreachable")
                                    << QStringLiteral("The sign-in service could not be reached.")
                                    << QStringLiteral("oauth_discovery_failed");
    // The document may name only an address the configured ones could be: https, or http on a
    // loopback host. Nothing else gets the state, the nonce and the code challenge.
    QTest::newRow("authorization address over http") << QStringLiteral("http authorization")
                                                     << QStringLiteral("The sign-in service's configuration could "
                                                                       "not be read.")
                                                     << QStringLiteral("oauth_discovery_failed");
    QTest::newRow("authorization address of a file share")
        << QStringLiteral("smb authorization")
        << QStringLiteral("The sign-in service's configuration could not be read.")
        << QStringLiteral("oauth_discovery_failed");
    QTest::newRow("authorization address with user information")
        << QStringLiteral("user information")
        << QStringLiteral("The sign-in service's configuration could not be read.")
        << QStringLiteral("oauth_discovery_failed");
    QTest::newRow("document larger than any real one")
        << QStringLiteral("discovery too large")
        << QStringLiteral("The sign-in service's configuration could not be read.")
        << QStringLiteral("oauth_discovery_failed");
}

void TestOAuthDriver::failures()
{
    QFETCH(QString, scenario);
    QFETCH(QString, reason);
    QFETCH(QString, event);
    Fixture f;
    if (scenario == QLatin1String("discovery 500"))
        f.auth.setDiscoveryFault(500, R"({"error":"boom"})");
    if (scenario == QLatin1String("discovery garbage"))
        f.auth.setDiscoveryFault(200, R"({"issuer":"x"})");
    if (scenario == QLatin1String("http authorization"))
        f.auth.setDiscoveryFault(200, R"({"authorization_endpoint":"http://auth.example.com/authorize"})");
    if (scenario == QLatin1String("smb authorization"))
        f.auth.setDiscoveryFault(200, R"({"authorization_endpoint":"smb://auth.example.com/share/authorize"})");
    if (scenario == QLatin1String("user information")) {
        // The service's own address with user information added, so only that part makes it
        // unacceptable.
        QUrl withUser = f.auth.baseUrl();
        withUser.setUserInfo(QStringLiteral("ann:hunter2"));
        f.auth.setDiscoveryFault(200,
                                 R"({"authorization_endpoint":")" + withUser.toString().toUtf8() + R"(/authorize"})");
    }
    if (scenario == QLatin1String("discovery too large")) {
        // A document that would do but for its size: a member of two megabytes beside the address.
        f.auth.setDiscoveryFault(200,
                                 R"({"authorization_endpoint":")" + f.auth.baseUrl().toString().toUtf8()
                                     + R"(/authorize","padding":")" + QByteArray(2 * 1024 * 1024, 'x') + R"("})");
    }
    if (scenario == QLatin1String("unreachable")) {
        // Nothing listens on the discard port of the loopback address.
        f.driver = std::make_unique<OAuthDriver>(f.config(QUrl(QStringLiteral("http://127.0.0.1:9"))));
    }
    if (scenario == QLatin1String("denied"))
        f.auth.setDenied(true);

    const auto flow = f.start(ProviderHint::google);
    // Discovery failures end before any browser opens, so only the redirect scenarios follow the
    // URL and hand in a redirect.
    if (!event.startsWith(QLatin1String("oauth_discovery"))) {
        const QString redirect = f.redirectFor(0);
        const QString state = value(queryOf(f.browser.opened.first()), "state");
        QString handed = redirect;
        if (scenario == QLatin1String("wrong state"))
            handed.replace(state, QStringLiteral("forged"));
        if (scenario == QLatin1String("no code"))
            handed = QStringLiteral("plumetta://auth/callback?state=") + state;
        // resume still accepts the URL, because it is the configured redirect, and the mismatch
        // surfaces as the flow's error.
        QVERIFY(f.driver->resume(handed));
    }
    QTRY_VERIFY(flow->done());
    QVERIFY(flow->error);
    QCOMPARE(*flow->error, CorvaneError::authorizationFailed(reason));
    QVERIFY(!f.driver->hasPendingSession());
    if (event.startsWith(QLatin1String("oauth_discovery")))
        QCOMPARE(f.browser.opened, QList<QUrl>());
    QCOMPARE(f.log.size(), 1);
    QCOMPARE(f.log.first().event, event);
    QCOMPARE(f.log.first().level, CorvaneLogLevel::warning);
    // Discovery failures are logged with class transport, and the others with class auth.
    QCOMPARE(f.log.first().fields.value(QStringLiteral("class")),
             event == QLatin1String("oauth_discovery_failed") ? QStringLiteral("transport") : QStringLiteral("auth"));
    // No text names the address, the request or its answer.
    const QString text = flow->error->errorDescription() + flow->error->textualForm();
    // Each fragment must be absent from both the description and the textual form of the error.
    for (const QString &secret : {QStringLiteral("127.0.0.1"), QStringLiteral("http"), QStringLiteral("?"),
                                  QStringLiteral("code_"), QStringLiteral("state=")}) {
        QVERIFY2(!text.contains(secret), qPrintable(text));
    }
}

void TestOAuthDriver::browserThatFailsToOpenRecordsNothing()
{
    Fixture f;
    // In fail mode the browser reports that it could not open the URL.
    f.browser.mode = FakeBrowser::Mode::fail;
    const auto flow = f.start();
    QTRY_VERIFY(flow->done());
    QCOMPARE(flow->error, CorvaneError::authorizationFailed(QStringLiteral("The browser could not be opened.")));
    QVERIFY(!f.driver->hasPendingSession());
    // No flow was recorded, so cancelInFlight finds nothing to cancel.
    QVERIFY(!f.driver->cancelInFlight());

    // The next sign-in presents again, and is not refused as one already in progress.
    f.browser.mode = FakeBrowser::Mode::follow;
    const auto next = f.start();
    QTRY_VERIFY(next->done());
    QVERIFY2(next->result, next->error ? next->error->what() : "");
    // Both attempts opened the browser, so the failed one blocked nothing.
    QCOMPARE(f.browser.opened.size(), 2);
}

void TestOAuthDriver::nothingPending()
{
    Fixture f;
    // Even a well-formed redirect is refused when no flow is pending.
    QVERIFY(!f.driver->resume(QStringLiteral("plumetta://auth/callback?code=a&state=b")));
    QVERIFY(!f.driver->cancelInFlight());
    QVERIFY(!f.driver->hasPendingSession());
}

// Provides main with a QCoreApplication; the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestOAuthDriver)
#include "tst_oauthdriver.moc"
