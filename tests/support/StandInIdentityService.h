#pragma once

#include "support/StandInLedger.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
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
// Every request is recorded. Faults are queued per endpoint: another status and body, extra
// headers (Retry-After, Corvane-Deprecation, Location), a delay, a held answer, a dropped connection.
class StandInIdentityService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    enum class Endpoint { Exchange, Refresh, Revoke, AppleAuthcode, AppDataToken, Unknown };

    struct Fault : StandInFaultFactories<Fault> {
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

        static Fault withHeader(const QByteArray &name, const QByteArray &value) { return Fault().header(name, value); }
        Fault header(const QByteArray &name, const QByteArray &value) const
        {
            Fault f = *this;
            f.headers.append({name, value});
            return f;
        }
    };

    struct RecordedRequest {
        Endpoint endpoint = Endpoint::Unknown;
        QByteArray method;
        QString path;
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in arrival order
        QByteArray body;
        QString bearer;          // the token after "Bearer ", empty when none
        QJsonObject proofClaims; // the claims of a verified DPoP proof
        int status = 0;          // what the service answered (0 for a dropped connection)

        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        QJsonObject json() const;
    };

    struct Session {
        QString accountId;
        QString email;
        QString cas;
        QString refreshToken;
        QDateTime expiresAt;
    };

    explicit StandInIdentityService(QObject *parent = nullptr);
    ~StandInIdentityService() override;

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
    // Answers the held requests (in arrival order); returns how many were released.
    int releaseHeld() { return m_ledger.releaseHeld(); }
    int heldCount() const { return m_ledger.heldCount(); }

    const QList<RecordedRequest> &requests() const { return m_ledger.requests(); }
    QList<RecordedRequest> requests(Endpoint endpoint) const { return m_ledger.requests(endpoint); }
    void clearRequests() { m_ledger.clearRequests(); }
    const QStringList &violations() const { return m_ledger.violations(); }

    static QString endpointName(Endpoint endpoint);
    static QString pathOf(Endpoint endpoint);

    // This service's check of one DPoP proof (everything but the reuse of its jti): nothing when
    // it holds, else the reason. `htu` is the URL the proof must name, `bearer` the token sent.
    static std::optional<QString> checkProof(const QByteArray &proof, const QByteArray &method, const QString &htu,
                                             const QString &bearer, QJsonObject *claims = nullptr);

Q_SIGNALS:
    void tokenIssued(const QString &cas, const QString &accountId);
    void requestReceived(int index);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    struct Code {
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
    Answer sessionAnswer(const Session &session) const;
    Session issue(const QString &accountId, const QString &email, std::optional<QDateTime> expiresAt);
    bool isLive(const QString &cas) const;
    Answer refuse(const QString &reason);
    static Answer error(int status, const QString &code);
    void send(QTcpSocket *socket, const Answer &answer);

    QUrl m_baseUrl;
    QByteArray m_savedIdentityUrl;
    bool m_installed = false;
    QString m_appSlug = QStringLiteral("plumetta");
    qint64 m_sessionLifetime = 30 * 24 * 3600;
    bool m_requireProof = true;
    QHash<QString, Session> m_sessions;        // cas -> session
    QHash<QString, QString> m_refreshTokens;   // unspent refresh token -> cas
    QSet<QString> m_spentRefreshTokens;
    QSet<QString> m_revoked;
    QHash<QString, Code> m_codes;
    QHash<QString, Code> m_appleCodes;
    QSet<QString> m_seenJti;
    int m_serial = 0;
    StandInLedger<Endpoint, Fault, RecordedRequest> m_ledger;
};
