#pragma once

#include "account/CasResponse.h"
#include "account/CorvaneConfig.h"
#include "account/CorvaneDeprecationNotice.h"
#include "account/CorvaneError.h"
#include "account/StoredSession.h"
#include "account/internal/IdentityThrottle.h"
#include "account/internal/TokenRefresher.h"
#include "foundation/CancellationToken.h"
#include "platform/Network.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class DPoPSigner;

// The account package's client of the identity service. Every request goes through one pipeline:
// the path joined to the configured identity address, the common headers (and with a session
// token the bearer token and a DPoP proof), the throttle, then the answer checked in a fixed
// order: failed transfer, non-HTTP answer, deprecation header, status. Failures are CorvaneError
// values; they are reported to the configured logger with redacted fields only.
//
// Lives on the main thread. With no identity address configured every request fails at once with
// networkUnavailable and nothing is sent. Destroying the client cancels its waits and transfers:
// the calls still running end with networkUnavailable.
class AuthClient
{
public:
    // Bodies and answers of the identity endpoints; JSON keys as the service names them, absent
    // optional values left out.
    struct ExchangeBody
    {
        QString appSlug;
        QString code;
        std::optional<QString> codeVerifier;
        std::optional<QString> redirectUri;
        std::optional<QString> clientVersion;
        std::optional<QString> installId;
        QJsonValue toJson() const;
    };
    struct RefreshBody
    {
        QString appSlug;
        QString refreshToken;
        std::optional<QString> clientVersion;
        QJsonValue toJson() const;
    };
    struct AppleAuthcodeBody
    {
        QString appSlug;
        QString authorizationCode;
        std::optional<QString> identityToken;
        std::optional<QString> installId;
        QJsonValue toJson() const;
    };
    struct AppleAuthcodeResponse
    {
        bool ok = false;
        std::optional<QString> corvaneAccountId;
        std::optional<QString> email;
        std::optional<QString> cas;
        std::optional<QString> refreshToken;
        std::optional<QDateTime> expiresAt;
        std::optional<bool> isNewUser;
        static AppleAuthcodeResponse fromJson(const QJsonValue &value, const QStringList &codingPath);
        QJsonValue toJson() const;
        bool operator==(const AppleAuthcodeResponse &other) const = default;
    };
    struct AppDataTokenBody
    {
        QString appSlug;
        QJsonValue toJson() const;
    };
    struct AppDataTokenResponse
    {
        bool ok = false;
        QString appDataToken;
        QDateTime expiresAt;
        static AppDataTokenResponse fromJson(const QJsonValue &value, const QStringList &codingPath);
        QJsonValue toJson() const;
    };
    // The service's error body {"error": code}; no code when the key is missing, null, or the
    // body does not decode. A long code is cut as Network::serviceText() cuts it.
    struct ErrorPayload
    {
        std::optional<QString> error;
        static ErrorPayload read(const QByteArray &body);
    };

    using DeprecationHandler = std::function<void(const QList<CorvaneDeprecationNotice> &notices)>;
    // The stored session, as read away from the caller's thread.
    using SessionProvider = std::function<QCoro::Task<std::optional<StoredSession>>()>;
    using SessionRefreshed = std::function<void(const QString &spentRefreshToken, const CasResponse &answer)>;
    // Sends one request and gives its answer; throws CancellationError when `cancel` fires.
    using Transport = std::function<QCoro::Task<Network::Answer>(QNetworkRequest request, QByteArray method,
                                                                 QByteArray body, CancellationToken cancel)>;

    static constexpr int defaultTimeoutMs = 60 * 1000;
    // The largest answer read: a session's answer (tokens, an account, an address) or an error is a
    // few kilobytes. Reading stops past it; the request fails as a failed transfer (logged).
    static constexpr qint64 answerBodyLimit = 1024 * 1024;
    // Refresh before sending when the stored session expires within this many seconds.
    static constexpr qint64 proactiveRefreshWindowSeconds = 172800;

    // How requests go out: each one's time-out, and what sends it (the configuration's network
    // session when empty).
    struct Sending
    {
        int timeoutMs = defaultTimeoutMs;
        Transport transport;
    };

    // The signer may be null (requests then carry no proof). Without a throttle one is made with
    // the configuration's logger and the default options.
    AuthClient(const CorvaneConfig &config, std::shared_ptr<const DPoPSigner> dpopSigner,
               std::unique_ptr<IdentityThrottle> throttle = nullptr);
    AuthClient(const CorvaneConfig &config, std::shared_ptr<const DPoPSigner> dpopSigner,
               std::unique_ptr<IdentityThrottle> throttle, Sending sending);
    ~AuthClient();
    AuthClient(const AuthClient &) = delete;
    AuthClient &operator=(const AuthClient &) = delete;

    const CorvaneConfig &config() const { return m_config; }
    IdentityThrottle &throttle() { return *m_throttle; }
    TokenRefresher &tokenRefresher() { return *m_tokenRefresher; }

    // Set once by the owner, before the first request.
    void setOnDeprecationNotice(DeprecationHandler handler) { m_onDeprecationNotice = std::move(handler); }
    void setCurrentSessionProvider(SessionProvider provider) { m_currentSessionProvider = std::move(provider); }
    void setOnSessionRefreshed(SessionRefreshed handler) { m_onSessionRefreshed = std::move(handler); }
    // Hears of every refresh that failed, with the refresh token it spent or tried, wherever it
    // was made (also inside a request, where the request itself goes on).
    using RefreshFailed = std::function<void(const QString &refreshToken, const CorvaneError &error)>;
    void setOnRefreshFailed(RefreshFailed handler) { m_onRefreshFailed = std::move(handler); }

    // --- session refresh ---

    // One refresh through the single-flight refresher; onSessionRefreshed hears of every success
    // before any caller resumes. When the service asks for a newer client in a 2xx answer, the
    // answer is still kept (onSessionRefreshed runs, the token counts as spent), and then
    // requiresUpgrade is thrown, so a spent refresh token is never left stored.
    QCoro::Task<CasResponse> refreshSerialized(QString refreshToken);

    // --- the pipeline, for the package's own operations ---

    // Sends one request with the proactive refresh and one 401 recovery when `allowAuthRecovery`
    // and a token are given; runs handleDeprecationHeaders on every answer and returns the last
    // answer, whatever its status (the caller maps it). With `deferredUpgrade`, a 2xx answer's
    // requiresUpgrade is stored there instead of thrown (the caller keeps what the answer carries,
    // then throws it).
    QCoro::Task<Network::Answer> performWithAuthRecovery(QString path, QByteArray method,
                                                         std::optional<QByteArray> bodyData, std::optional<QString> cas,
                                                         bool allowAuthRecovery,
                                                         std::optional<CorvaneError> *deferredUpgrade = nullptr);

    // Tells onDeprecationNotice of the answer's notices, throws clientKilled for a 426 and
    // requiresUpgrade for a client notice above the running version. With `deferUpgrade` a 2xx
    // answer's requiresUpgrade is returned instead of thrown.
    std::optional<CorvaneError> handleDeprecationHeaders(const Network::Answer &answer, const QString &endpoint,
                                                         bool deferUpgrade = false) const;
    // Passes 2xx; throws clientKilled (426), sessionExpired (401) or serverError for the rest.
    void mapStatusError(const Network::Answer &answer, const QString &endpoint) const;

    // --- endpoints ---

    // POST /api/sessions/revoke with the session as bearer token; no refresh, no recovery.
    QCoro::Task<void> revokeSession(QString cas);
    // POST /api/integrations/apple/authcode; the install id falls back to the configuration's.
    QCoro::Task<AppleAuthcodeResponse> exchangeAppleAuthCode(QString authorizationCode,
                                                             std::optional<QString> identityToken,
                                                             std::optional<QString> installID);
    // POST /api/app-data-token with the proactive refresh and one 401 recovery.
    QCoro::Task<QString> getAppDataToken(QString cas);

private:
    QCoro::Task<TokenRefresher::Outcome> refresh(QString refreshToken);
    QCoro::Task<Network::Answer> perform(QUrl url, QByteArray method, std::optional<QByteArray> bodyData,
                                         std::optional<QString> cas, QString endpoint);
    QCoro::Task<Network::Answer> send(QUrl url, QByteArray method, std::optional<QByteArray> bodyData,
                                      std::optional<QString> cas, QString endpoint, CancellationToken life);
    // The absolute URL of an identity path. Throws networkUnavailable when no identity address is
    // configured and malformedResponse("url") when the path does not make a URL.
    QUrl resolve(const QString &path) const;
    template <typename T>
    T decodeAnswer(const Network::Answer &answer, const QString &endpoint, const QString &typeName) const;
    void log(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields) const;

    CorvaneConfig m_config;
    QNetworkAccessManager *m_session = nullptr;
    std::shared_ptr<const DPoPSigner> m_dpopSigner;
    CorvaneLogger m_logger;
    std::unique_ptr<IdentityThrottle> m_throttle;
    DeprecationHandler m_onDeprecationNotice;
    SessionProvider m_currentSessionProvider;
    SessionRefreshed m_onSessionRefreshed;
    RefreshFailed m_onRefreshFailed;
    std::unique_ptr<TokenRefresher> m_tokenRefresher;
    const int m_timeoutMs;
    const Transport m_transport;
    CancellationSource m_life;
};
