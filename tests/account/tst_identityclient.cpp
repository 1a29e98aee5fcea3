/*
 * Drives AuthClient against an in-process StandInIdentityService and checks both what reaches the
 * service and what the caller gets back: header sets and proofs, how status and deprecation
 * headers map to errors, size, time and rate limits, the single-flight refresh with its replay of
 * spent tokens, and teardown while calls are running. Each test slot builds its own Fixture. The
 * Fixture wires the client's callbacks into lists the test reads afterwards, and keeps the stored
 * session that the client reads back through its session provider. Faults are injected per
 * endpoint before a call. outcome() turns a task into "" or the error's textual form, so results
 * compare as strings.
 */
#include "account/CorvaneConfig.h"
#include "account/CorvaneError.h"
#include "account/internal/AuthClient.h"
#include "account/internal/DPoPSigner.h"
#include "foundation/DiagnosticLogger.h"
#include "support/FakeClock.h"
#include "support/StandInIdentityService.h"
#include "support/TaskWait.h"
#include "support/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

// The identity client against the stand-in identity service: the request pipeline, its headers
// and proofs, status and deprecation handling, the session refresh and its single flight, the
// endpoints, and what happens when the client goes away.

using Endpoint = StandInIdentityService::Endpoint;
using Fault = StandInIdentityService::Fault;

namespace {

// One call of the config's log callback, kept in arrival order so tests can compare the event
// sequence and read the fields of the first or last entry.
struct LogLine
{
    CorvaneLogLevel level;
    QString event;
    CorvaneLogFields fields;
};

// A signer whose proofs always fail.
class FailingSigner : public DPoPSigner
{
public:
    using DPoPSigner::DPoPSigner;
    // Throws dpopUnavailable on every call. The "token, failing signer" row shows that the request
    // still goes out with the bearer header and without a dpop header.
    QString generateProof(const QUrl &, const QString &, const std::optional<QString> &) const override
    {
        throw CorvaneError::dpopUnavailable(QStringLiteral("sign_failed"));
    }
};

// Selects the Fixture's signer: none passes a null signer, real passes a DPoPSigner over the
// environment's secrets, and failing passes the FailingSigner above.
enum class SignerKind { none, real, failing };

// The outcome of a task: "" when it succeeded, else the error's textual form.
template <typename T>
QString outcome(QCoro::Task<T> task)
{
    // TaskWait::result runs the task to its end. Only CorvaneError is caught, so any other
    // exception escapes and fails the test.
    try {
        // The value is thrown away; only whether the task threw matters here.
        TaskWait::result(std::move(task));
        return QString();
    } catch (const CorvaneError &e) {
        return e.textualForm();
    }
}

// Keeps only the pipeline's own header names, in the order the request carried them, so one list
// comparison checks both which headers were sent and their order.
QList<QByteArray> pipelineHeaders(const StandInIdentityService::RecordedRequest &request)
{
    static const QList<QByteArray> names{"content-type",           "accept",        "user-agent", "corvane-lib-version",
                                         "corvane-client-version", "authorization", "dpop"};
    QList<QByteArray> out;
    // Walks the request's headers rather than the name list, so the result follows the sent order,
    // and a header sent twice would appear twice.
    for (const auto &h : request.headers) {
        if (names.contains(h.first))
            out.append(h.first);
    }
    return out;
}

// The headers every request carries, in this order. headerSets appends "authorization" and then
// "dpop" to this list for its other rows.
const QList<QByteArray> kCommonHeaders{"content-type", "accept", "user-agent", "corvane-lib-version",
                                       "corvane-client-version"};

// One client with its callbacks, a stand-in service and a stored session the client can read.
class Fixture
{
public:
    TestEnvironment env;
    // The identity address is this service's baseUrl unless the constructor is given another one.
    StandInIdentityService service;
    QList<LogLine> log;
    // What the session provider hands the client. store() and the refresh callback both rewrite
    // it.
    std::optional<StoredSession> stored;
    // Each pair of (spent refresh token, answer) passed to onSessionRefreshed, in the order
    // received.
    QList<QPair<QString, CasResponse>> rotations;
    // One entry per onDeprecationNotice call. Tests count the calls, not the notices inside each
    // list.
    QList<QList<CorvaneDeprecationNotice>> notices;
    // Declared last, so it is destroyed first, before the members its callbacks capture through
    // this. destroyedClient resets it while calls are still running.
    std::unique_ptr<AuthClient> client;

    // When identity is nullopt the service's baseUrl is used. An empty QUrl(), as in
    // noIdentityAddress, is kept as given, because the optional then holds a value.
    explicit Fixture(SignerKind signer = SignerKind::real, std::unique_ptr<IdentityThrottle> throttle = nullptr,
                     std::optional<QUrl> identity = std::nullopt, AuthClient::Sending sending = {})
    {
        // Stays null for SignerKind::none, so requests carry the bearer token only.
        std::shared_ptr<const DPoPSigner> dpop;
        if (signer == SignerKind::real)
            dpop = std::make_shared<DPoPSigner>(&env.secrets());
        else if (signer == SignerKind::failing)
            dpop = std::make_shared<FailingSigner>(&env.secrets());
        client = std::make_unique<AuthClient>(config(identity.value_or(service.baseUrl())), dpop, std::move(throttle),
                                              std::move(sending));
        // A copy: the compiler moves from a member named alone in a co_return.
        client->setCurrentSessionProvider(
            [this]() -> QCoro::Task<std::optional<StoredSession>> { co_return std::optional<StoredSession>(stored); });
        // As the account manager does: the new session replaces the stored one that held the
        // spent refresh token.
        client->setOnSessionRefreshed([this](const QString &spent, const CasResponse &answer) {
            // Recorded before the check below, so rotations lists every refresh, including one
            // whose spent token is no longer the stored one.
            rotations.append({spent, answer});
            // Replaces the stored session only when the spent token is the stored one. The account
            // comes from the old session. The cas, refresh token, expiry and app slug come from
            // the answer, and the timestamp comes from Clock::shared(), so a FakeClock set up in
            // the test applies. If nothing is stored, nothing changes.
            if (stored && stored->refreshToken() == spent) {
                stored = StoredSession(answer.cas(), answer.refreshToken(), answer.expiresAt(), stored->account(),
                                       answer.appSlug(), Clock::shared().now());
            }
        });
        // Appends each list as it arrives; statusAndDeprecation compares the number of lists with
        // its noticeLists column.
        client->setOnDeprecationNotice([this](const QList<CorvaneDeprecationNotice> &n) { notices.append(n); });
    }

    CorvaneConfig config(const QUrl &identity, std::optional<QString> installID = std::nullopt)
    {
        // Only the identity address and the install id vary between fixtures. Client version "1.4"
        // and library version "7.7.7" are the values headerSets expects in its version headers and
        // in the user-agent.
        return CorvaneConfig(
            QUrl(QStringLiteral("http://127.0.0.1:9/auth")), identity, QStringLiteral("plumetta"),
            QStringLiteral("plumetta-mac"), QStringLiteral("1.4"), QStringLiteral("7.7.7"),
            QUrl(QStringLiteral("plumetta://auth/callback")), AuthScheme::systemBrowser, std::nullopt,
            {QStringLiteral("openid")}, nullptr,
            [this](CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields) {
                // Every event is kept with its level and fields; events(), log.first() and
                // log.last() read from this list.
                log.append({level, event, fields});
            },
            installID);
    }

    // A session on the service, stored as the account manager would keep it.
    StandInIdentityService::Session signIn(std::optional<QDateTime> storedExpiry = std::nullopt)
    {
        // Creates the session on the service, then stores it with the service's expiry unless
        // storedExpiry overrides it.
        const auto s = service.createSession(QStringLiteral("ca_account"), QStringLiteral("a@example.com"));
        store(s, storedExpiry.value_or(s.expiresAt));
        return s;
    }

    // refreshToken defaults to an empty QString, which means "use the session's own token";
    // nullopt stores no refresh token, and any other value is stored as given. For example,
    // proactiveRefresh passes QString() when hasRefreshToken is true and nullopt otherwise.
    void store(const StandInIdentityService::Session &s, const QDateTime &expiresAt,
               std::optional<QString> refreshToken = QString())
    {
        stored = StoredSession(
            s.cas, refreshToken && refreshToken->isEmpty() ? std::optional<QString>(s.refreshToken) : refreshToken,
            expiresAt, CorvaneAccount(CorvaneAccountID(s.accountId), s.email, std::nullopt), QStringLiteral("plumetta"),
            Clock::shared().now());
    }

    // The event names in log order, so a test can compare the whole sequence, including that
    // exactly one event was logged.
    QStringList events() const
    {
        QStringList out;
        for (const auto &l : log)
            out.append(l.event);
        return out;
    }

    // Counts the requests the service recorded for one endpoint. clearRequests() resets these
    // counts, which replayAndRetry and recoveryOutcomes rely on.
    int count(Endpoint endpoint) const { return int(service.requests(endpoint).size()); }
};

} // namespace

// Each slot builds its own Fixture, so no client, service or stored session carries over between
// slots.
class TestIdentityClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headerSets_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("signer");
        QTest::addColumn<QList<QByteArray>>("expected");

        // bearer is the common headers plus authorization; proof adds dpop after it, so the
        // expected order is common headers, then authorization, then dpop.
        const QList<QByteArray> bearer = kCommonHeaders + QList<QByteArray>{"authorization"};
        const QList<QByteArray> proof = bearer + QList<QByteArray>{"dpop"};
        // The Apple code exchange sends no session token, so only the common headers go out, even
        // with a working signer.
        QTest::newRow("no token") << "apple" << int(SignerKind::real) << kCommonHeaders;
        QTest::newRow("token and signer") << "appData" << int(SignerKind::real) << proof;
        QTest::newRow("token, no signer") << "appData" << int(SignerKind::none) << bearer;
        // Proof generation throws, yet the row expects success: the request is sent with the
        // bearer header alone.
        QTest::newRow("token, failing signer") << "appData" << int(SignerKind::failing) << bearer;
        // Revocation sends an empty body, yet content-type is still among the headers.
        QTest::newRow("revocation without body") << "revoke" << int(SignerKind::real) << proof;
        // The refresh sends no authorization header, so no proof is made either.
        QTest::newRow("refresh") << "refresh" << int(SignerKind::real) << kCommonHeaders;
    }

    // Every request carries the common headers in order; a session token adds the bearer token
    // and, when the signer works, a proof the service verifies on its own.
    void headerSets()
    {
        QFETCH(QString, operation);
        QFETCH(int, signer);
        QFETCH(QList<QByteArray>, expected);
        Fixture f{SignerKind(signer)};
        // A proof is required only in the real-signer rows, whose dpop header the service then
        // checks.
        f.service.setRequireProof(SignerKind(signer) == SignerKind::real);
        const auto session = f.signIn();
        f.service.registerAppleCode(QStringLiteral("apple-code"), QStringLiteral("ca_apple"),
                                    QStringLiteral("b@example.com"));

        QString result;
        if (operation == u"apple")
            result = outcome(f.client->exchangeAppleAuthCode(QStringLiteral("apple-code"), std::nullopt, std::nullopt));
        else if (operation == u"appData")
            result = outcome(f.client->getAppDataToken(session.cas));
        else if (operation == u"revoke")
            result = outcome(f.client->revokeSession(session.cas));
        else
            result = outcome(f.client->refreshSerialized(session.refreshToken));
        // Success, no violations, and exactly one request: no refresh or retry came before the
        // operation's own request.
        QCOMPARE(result, QString());
        QCOMPARE(f.service.violations(), QStringList());
        QCOMPARE(f.service.requests().size(), 1);

        const auto request = f.service.requests().first();
        QCOMPARE(pipelineHeaders(request), expected);
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        // The user-agent ends with the configured client version in parentheses.
        QCOMPARE(request.header("user-agent"), QByteArray("CorvaneAccount/0.9.2 (1.4)"));
        QCOMPARE(request.header("corvane-lib-version"), QByteArray("7.7.7"));
        QCOMPARE(request.header("corvane-client-version"), QByteArray("1.4"));
        if (expected.contains("authorization"))
            QCOMPARE(request.header("authorization"), "Bearer " + session.cas.toUtf8());
        // Proof claims are recorded exactly when a dpop header is expected.
        QCOMPARE(request.proofClaims.isEmpty(), !expected.contains("dpop"));
        if (operation == u"revoke")
            QVERIFY(request.body.isEmpty());
    }

    void statusAndDeprecation_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("deprecation");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("noticeLists");

        // Rows with status 0 are the 200 cases. The revoke succeeds unless a client notice asks
        // for a newer version.
        QTest::newRow("200 with endpoint notices only")
            << 0 << QByteArray() << QByteArray("endpoint;replacement=https://id.example.com/v2;reason=moved")
            << QString() << QString() << 1;
        // Min-version 2.0 is above the running 1.4, so even a successful answer fails with
        // requiresUpgrade. The one notice list, holding both entries, is still delivered.
        QTest::newRow("200 with a client notice above the running version")
            << 0 << QByteArray() << QByteArray("endpoint;reason=x, client;min-version=2.0")
            << "requiresUpgrade(minVersion: \"2.0\")"
            << "requires_upgrade" << 1;
        // "1.4.0" against the running "1.4" counts as equal, so no upgrade is asked and only the
        // notice list is delivered.
        QTest::newRow("200 with a client notice at the running version")
            << 0 << QByteArray() << QByteArray("client;min-version=1.4.0") << QString() << QString() << 1;
        // With no header, clientKilled carries no replacement and no notice list is delivered.
        QTest::newRow("426 without header") << 426 << QByteArray() << QByteArray() << "clientKilled(replacement: nil)"
                                            << "client_killed" << 0;
        // The first entry is a client notice and the second is an endpoint notice without a
        // replacement. The replacement therefore comes from the third entry, and the notices are
        // delivered even though the request fails.
        QTest::newRow("426, replacement of the first endpoint notice that has one")
            << 426 << QByteArray()
            << QByteArray("client;min-version=9, endpoint;reason=a, endpoint;replacement=https://id.example.com/v2")
            << "clientKilled(replacement: \"https://id.example.com/v2\")"
            << "client_killed" << 1;
        // The code comes from the JSON "error" field. A body that is not JSON gives nil, and an
        // empty string stays "" rather than nil.
        QTest::newRow("500 with a code") << 500 << QByteArray("{\"error\":\"boom\"}") << QByteArray()
                                         << "serverError(status: 500, code: \"boom\")"
                                         << "request_server_failed" << 0;
        QTest::newRow("500 without JSON")
            << 500 << QByteArray("<html>") << QByteArray() << "serverError(status: 500, code: nil)"
            << "request_server_failed" << 0;
        QTest::newRow("500 with an empty code")
            << 500 << QByteArray("{\"error\":\"\"}") << QByteArray() << "serverError(status: 500, code: \"\")"
            << "request_server_failed" << 0;
        // A 401 on revoke is not recovered by a refresh: one request, sessionExpired, logged as a
        // warning.
        QTest::newRow("401 without recovery")
            << 401 << QByteArray("{\"error\":\"unauthorized\"}") << QByteArray() << "sessionExpired"
            << "request_auth_failed" << 0;
        QTest::newRow("302 is an answer, not followed")
            << 302 << QByteArray("{}") << QByteArray() << "serverError(status: 302, code: nil)"
            << "request_server_failed" << 0;
        QTest::newRow("304") << 304 << QByteArray() << QByteArray() << "serverError(status: 304, code: nil)"
                             << "request_server_failed" << 0;
        // An answer without "ok", including a body of only whitespace, is reported as
        // EmptyResponse.
        QTest::newRow("200 without ok") << 200 << QByteArray("{}") << QByteArray()
                                        << "malformedResponse(field: \"EmptyResponse\")"
                                        << "request_decode_failed" << 0;
        QTest::newRow("200 with an empty body")
            << 200 << QByteArray(" ") << QByteArray() << "malformedResponse(field: \"EmptyResponse\")"
            << "request_decode_failed" << 0;
        // Only whether "ok" is present is checked, not its value.
        QTest::newRow("200 with ok false is accepted")
            << 200 << QByteArray("{\"ok\":false}") << QByteArray() << QString() << QString() << 0;
    }

    // Deprecation header first, then the status; every failure is logged once with redacted fields.
    void statusAndDeprecation()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, deprecation);
        QFETCH(QString, error);
        QFETCH(QString, event);
        QFETCH(int, noticeLists);
        Fixture f;
        const auto session = f.signIn();
        Fault fault = Fault::withStatus(status, body);
        if (!deprecation.isEmpty())
            fault = fault.header("Corvane-Deprecation", deprecation);
        // The Location header points back at the same endpoint, so a followed redirect would
        // appear as a second recorded request.
        if (status == 302)
            fault = fault.header("Location", f.service.baseUrl().toString().toUtf8() + "/api/sessions/revoke");
        f.service.injectFault(Endpoint::Revoke, fault);

        // The deprecation header is handled before the status, which is why the 426 rows can still
        // deliver a notice list.
        QCOMPARE(outcome(f.client->revokeSession(session.cas)), error);
        QCOMPARE(f.service.requests().size(), 1); // no refresh, no redirect, no retry
        QCOMPARE(f.notices.size(), noticeLists);
        QCOMPARE(f.events(), event.isEmpty() ? QStringList() : QStringList{event});
        QCOMPARE(f.service.violations(), QStringList());
        if (event.isEmpty())
            return;
        // The first log entry is the only one, as the events check above confirms.
        const CorvaneLogFields fields = f.log.first().fields;
        QCOMPARE(fields.value(QStringLiteral("endpoint")), QStringLiteral("/api/sessions/revoke"));
        if (event == u"request_server_failed") {
            QCOMPARE(f.log.first().level, CorvaneLogLevel::error);
            QCOMPARE(fields.value(QStringLiteral("class")), QStringLiteral("server"));
            QCOMPARE(fields.value(QStringLiteral("status")), QString::number(status));
            // A code field is logged only in the "boom" row. The empty-code row reports code "" in
            // the error but logs no code field.
            QCOMPARE(fields.contains(QStringLiteral("code")), body.contains("boom"));
        }
        // Auth failures are logged at warning level, while server failures are logged at error
        // level.
        if (event == u"request_auth_failed")
            QCOMPARE(f.log.first().level, CorvaneLogLevel::warning);
    }

    // The service's error code is logged, reported and shown: one longer than a few hundred
    // characters is cut, saying so, before any of that.
    void longErrorCodeIsShortened()
    {
        Fixture f;
        const auto session = f.signIn();
        QString code;
        // Builds the code from "a-" pairs, 100000 of them, for exactly 200000 characters.
        while (code.size() < 200000)
            code += QStringLiteral("a-");
        f.service.injectFault(
            Endpoint::Revoke,
            Fault::withStatus(
                400, QJsonDocument(QJsonObject{{QStringLiteral("error"), code}}).toJson(QJsonDocument::Compact)));
        // The first kServiceTextLimit characters, then an ellipsis and the original length.
        const QString kept
            = code.left(Network::kServiceTextLimit) + QStringLiteral("\u2026 (shortened from 200000 characters)");
        QCOMPARE(outcome(f.client->revokeSession(session.cas)),
                 QStringLiteral("serverError(status: 400, code: \"") + kept + QStringLiteral("\")"));
        QCOMPARE(f.events(), QStringList{QStringLiteral("request_server_failed")});
        // The logged field is the same shortened text as the one in the error.
        QCOMPARE(f.log.first().fields.value(QStringLiteral("code")), kept);
    }

    // An answer larger than any the service gives is read only up to the limit: the request fails
    // as an answer that could not be read (not as a network failure), and the refusal is logged.
    void answerPastItsLimitIsNotRead()
    {
        Fixture f;
        const auto session = f.signIn();
        // 64 MiB of junk for the service to stream.
        const qint64 junk = 64LL * 1024 * 1024;
        f.service.injectFault(Endpoint::Revoke, Fault::junk(junk));
        QCOMPARE(outcome(f.client->revokeSession(session.cas)),
                 CorvaneError::malformedResponse(QStringLiteral("too large")).textualForm());
        // The user-facing description names the reason in parentheses.
        QCOMPARE(CorvaneError::malformedResponse(QStringLiteral("too large")).errorDescription(),
                 QStringLiteral("Couldn't read the server response (too large)."));
        QCOMPARE(f.events(), QStringList{QStringLiteral("request_decode_failed")});
        // Bounds how much of the junk the service managed to hand over: less than answerBodyLimit
        // plus 32 MiB.
        QVERIFY2(f.service.junkTaken() < AuthClient::answerBodyLimit + 32 * 1024 * 1024,
                 qPrintable(QString::number(f.service.junkTaken())));
        // The refusal goes to the shared DiagnosticLogger buffer under the "auth" category, not to
        // the config's log callback.
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const LogEntry &e) {
            return e.category == u"auth" && e.msg.startsWith(u"identity answer refused");
        }));
    }

    // A request the throttle refuses is not sent and fails with the synthetic status and code.
    void throttledRequest()
    {
        IdentityThrottleOptions options;
        // A limit of zero per minute refuses the first request.
        options.maxRequestsPerMinute = 0;
        Fixture f(SignerKind::real, std::make_unique<IdentityThrottle>(options));
        const auto session = f.signIn();
        QCOMPARE(outcome(f.client->revokeSession(session.cas)), "serverError(status: 429, code: \"client_throttled\")");
        // The refused request never reached the service.
        QCOMPARE(f.service.requests().size(), 0);
    }

    // A dropped connection and an answer later than the time-out are network failures.
    void transportFailures()
    {
        AuthClient::Sending shortTimeOut;
        // 200 ms, so the 3000 ms delay below runs past the time-out.
        shortTimeOut.timeoutMs = 200;
        Fixture f(SignerKind::real, nullptr, std::nullopt, shortTimeOut);
        const auto session = f.signIn();
        // The -1 count keeps the fault in place until clearFaults below, so it cannot affect the
        // delayed case.
        f.service.injectFault(Endpoint::Revoke, Fault::dropped(), -1);
        QCOMPARE(outcome(f.client->revokeSession(session.cas)), QStringLiteral("networkUnavailable"));
        f.service.clearFaults();
        QCOMPARE(f.events(), QStringList{QStringLiteral("request_transport_failed")});
        QCOMPARE(f.log.first().level, CorvaneLogLevel::warning);
        QCOMPARE(f.log.first().fields.value(QStringLiteral("class")), QStringLiteral("transport"));
        // Transport failures are logged with QNetworkReply as the error domain.
        QCOMPARE(f.log.first().fields.value(QStringLiteral("error_domain")), QStringLiteral("QNetworkReply"));
        QCOMPARE(f.log.first().fields.value(QStringLiteral("endpoint")), QStringLiteral("/api/sessions/revoke"));

        // An answer later than the time-out gives the same networkUnavailable result as a dropped
        // connection.
        f.service.injectFault(Endpoint::Revoke, Fault::delayed(3000));
        QCOMPARE(outcome(f.client->revokeSession(session.cas)), QStringLiteral("networkUnavailable"));
        QCOMPARE(f.service.violations(), QStringList());
    }

    // A refresh or a code exchange whose connection drops after the service read it reached the
    // service once: the spent refresh token or the used code never goes out a second time, which
    // the service would refuse with invalid_grant.
    void droppedChangeIsSentOnce()
    {
        Fixture f;
        const auto session = f.signIn();
        f.service.injectFault(Endpoint::Refresh, Fault::dropped());
        QCOMPARE(outcome(f.client->refreshSerialized(session.refreshToken)), QStringLiteral("networkUnavailable"));
        // One refresh request only: the dropped connection did not cause a resend of the refresh
        // token.
        QCOMPARE(f.count(Endpoint::Refresh), 1);

        f.service.registerCode(QStringLiteral("code-2"), QStringLiteral("ca_y"), QStringLiteral("y@example.com"),
                               QString(), QString());
        f.service.injectFault(Endpoint::Exchange, Fault::dropped());
        AuthClient::ExchangeBody body{QStringLiteral("plumetta"),
                                      QStringLiteral("code-2"),
                                      std::nullopt,
                                      std::nullopt,
                                      QStringLiteral("1.4"),
                                      std::nullopt};
        // The exchange runs through the pipeline directly, with a null pointer in place of the
        // deferred-error slot used in deferredUpgradeOfAnExchange.
        QCOMPARE(outcome(f.client->performWithAuthRecovery(QStringLiteral("/api/app-sessions/exchange"), "POST",
                                                           CorvaneJSON::encoder().write(body.toJson()), std::nullopt,
                                                           true, nullptr)),
                 QStringLiteral("networkUnavailable"));
        QCOMPARE(f.count(Endpoint::Exchange), 1);
        QCOMPARE(f.service.violations(), QStringList());
    }

    // With no identity address every request fails at once and nothing is sent.
    void noIdentityAddress()
    {
        // The empty URL is the identity address here, not the service's.
        Fixture f(SignerKind::real, nullptr, QUrl());
        const auto session = f.signIn();
        QCOMPARE(outcome(f.client->revokeSession(session.cas)), QStringLiteral("networkUnavailable"));
        QCOMPARE(outcome(f.client->getAppDataToken(session.cas)), QStringLiteral("networkUnavailable"));
        QCOMPARE(outcome(f.client->refreshSerialized(session.refreshToken)), QStringLiteral("networkUnavailable"));
        QCOMPARE(outcome(f.client->exchangeAppleAuthCode(QStringLiteral("c"), std::nullopt, std::nullopt)),
                 QStringLiteral("networkUnavailable"));
        // All four calls failed without any request reaching the service.
        QCOMPARE(f.service.requests().size(), 0);
    }

    // An answer that is not HTTP is a malformed response.
    void notHttpAnswer()
    {
        int sent = 0;
        AuthClient::Sending notHttp;
        // Replaces the network transport. It counts calls and answers with kind notHttp, whatever
        // the request was.
        notHttp.transport
            = [&sent](QNetworkRequest, QByteArray, QByteArray, CancellationToken) -> QCoro::Task<Network::Answer> {
            ++sent;
            Network::Answer a;
            a.kind = Network::Answer::Kind::notHttp;
            a.body = "data";
            co_return a;
        };
        Fixture f(SignerKind::real, nullptr, std::nullopt, std::move(notHttp));
        const auto session = f.signIn();
        QCOMPARE(outcome(f.client->revokeSession(session.cas)), "malformedResponse(field: \"response\")");
        // Sent once, with no retry after the malformed answer.
        QCOMPARE(sent, 1);
        QCOMPARE(f.events(), QStringList{QStringLiteral("request_decode_failed")});
        QCOMPARE(f.log.first().fields.value(QStringLiteral("field")), QStringLiteral("response"));
    }

    // A 2xx refresh answer that asks for a newer client: the new session is kept (onSessionRefreshed
    // runs, the token counts as spent) before requiresUpgrade is thrown, so the spent refresh
    // token is not left stored.
    void refreshAnswerAskingForUpgrade()
    {
        Fixture f;
        const auto session = f.signIn();
        // The refresh itself succeeds; only the deprecation header asks for version 9.0.
        f.service.injectFault(Endpoint::Refresh, Fault::withHeader("Corvane-Deprecation", "client;min-version=9.0"));
        QCOMPARE(outcome(f.client->refreshSerialized(session.refreshToken)), "requiresUpgrade(minVersion: \"9.0\")");
        // The service spent the token, so the client must keep the new session it received.
        QVERIFY(f.service.isRefreshTokenSpent(session.refreshToken));
        QCOMPARE(f.rotations.size(), 1);
        QCOMPARE(f.rotations.first().first, session.refreshToken);
        // The Fixture's callback replaced the stored session, because the spent token matched the
        // stored one.
        QVERIFY(f.stored->refreshToken() != session.refreshToken);
        QCOMPARE(f.stored->cas(), f.rotations.first().second.cas());
        // The client's refresher also counts the token as spent, which is what allows the replay
        // below.
        QVERIFY(f.client->tokenRefresher().isSpent(session.refreshToken));
        // The spent token replays the kept answer without a request.
        QCOMPARE(outcome(f.client->refreshSerialized(session.refreshToken)), QString());
        QCOMPARE(f.count(Endpoint::Refresh), 1);
    }

    // The same through the pipeline for the session-code exchange: the 2xx answer comes back with
    // the upgrade deferred.
    void deferredUpgradeOfAnExchange()
    {
        Fixture f;
        f.service.registerCode(QStringLiteral("code-1"), QStringLiteral("ca_x"), QStringLiteral("x@example.com"),
                               QString(), QString());
        f.service.injectFault(Endpoint::Exchange, Fault::withHeader("Corvane-Deprecation", "client;min-version=2"));
        AuthClient::ExchangeBody body{QStringLiteral("plumetta"),
                                      QStringLiteral("code-1"),
                                      std::nullopt,
                                      std::nullopt,
                                      QStringLiteral("1.4"),
                                      std::nullopt};
        std::optional<CorvaneError> deferred;
        // Returns the 200 answer instead of throwing, and writes the upgrade error into the
        // deferred slot.
        const Network::Answer answer = TaskWait::result(f.client->performWithAuthRecovery(
            QStringLiteral("/api/app-sessions/exchange"), "POST", CorvaneJSON::encoder().write(body.toJson()),
            std::nullopt, true, &deferred));
        QCOMPARE(answer.status, 200);
        QVERIFY(deferred);
        QCOMPARE(*deferred, CorvaneError::requiresUpgrade(QStringLiteral("2")));
        // The body is still a usable session answer for the exchanged code.
        QCOMPARE(CorvaneJSON::decoder().decode<CasResponse>(answer.body).corvaneAccountId().raw(),
                 QStringLiteral("ca_x"));
        QCOMPARE(f.service.violations(), QStringList());
    }

    // Two requests answered 401 while one refresh runs cause that one refresh; both are sent again
    // with its token. onSessionRefreshed runs once, before either resumes.
    void concurrentRecoveries()
    {
        Fixture f;
        const auto session = f.signIn();
        // Two 401s, one for each first send; the resends get normal answers.
        f.service.injectFault(Endpoint::AppDataToken, Fault::withStatus(401), 2);
        // The refresh is held at the service, so both 401s arrive while it is running.
        f.service.injectFault(Endpoint::Refresh, Fault::held());

        auto first = f.client->getAppDataToken(session.cas);
        auto second = f.client->getAppDataToken(session.cas);
        // Waits until the refresh has reached the service and is held.
        QTRY_COMPARE(f.service.heldCount(), 1);
        // Both first sends are already done before the refresh is released.
        QCOMPARE(f.count(Endpoint::AppDataToken), 2);
        QVERIFY(f.client->tokenRefresher().isRefreshing());
        f.service.releaseHeld();

        QVERIFY(TaskWait::result(std::move(first)).startsWith(u"adt_"));
        QVERIFY(TaskWait::result(std::move(second)).startsWith(u"adt_"));
        QCOMPARE(f.count(Endpoint::Refresh), 1);
        QCOMPARE(f.rotations.size(), 1);
        const QString fresh = f.rotations.first().second.cas();
        const auto sends = f.service.requests(Endpoint::AppDataToken);
        // Two first sends answered 401, then two resends at indexes 2 and 3.
        QCOMPARE(sends.size(), 4);
        QCOMPARE(sends.at(2).bearer, fresh);
        QCOMPARE(sends.at(3).bearer, fresh);
        // Each resend carries its own new proof, not a copy of the other's.
        QVERIFY(sends.at(2).proofClaims != sends.at(3).proofClaims); // fresh proofs
        QCOMPARE(f.service.violations(), QStringList());
    }

    // A spent token replays the newest answer, even one that came from a later token; a failed
    // refresh leaves its token unspent.
    void replayAndRetry()
    {
        Fixture f;
        const auto session = f.signIn();
        // a1 answers the original token; a2 answers a1's refresh token.
        const CasResponse a1 = TaskWait::result(f.client->refreshSerialized(session.refreshToken));
        const CasResponse a2 = TaskWait::result(f.client->refreshSerialized(*a1.refreshToken()));
        QCOMPARE(f.count(Endpoint::Refresh), 2);
        // The original token replays a2, the newest answer, not a1, which was its own.
        QCOMPARE(TaskWait::result(f.client->refreshSerialized(session.refreshToken)), a2);
        QCOMPARE(TaskWait::result(f.client->refreshSerialized(*a1.refreshToken())), a2); // replays leave the answer
        QCOMPARE(f.count(Endpoint::Refresh), 2);
        // Replays do not call onSessionRefreshed again.
        QCOMPARE(f.rotations.size(), 2);

        // Fails the next refresh only; the retry below gets a normal answer.
        f.service.injectFault(Endpoint::Refresh, Fault::withStatus(500, "{\"error\":\"later\"}"));
        QCOMPARE(outcome(f.client->refreshSerialized(*a2.refreshToken())), "serverError(status: 500, code: \"later\")");
        // A failed refresh leaves its token usable, so the retry below is sent.
        QVERIFY(!f.client->tokenRefresher().isSpent(*a2.refreshToken()));
        QCOMPARE(outcome(f.client->refreshSerialized(*a2.refreshToken())), QString());
        // The two rotations, then the failed refresh and its retry.
        QCOMPARE(f.count(Endpoint::Refresh), 4);

        // A token the service has spent already (another device, another run) is refused for good.
        f.service.clearRequests();
        // A token the service does not know is answered 400 invalid_grant.
        QCOMPARE(outcome(f.client->refreshSerialized(QStringLiteral("rt_unknown"))),
                 "serverError(status: 400, code: \"invalid_grant\")");
    }

    void proactiveRefresh_data()
    {
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<bool>("hasRefreshToken");
        QTest::addColumn<bool>("refreshed");
        // 47 hours is inside the 48-hour window, so the session is refreshed first.
        QTest::newRow("47 hours") << qint64(47 * 3600) << true << true;
        // Exactly 48 hours is not refreshed: only a session ending in less than 48 hours
        // qualifies.
        QTest::newRow("48 hours") << qint64(48 * 3600) << true << false;
        QTest::newRow("expired an hour ago") << qint64(-3600) << true << true;
        // Without a refresh token nothing is refreshed, and the old cas is sent.
        QTest::newRow("47 hours, no refresh token") << qint64(47 * 3600) << false << false;
    }

    // A stored session ending within 48 hours is refreshed before the request, which then carries
    // the new token.
    void proactiveRefresh()
    {
        QFETCH(qint64, expiresIn);
        QFETCH(bool, hasRefreshToken);
        QFETCH(bool, refreshed);
        // Installed before the Fixture is built, so the stored expiry and the client's check read
        // the same fake time. The Fixture is destroyed before the clock scope ends.
        FakeClock clock;
        ScopedClock scoped(&clock);
        Fixture f;
        const auto session = f.service.createSession(QStringLiteral("ca_account"));
        // Passes QString() to use the session's refresh token, or nullopt to store none.
        f.store(session, clock.now().addSecs(expiresIn), hasRefreshToken ? QString() : std::optional<QString>());

        QCOMPARE(outcome(f.client->getAppDataToken(session.cas)), QString());
        QCOMPARE(f.count(Endpoint::Refresh), refreshed ? 1 : 0);
        const auto sent = f.service.requests(Endpoint::AppDataToken);
        QCOMPARE(sent.size(), 1);
        // The bearer is the refreshed cas when a refresh ran, otherwise the session's own cas.
        QCOMPARE(sent.first().bearer, refreshed ? f.rotations.first().second.cas() : session.cas);
        QCOMPARE(f.service.violations(), QStringList());
    }

    // After a 401 the resent request's answer is returned whatever it is; without a stored refresh
    // token, or without a token to send, nothing is refreshed.
    void recoveryOutcomes()
    {
        Fixture f;
        auto session = f.signIn();
        // Queued in order: the first send gets a 401 and the resend after the refresh gets a 500.
        f.service.injectFault(Endpoint::AppDataToken, Fault::withStatus(401));
        f.service.injectFault(Endpoint::AppDataToken, Fault::withStatus(500));
        // The 500 is returned as it is, with the code "injected", and no second recovery is tried.
        QCOMPARE(outcome(f.client->getAppDataToken(session.cas)), "serverError(status: 500, code: \"injected\")");
        QCOMPARE(f.count(Endpoint::Refresh), 1);

        f.service.injectFault(Endpoint::AppDataToken, Fault::withStatus(401), 2);
        // Uses the rotated cas from the refresh above. The first send and the resend both get a
        // 401, so the caller sees sessionExpired.
        QCOMPARE(outcome(f.client->getAppDataToken(f.stored->cas())), QStringLiteral("sessionExpired"));
        QCOMPARE(f.count(Endpoint::Refresh), 2); // one recovery, no second

        f.service.clearRequests();
        // Stores the session without a refresh token, so a 401 has nothing to recover with.
        f.store(session, session.expiresAt, std::nullopt);
        f.service.injectFault(Endpoint::AppDataToken, Fault::withStatus(401));
        QCOMPARE(outcome(f.client->getAppDataToken(session.cas)), QStringLiteral("sessionExpired"));
        QCOMPARE(f.count(Endpoint::Refresh), 0);

        // Stores a session with a refresh token again; the Apple exchange below sends no token, so
        // there is still no refresh.
        f.signIn();
        f.service.registerAppleCode(QStringLiteral("apple"), QStringLiteral("ca_apple"),
                                    QStringLiteral("b@example.com"));
        f.service.injectFault(Endpoint::AppleAuthcode, Fault::withStatus(401));
        QCOMPARE(outcome(f.client->exchangeAppleAuthCode(QStringLiteral("apple"), std::nullopt, std::nullopt)),
                 QStringLiteral("sessionExpired"));
        QCOMPARE(f.count(Endpoint::Refresh), 0);

        // A refresh that fails after a 401 leaves the 401.
        f.service.injectFault(Endpoint::AppDataToken, Fault::withStatus(401));
        // After a 401 the refresh is refused with invalid_grant, so the caller gets the original
        // 401 as sessionExpired.
        f.service.injectFault(Endpoint::Refresh, Fault::withStatus(400, "{\"error\":\"invalid_grant\"}"));
        QCOMPARE(outcome(f.client->getAppDataToken(f.stored->cas())), QStringLiteral("sessionExpired"));
        QCOMPARE(f.count(Endpoint::AppDataToken), 2); // this 401 and the one without a refresh token: no resend
        QCOMPARE(f.count(Endpoint::Refresh), 1);
        QCOMPARE(f.service.violations(), QStringList());
    }

    // The bodies and answers of the Apple code exchange and the app-data token.
    void endpointBodies()
    {
        Fixture f;
        // The final argument marks the account as new, which the answer reports as isNewUser true.
        f.service.registerAppleCode(QStringLiteral("c1"), QStringLiteral("ca_apple"), QStringLiteral("b@example.com"),
                                    true);
        const auto answer
            = TaskWait::result(f.client->exchangeAppleAuthCode(QStringLiteral("c1"), std::nullopt, std::nullopt));
        // With no identity token or install id, the body holds only the app slug and the code.
        QCOMPARE(f.service.requests().last().json().keys(),
                 (QStringList{QStringLiteral("app_slug"), QStringLiteral("authorization_code")}));
        QVERIFY(answer.ok);
        QCOMPARE(answer.corvaneAccountId, QStringLiteral("ca_apple"));
        QCOMPARE(answer.isNewUser, std::optional<bool>(true));
        QVERIFY(answer.cas->startsWith(u"cas_"));

        // The argument's install id wins over the configured one.
        auto configured
            = std::make_unique<AuthClient>(f.config(f.service.baseUrl(), QStringLiteral("install-config")), nullptr);
        f.service.registerAppleCode(QStringLiteral("c2"), QStringLiteral("ca_apple"), QStringLiteral("b@example.com"));
        TaskWait::result(configured->exchangeAppleAuthCode(QStringLiteral("c2"), QStringLiteral("tok"),
                                                           QStringLiteral("install-arg")));
        // The identity token comes from the second argument and the install id from the third.
        QCOMPARE(f.service.requests().last().json(),
                 (QJsonObject{{QStringLiteral("app_slug"), QStringLiteral("plumetta")},
                              {QStringLiteral("authorization_code"), QStringLiteral("c2")},
                              {QStringLiteral("identity_token"), QStringLiteral("tok")},
                              {QStringLiteral("install_id"), QStringLiteral("install-arg")}}));
        f.service.registerAppleCode(QStringLiteral("c3"), QStringLiteral("ca_apple"), QStringLiteral("b@example.com"));
        TaskWait::result(configured->exchangeAppleAuthCode(QStringLiteral("c3"), std::nullopt, std::nullopt));
        // With no argument given, the configured install id is sent.
        QCOMPARE(f.service.requests().last().json().value(QStringLiteral("install_id")).toString(),
                 QStringLiteral("install-config"));

        // An answer holding only "ok" is accepted.
        f.service.injectFault(Endpoint::AppleAuthcode, Fault::withStatus(200, "{\"ok\":true}"));
        const auto bare
            = TaskWait::result(f.client->exchangeAppleAuthCode(QStringLiteral("any"), std::nullopt, std::nullopt));
        // Every optional field is empty when the answer holds only "ok".
        QCOMPARE(bare, (AuthClient::AppleAuthcodeResponse{true, {}, {}, {}, {}, {}, {}}));

        // The app-data token's answer needs all three fields.
        const auto session = f.signIn();
        // The four Apple exchanges; signIn only creates the session on the service and sends
        // nothing.
        QCOMPARE(f.service.requests().size(), 4);
        QCOMPARE(outcome(f.client->getAppDataToken(session.cas)), QString());
        // The body holds only the app slug; the cas travels in the authorization header.
        QCOMPARE(f.service.requests().last().json(),
                 (QJsonObject{{QStringLiteral("app_slug"), QStringLiteral("plumetta")}}));
        // The answer lacks fields the app-data token needs, so it fails to decode.
        f.service.injectFault(Endpoint::AppDataToken, Fault::withStatus(200, "{\"ok\":true,\"app_data_token\":\"t\"}"));
        QCOMPARE(outcome(f.client->getAppDataToken(session.cas)), "malformedResponse(field: \"AppDataTokenResponse\")");
        QCOMPARE(f.log.last().fields.value(QStringLiteral("field")), QStringLiteral("AppDataTokenResponse"));
        QCOMPARE(f.service.violations(), QStringList());
    }

    // Destroying the client ends the calls still running with networkUnavailable: a transfer in
    // flight and a caller waiting for another caller's refresh.
    void destroyedClient()
    {
        Fixture f;
        const auto session = f.signIn();
        // The revoke is held at the service, so it is still in flight when the client goes away.
        f.service.injectFault(Endpoint::Revoke, Fault::held());
        auto revoke = f.client->revokeSession(session.cas);
        f.service.injectFault(Endpoint::Refresh, Fault::held());
        // The leader sends the refresh; the joiner waits on that same refresh, so only two
        // requests are held: the revoke and one refresh.
        auto leader = f.client->refreshSerialized(session.refreshToken);
        auto joiner = f.client->refreshSerialized(session.refreshToken);
        QTRY_COMPARE(f.service.heldCount(), 2);

        // Destroys the client while all three calls are waiting.
        f.client.reset();
        QCOMPARE(outcome(std::move(revoke)), QStringLiteral("networkUnavailable"));
        QCOMPARE(outcome(std::move(leader)), QStringLiteral("networkUnavailable"));
        QCOMPARE(outcome(std::move(joiner)), QStringLiteral("networkUnavailable"));
        // No session was kept, since the refresh never got its answer.
        QVERIFY(f.rotations.isEmpty());
        f.service.releaseHeld();
        // Released answers arrive after the client is gone, and onSessionRefreshed still does not
        // run.
        QTest::qWait(50); // the late answers find nobody
        QVERIFY(f.rotations.isEmpty());
    }
};

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(TestIdentityClient)
#include "tst_identityclient.moc"
