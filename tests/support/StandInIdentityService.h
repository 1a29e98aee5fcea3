#pragma once

#include "support/EnvironmentSlot.h"
#include "support/StandInLedger.h"
#include "support/StandInRecordedRequest.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

// A stand-in for the maker's identity service, for tests and benchmarks. It listens on 127.0.0.1
// on a free port and answers the five endpoints of the account package, each a POST with JSON:
//
//   /api/app-sessions/exchange          {app_slug, code, code_verifier?, redirect_uri?, client_version?,
//                                        install_id?}: a one-time code the test registered, checked
//                                        against its S256 challenge and redirect URI -> session
//   /api/app-sessions/refresh           {app_slug, refresh_token, client_version?} -> a new session;
//                                        each refresh token works once, then 400 invalid_grant
//   /api/sessions/revoke                no body, bearer session token -> {"ok": true}
//   /api/integrations/apple/authcode    {app_slug, authorization_code, identity_token?, install_id?}
//   /api/app-data-token                 {app_slug}, bearer session token -> {ok, app_data_token, expires_at}
//
// and the region probe, a GET without body, query or required headers:
//
//   /api/geo                            -> the status and body set with setGeoAnswer() (200 {"eu": false})
// and the diagnostics report with its health probe:
//
//   HEAD /health                        200, no body
//   POST /diagnostics                   bearer session token (no DPoP), Accept "application/json",
//                                        multipart/form-data with a "plumetta-diag-<UUID>" boundary:
//                                        the part "metadata" (text/plain; charset=utf-8, a JSON object
//                                        of the nine metadata keys) and the part "blob" (application/zip,
//                                        file name "plumetta-mac-<seconds>.zip") -> {"short_code": …};
//                                        the report is kept (diagnosticReports())
//
// Sessions belong to accounts; session tokens start with "cas_". Every token it issues is announced
// with tokenIssued(), so other stand-ins can accept it. An unknown, expired or revoked session token
// is answered 401 {"error": "unauthorized"}.
//
// Every request is checked: method, Content-Type and Accept "application/json", User-Agent
// "CorvaneAccount/0.9.2 (<Corvane-Client-Version>)", the library and client version headers, the
// order of the pipeline's headers, no Authorization or DPoP on the exchange, the refresh and the
// Apple code exchange, and the body's keys. A DPoP proof is verified with this service's own code:
// the ES256 signature against the header's jwk, "typ", "alg", the compact JSON form, htm, htu (this
// service's URL without query), iat near Clock::shared(), a jti never seen before and ath = the
// base64url SHA-256 of the bearer token. A request that breaks a rule is answered 400 with
// {"error": <reason>} and the reason is appended to violations().
//
// Error telemetry, /api/error-events: a POST of one JSON batch with "Content-Type: application/json"
// and no Authorization, checked strictly (every required key with its type, optional keys absent
// rather than null, no unknown keys, lower-case UUIDs, 16- and 12-digit lower-case hex, times
// "yyyy-MM-ddTHH:mm:ss.SSSZ", 1 to 50 events, caps on templates, frames and breadcrumbs, at most
// 262,144 bytes) and answered 200 {"ok": true}; errorBatches() holds the accepted ones.
//
// Every request is recorded. Faults are queued per endpoint: another status and body, extra
// headers (Retry-After, Corvane-Deprecation, Location), a delay, a held answer, a dropped connection.
class StandInIdentityService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    enum class Endpoint {
        Exchange,
        Refresh,
        Revoke,
        AppleAuthcode,
        AppDataToken,
        Geo,
        ErrorEvents,
        Health,
        Diagnostics,
        Whoami,
        Consents,
        Unknown
    };

    struct Fault : StandInFaultFactories<Fault>
    {
        // The status to answer with instead of the normal answer (the request then has no effect);
        // 0 keeps the normal answer.
        int status = 0;
        // The body sent with `status`; empty gives {"error": "injected"}.
        QByteArray body;
        // Headers added to the answer, normal or not.
        QList<QPair<QByteArray, QByteArray>> headers;
        // Close the connection without answering (the request has no effect).
        bool drop = false;
        // Answer only after this many milliseconds.
        int delayMs = 0;
        // Answer only when the test calls releaseHeld().
        bool hold = false;
        // Answer 200 with this many bytes that are not JSON, sent as the client takes them (the
        // request has no effect); junkTaken() tells how many the client took.
        qint64 junkBytes = 0;

        static Fault junk(qint64 bytes)
        {
            Fault f;
            f.junkBytes = bytes;
            return f;
        }
        static Fault withHeader(const QByteArray &name, const QByteArray &value) { return Fault().header(name, value); }
        Fault header(const QByteArray &name, const QByteArray &value) const
        {
            Fault f = *this;
            f.headers.append({name, value});
            return f;
        }
    };

    struct RecordedRequest : StandInRecordedRequest
    {
        Endpoint endpoint = Endpoint::Unknown;
        QString path;
        QUrlQuery query;
        QString bearer;          // the token after "Bearer ", empty when none
        QJsonObject proofClaims; // the claims of a verified DPoP proof
        int status = 0;          // what the service answered (0 for a dropped connection)
    };

    struct Session
    {
        QString accountId;
        QString email;
        QString cas;
        QString refreshToken;
        QDateTime expiresAt;
    };

    explicit StandInIdentityService(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>".
    QUrl baseUrl() const { return m_baseUrl; }
    // Points PLUMETTA_IDENTITY_URL at this service for the life of the object.
    void installAsIdentity();

    // The app slug the bodies must name (default "plumetta").
    void setAppSlug(const QString &slug) { m_appSlug = slug; }
    // Lifetime of the sessions it issues (default 30 days).
    void setSessionLifetime(qint64 seconds) { m_sessionLifetime = seconds; }
    // Whether requests with a bearer token must carry a DPoP proof (default true). A proof that is
    // present is always verified.
    void setRequireProof(bool require) { m_requireProof = require; }

    // A session for the account, as a sign-in would give; announced with tokenIssued().
    Session createSession(const QString &accountId, const QString &email = QStringLiteral("user@example.com"),
                          std::optional<QDateTime> expiresAt = std::nullopt);
    // A one-time code for the exchange: the verifier must match `codeChallenge` (S256) and the
    // redirect URI must equal `redirectUri`.
    void registerCode(const QString &code, const QString &accountId, const QString &email, const QString &codeChallenge,
                      const QString &redirectUri);
    // A one-time Sign in with Apple authorization code.
    void registerAppleCode(const QString &code, const QString &accountId, const QString &email, bool isNewUser = false);
    // What GET /api/geo answers from now on.
    void setGeoAnswer(int status, const QByteArray &body)
    {
        m_geoStatus = status;
        m_geoBody = body;
    }

    // The session token answers 401 from now on.
    void expireToken(const QString &cas);

    std::optional<Session> session(const QString &cas) const;
    bool isRefreshTokenSpent(const QString &refreshToken) const { return m_spentRefreshTokens.contains(refreshToken); }
    bool isRevoked(const QString &cas) const { return m_revoked.contains(cas); }

    // Faults, taken in order by the requests to the endpoint: after `skip` requests pass untouched,
    // the next `times` requests get the fault (-1: every one from then on).
    void injectFault(Endpoint endpoint, const Fault &fault, int times = 1, int skip = 0)
    {
        m_ledger.injectFault(endpoint, fault, times, skip);
    }
    void clearFaults() { m_ledger.clearFaults(); }
    // The body bytes of the last junk answer the client took before it closed the connection.
    qint64 junkTaken() const { return *m_junkTaken; }
    // Answers the held requests (in arrival order); returns how many were released.
    int releaseHeld() { return m_ledger.releaseHeld(); }
    int heldCount() const { return m_ledger.heldCount(); }

    const QList<RecordedRequest> &requests() const { return m_ledger.requests(); }
    QList<RecordedRequest> requests(Endpoint endpoint) const { return m_ledger.requests(endpoint); }
    void clearRequests() { m_ledger.clearRequests(); }
    const QStringList &violations() const { return m_ledger.violations(); }

    // Error telemetry: the batches accepted, oldest first.
    const QList<QJsonObject> &errorBatches() const { return m_errorBatches; }
    void clearErrorBatches() { m_errorBatches.clear(); }
    // What the error-events check finds wrong with a body, or nothing.
    std::optional<QString> checkErrorBatch(const QByteArray &body) const;

    static QString endpointName(Endpoint endpoint);
    static QString pathOf(Endpoint endpoint);

    // ---- diagnostics ----
    // One report the service accepted.
    struct DiagnosticReport
    {
        QString bearer;
        QByteArray boundary;
        QString filename;
        QByteArray metadataText;
        QJsonObject metadata;
        QByteArray archive;
    };
    const QList<DiagnosticReport> &diagnosticReports() const { return m_diagnosticReports; }
    // The short code of the next accepted reports (default "DX-<n>", n counting from 1).
    void setDiagnosticsShortCode(const std::optional<QString> &code) { m_diagnosticsShortCode = code; }

    // This service's check of one DPoP proof (everything but the reuse of its jti): nothing when
    // it holds, else the reason. `htu` is the URL the proof must name, `bearer` the token sent.
    static std::optional<QString> checkProof(const QByteArray &proof, const QByteArray &method, const QString &htu,
                                             const QString &bearer, QJsonObject *claims = nullptr);

    // --- App events --------------------------------------------------------------------------
    // POST /api/app-events with a JSON object body, Accept and Content-Type "application/json";
    // when a session token is sent, "Authorization: Bearer <token>" and "X-Corvane-App-Session"
    // name the same token. Answered 200 {"ok": true}, or with what setAppEventAnswer() set, or
    // with the junk setAppEventJunk() set; kept apart from requests() and counted in violations()
    // like the others.
    void setAppEventAnswer(int status, const QByteArray &body)
    {
        m_appEventStatus = status;
        m_appEventBody = body;
    }
    // From now on every valid app event is answered 200 with this many bytes that are not JSON, sent
    // as the client takes them (0: the answer set above again); junkTaken() tells how many the
    // client took of the last one.
    void setAppEventJunk(qint64 bytes) { m_appEventJunk = bytes; }
    const QList<RecordedRequest> &appEvents() const { return m_appEvents; }

    // --- Onboarding ------------------------------------------------------------------------------
    // GET /api/whoami: the gate's reachability probe, no body or query; answered with what
    // setWhoamiAnswer() set (200 {"ok": true}).
    // POST /api/account/consents: Accept and Content-Type "application/json", a live bearer session
    // token, a DPoP proof (when proofs are required; a present one is always verified: htm, htu),
    // no query, and a body of exactly {"kind": "terms"|"privacy", "version": "v1-2026-06",
    // "surface": "plumetta_mac_welcome", "verbatim_text": <the terms sentence>}. A privacy consent
    // before the account's terms consent is a violation. Answered 200 {"ok": true}; accepted
    // consents are kept (consents()).
    struct Consent
    {
        QString accountId;
        QString kind;
        QByteArray body;
    };
    void setWhoamiAnswer(int status, const QByteArray &body)
    {
        m_whoamiStatus = status;
        m_whoamiBody = body;
    }
    const QList<Consent> &consents() const { return m_consents; }
    QStringList consentKinds(const QString &accountId) const;

Q_SIGNALS:
    void tokenIssued(const QString &cas, const QString &accountId);
    void requestReceived(int index);
    void appEventReceived();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    struct Code
    {
        QString accountId;
        QString email;
        QString challenge;
        QString redirectUri;
        bool isNewUser = false;
    };

    Answer process(RecordedRequest &record, bool applyEffect);
    std::optional<QString> checkHeaders(const RecordedRequest &record) const;
    std::optional<QString> verifyProof(RecordedRequest &record);
    Answer handleExchange(const QJsonObject &body, bool applyEffect);
    Answer handleRefresh(const QJsonObject &body, bool applyEffect);
    Answer handleRevoke(const RecordedRequest &record, bool applyEffect);
    Answer handleAppleAuthcode(const QJsonObject &body, bool applyEffect);
    Answer handleAppDataToken(const RecordedRequest &record);
    // Error telemetry.
    Answer handleErrorEvents(const RecordedRequest &record, bool applyEffect);
    Answer sessionAnswer(const Session &session) const;
    Session issue(const QString &accountId, const QString &email, std::optional<QDateTime> expiresAt);
    bool isLive(const QString &cas) const;
    Answer refuse(const QString &reason);
    static Answer error(int status, const QString &code);
    void send(QTcpSocket *socket, const Answer &answer);
    // ---- diagnostics ----
    Answer processDiagnostics(RecordedRequest &record, bool applyEffect);
    Answer handleDiagnosticsUpload(const RecordedRequest &record, bool applyEffect);

    QUrl m_baseUrl;
    int m_geoStatus = 200;
    QByteArray m_geoBody = QByteArrayLiteral("{\"eu\": false}");
    EnvironmentSlot m_identityUrl{"PLUMETTA_IDENTITY_URL"};
    QString m_appSlug = QStringLiteral("plumetta");
    qint64 m_sessionLifetime = 30 * 24 * 3600;
    bool m_requireProof = true;
    QHash<QString, Session> m_sessions;      // cas -> session
    QHash<QString, QString> m_refreshTokens; // unspent refresh token -> cas
    QSet<QString> m_spentRefreshTokens;
    QSet<QString> m_revoked;
    QHash<QString, Code> m_codes;
    QHash<QString, Code> m_appleCodes;
    QSet<QString> m_seenJti;
    int m_serial = 0;
    StandInLedger<Endpoint, Fault, RecordedRequest> m_ledger;
    std::shared_ptr<qint64> m_junkTaken = std::make_shared<qint64>(0);
    QList<QJsonObject> m_errorBatches;
    // ---- diagnostics ----
    QList<DiagnosticReport> m_diagnosticReports;
    std::optional<QString> m_diagnosticsShortCode;

    // App events.
    bool handleAppEvent(RecordedRequest record, QTcpSocket *socket);
    QList<RecordedRequest> m_appEvents;
    int m_appEventStatus = 200;
    qint64 m_appEventJunk = 0;
    QByteArray m_appEventBody = R"({"ok":true})";

    // Onboarding.
    Answer processOnboarding(RecordedRequest &record, bool applyEffect);
    int m_whoamiStatus = 200;
    QByteArray m_whoamiBody = R"({"ok":true})";
    QList<Consent> m_consents;
};
