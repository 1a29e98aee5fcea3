/*
 * Talks to the identity service for refresh, revocation, Apple authcode exchange and app-data
 * tokens. Each endpoint builds a JSON body, resolves its path against the configured origin and
 * sends through perform, which hands the throttle a send step; send adds the headers, bearer token
 * and DPoP proof, and turns failed transfers or unreadable answers into CorvaneErrors. Answers
 * then pass handleDeprecationHeaders, mapStatusError and a typed decode. performWithAuthRecovery
 * refreshes ahead of expiry and once after a 401, through the serialized refresher. Every wait
 * carries the life token that the destructor cancels.
 */
#include "account/internal/AuthClient.h"

#include "account/CorvaneAccountLibrary.h"
#include "account/CorvaneJSON.h"
#include "account/CorvaneRedaction.h"
#include "account/internal/CorvaneDeprecationParser.h"
#include "account/internal/DPoPSigner.h"
#include "account/internal/Semver.h"
#include "foundation/Log.h"
#include "platform/Clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// resolve joins each path to the configured identity origin; the same string also names the
// endpoint in logs.
const QString kRefreshPath = QStringLiteral("/api/app-sessions/refresh");
const QString kRevokePath = QStringLiteral("/api/sessions/revoke");
const QString kAppleAuthcodePath = QStringLiteral("/api/integrations/apple/authcode");
const QString kAppDataTokenPath = QStringLiteral("/api/app-data-token");
const QByteArray kPost = QByteArrayLiteral("POST");

// The revocation's answer: only that it decodes matters, not what "ok" says.
struct EmptyResponse
{
    bool ok = false;
    // requiredBool rejects a body without a boolean ok, which decodeAnswer then turns into
    // malformedResponse.
    static EmptyResponse fromJson(const QJsonValue &value, const QStringList &codingPath)
    {
        const CorvaneJSON::ObjectReader r(value, codingPath);
        return EmptyResponse{r.requiredBool(QStringLiteral("ok"))};
    }
};

// An absent key gives nullopt; a present value that is not a bool throws typeMismatch at the key's
// path instead of reading as false.
std::optional<bool> optionalBool(const CorvaneJSON::ObjectReader &reader, const QString &key)
{
    const std::optional<QJsonValue> v = reader.optionalValue(key);
    if (!v)
        return std::nullopt;
    if (!v->isBool()) {
        throw CorvaneCodingError(CorvaneCodingError::Kind::typeMismatch, reader.path(key),
                                 QStringLiteral("Expected to decode Bool but found ") + CorvaneJSON::describeType(*v)
                                     + QStringLiteral(" instead."));
    }
    return v->toBool();
}

// The default transport: the configured manager (the shared one when none is configured), whose
// redirects are answers. A cancelled token aborts the transfer (from the event loop, so that no
// awaiting code runs inside whoever cancels).
QCoro::Task<Network::Answer> sendOverNetwork(QNetworkAccessManager *manager, QNetworkRequest request, QByteArray method,
                                             QByteArray body, CancellationToken cancel)
{
    // Checked before sending, so an already cancelled call opens no transfer.
    cancel.throwIfCancelled();
    QNetworkReply *reply = manager->sendCustomRequest(request, method, body);
    // With no signal from the token, no abort is wired; the connection's context is the reply, so
    // it goes away with the reply.
    if (WakeSignal *cancelled = cancel.cancelledSignal()) {
        QObject::connect(cancelled, &WakeSignal::fired, reply,
                         [reply] { QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection); });
    }
    // The body limit is passed on; send rejects answers that come back marked tooLarge.
    Network::Answer answer = co_await Network::finish(reply, AuthClient::answerBodyLimit);
    // An abort also finishes the reply, so this check turns that answer into a cancellation
    // instead of a failed transfer.
    cancel.throwIfCancelled();
    co_return answer;
}

} // namespace

// ---- bodies and answers ---------------------------------------------------------------------------

QJsonValue AuthClient::ExchangeBody::toJson() const
{
    // Optional fields without a value are left out of the body, not written as null.
    CorvaneJSON::ObjectWriter w;
    w.setString(QStringLiteral("app_slug"), appSlug);
    w.setString(QStringLiteral("code"), code);
    w.setOptionalString(QStringLiteral("code_verifier"), codeVerifier);
    w.setOptionalString(QStringLiteral("redirect_uri"), redirectUri);
    w.setOptionalString(QStringLiteral("client_version"), clientVersion);
    w.setOptionalString(QStringLiteral("install_id"), installId);
    return w.object();
}

QJsonValue AuthClient::RefreshBody::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.setString(QStringLiteral("app_slug"), appSlug);
    w.setString(QStringLiteral("refresh_token"), refreshToken);
    w.setOptionalString(QStringLiteral("client_version"), clientVersion);
    return w.object();
}

QJsonValue AuthClient::AppleAuthcodeBody::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.setString(QStringLiteral("app_slug"), appSlug);
    w.setString(QStringLiteral("authorization_code"), authorizationCode);
    w.setOptionalString(QStringLiteral("identity_token"), identityToken);
    w.setOptionalString(QStringLiteral("install_id"), installId);
    return w.object();
}

// Only ok is required; every other field may be absent, so an answer that carries no session still
// decodes.
AuthClient::AppleAuthcodeResponse AuthClient::AppleAuthcodeResponse::fromJson(const QJsonValue &value,
                                                                              const QStringList &codingPath)
{
    const CorvaneJSON::ObjectReader r(value, codingPath);
    AppleAuthcodeResponse a;
    a.ok = r.requiredBool(QStringLiteral("ok"));
    a.corvaneAccountId = r.optionalString(QStringLiteral("corvane_account_id"));
    a.email = r.optionalString(QStringLiteral("email"));
    a.cas = r.optionalString(QStringLiteral("cas"));
    a.refreshToken = r.optionalString(QStringLiteral("refresh_token"));
    a.expiresAt = r.optionalDate(QStringLiteral("expires_at"));
    // Uses the local optionalBool, so a non-bool is_new_user fails the decode instead of reading
    // as false.
    a.isNewUser = optionalBool(r, QStringLiteral("is_new_user"));
    return a;
}

QJsonValue AuthClient::AppleAuthcodeResponse::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.set(QStringLiteral("ok"), ok);
    w.setOptionalString(QStringLiteral("corvane_account_id"), corvaneAccountId);
    w.setOptionalString(QStringLiteral("email"), email);
    w.setOptionalString(QStringLiteral("cas"), cas);
    w.setOptionalString(QStringLiteral("refresh_token"), refreshToken);
    w.setOptionalDate(QStringLiteral("expires_at"), expiresAt);
    // Written only when known, the same rule the optional strings follow.
    if (isNewUser)
        w.set(QStringLiteral("is_new_user"), *isNewUser);
    return w.object();
}

QJsonValue AuthClient::AppDataTokenBody::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.setString(QStringLiteral("app_slug"), appSlug);
    return w.object();
}

AuthClient::AppDataTokenResponse AuthClient::AppDataTokenResponse::fromJson(const QJsonValue &value,
                                                                            const QStringList &codingPath)
{
    const CorvaneJSON::ObjectReader r(value, codingPath);
    AppDataTokenResponse a;
    a.ok = r.requiredBool(QStringLiteral("ok"));
    // All three fields are required here, unlike the authcode answer.
    a.appDataToken = r.requiredString(QStringLiteral("app_data_token"));
    a.expiresAt = r.requiredDate(QStringLiteral("expires_at"));
    return a;
}

QJsonValue AuthClient::AppDataTokenResponse::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.set(QStringLiteral("ok"), ok);
    w.setString(QStringLiteral("app_data_token"), appDataToken);
    w.setDate(QStringLiteral("expires_at"), expiresAt);
    return w.object();
}

// A best-effort read of an error body. A string error passes through Network::serviceText. A body
// that cannot be read as such an object gives an empty payload instead of throwing, so a status
// error is never replaced by a decode error.
AuthClient::ErrorPayload AuthClient::ErrorPayload::read(const QByteArray &body)
{
    try {
        const CorvaneJSON::ObjectReader r(CorvaneJSON::decoder().parse(body), {});
        std::optional<QString> error = r.optionalString(QStringLiteral("error"));
        if (error)
            error = Network::serviceText(*error);
        return ErrorPayload{error};
    } catch (const CorvaneCodingError &) {
        return ErrorPayload{};
    }
}

// ---- the client ------------------------------------------------------------------------------------

AuthClient::AuthClient(const CorvaneConfig &config, std::shared_ptr<const DPoPSigner> dpopSigner,
                       std::unique_ptr<IdentityThrottle> throttle)
    : AuthClient(config, std::move(dpopSigner), std::move(throttle), Sending())
{
}

// A null throttle gets a default one with default options; the transport taken from sending, when
// empty, leaves send on the network.
AuthClient::AuthClient(const CorvaneConfig &config, std::shared_ptr<const DPoPSigner> dpopSigner,
                       std::unique_ptr<IdentityThrottle> throttle, Sending sending)
    : m_config(config)
    , m_session(config.urlSession())
    , m_dpopSigner(std::move(dpopSigner))
    , m_logger(config.logger())
    , m_throttle(throttle ? std::move(throttle)
                          : std::make_unique<IdentityThrottle>(IdentityThrottleOptions{}, config.logger()))
    , m_tokenRefresher(std::make_unique<TokenRefresher>())
    , m_timeoutMs(sending.timeoutMs)
    , m_transport(std::move(sending.transport))
{
}

AuthClient::~AuthClient()
{
    // Before any member goes: the waits and transfers still running end (from the event loop)
    // with a cancellation that touches nothing of this object.
    m_life.cancel();
}

void AuthClient::log(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields) const
{
    if (m_logger)
        m_logger(level, event, fields);
}

// An empty, invalid or relative origin counts as no network rather than a bad answer; only a path
// that cannot be joined counts as malformed.
QUrl AuthClient::resolve(const QString &path) const
{
    const QUrl &origin = m_config.identityURL();
    if (origin.isEmpty() || !origin.isValid() || origin.isRelative())
        throw CorvaneError::networkUnavailable();
    const std::optional<QUrl> url = Network::endpoint(origin, path);
    if (!url)
        throw CorvaneError::malformedResponse(QStringLiteral("url"));
    return *url;
}

// One attempt. It builds the request and sends it through the injected transport or the network.
// It rejects oversized, non-HTTP and failed answers; an HTTP answer of any status is returned for
// the callers to judge.
QCoro::Task<Network::Answer> AuthClient::send(QUrl url, QByteArray method, std::optional<QByteArray> bodyData,
                                              std::optional<QString> cas, QString endpoint, CancellationToken life)
{
    life.throwIfCancelled();
    QNetworkRequest request = Network::request(url, m_timeoutMs);
    // The protocol's own cache rules (the manager has no cache, so nothing is ever served from one).
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", CorvaneAccountLibrary::versionLine(m_config.clientVersion()).toUtf8());
    request.setRawHeader("Corvane-Lib-Version", m_config.libVersion().toUtf8());
    request.setRawHeader("Corvane-Client-Version", m_config.clientVersion().toUtf8());
    // Only requests given a session token carry Authorization and DPoP; refresh and the authcode
    // exchange pass none.
    if (cas) {
        request.setRawHeader("Authorization", "Bearer " + cas->toUtf8());
        if (m_dpopSigner) {
            // A proof that fails is left out; the bearer token still goes.
            try {
                // The proof is bound to this URL, method and token, which is why perform rebuilds
                // the step for each send.
                request.setRawHeader("DPoP",
                                     m_dpopSigner->generateProof(url, QString::fromLatin1(method), cas).toUtf8());
            } catch (const std::exception &) {
            }
        }
    }

    Network::Answer answer;
    if (m_transport) {
        // An injected transport replaces the network entirely, including the manager choice below.
        answer = co_await m_transport(request, method, bodyData.value_or(QByteArray()), life);
    } else {
        QNetworkAccessManager *manager = m_session ? m_session : &Network::shared();
        answer = co_await sendOverNetwork(manager, request, method, bodyData.value_or(QByteArray()), life);
    }
    // A transport that returns after cancellation still ends as a cancellation, not as an answer.
    life.throwIfCancelled();

    // The service answered, with more than any answer of it holds: its answer could not be read,
    // which is no fault of the network's.
    if (answer.tooLarge) {
        Log(QStringLiteral("auth"))
            .warn(QStringLiteral("identity answer refused: larger than %1 bytes (%2)")
                      .arg(answerBodyLimit)
                      .arg(CorvaneRedaction::endpoint(endpoint)));
        log(CorvaneLogLevel::warning, QStringLiteral("request_decode_failed"),
            CorvaneRedaction::decodeFailure(endpoint, QStringLiteral("response")));
        throw CorvaneError::malformedResponse(QStringLiteral("too large"));
    }
    // tooLarge is checked first, so an oversized answer is malformed whatever its kind.
    switch (answer.kind) {
    case Network::Answer::Kind::transferFailed:
        log(CorvaneLogLevel::warning, QStringLiteral("request_transport_failed"),
            CorvaneRedaction::transportFailure(endpoint, answer.error));
        throw CorvaneError::networkUnavailable();
    // Logged at error level, unlike a failed transfer, and reported as malformed rather than as no
    // network.
    case Network::Answer::Kind::notHttp:
        log(CorvaneLogLevel::error, QStringLiteral("request_decode_failed"),
            CorvaneRedaction::decodeFailure(endpoint, QStringLiteral("response")));
        throw CorvaneError::malformedResponse(QStringLiteral("response"));
    case Network::Answer::Kind::http: break;
    }
    co_return answer;
}

QCoro::Task<Network::Answer> AuthClient::perform(QUrl url, QByteArray method, std::optional<QByteArray> bodyData,
                                                 std::optional<QString> cas, QString endpoint)
{
    const CancellationToken life = m_life.token();
    // Built anew for every send, so a resent request carries a fresh proof.
    IdentityThrottle::Send step = [this, url, method, bodyData, cas, endpoint, life] {
        return send(url, method, bodyData, cas, endpoint, life);
    };
    // The throttle may call the step more than once; each call builds a new request.
    Network::Answer answer = co_await m_throttle->run(method, std::move(step), life);
    life.throwIfCancelled();
    co_return answer;
}

// Every notice reaches the listener first. On a status other than 426, the first client notice
// whose minimum is above this client's version becomes requiresUpgrade, returned when deferring on
// a success answer and thrown otherwise. A 426 always throws clientKilled, whatever the notices
// say.
std::optional<CorvaneError> AuthClient::handleDeprecationHeaders(const Network::Answer &answer, const QString &endpoint,
                                                                 bool deferUpgrade) const
{
    if (!answer.isHttp())
        return std::nullopt;
    const QList<CorvaneDeprecationNotice> notices = CorvaneDeprecationParser::notices(answer);
    if (!notices.isEmpty() && m_onDeprecationNotice)
        m_onDeprecationNotice(notices);

    const QString status = QString::number(answer.status);
    if (answer.status != 426) {
        for (const CorvaneDeprecationNotice &notice : notices) {
            // Example: client 2.4.0 against a minimum of 2.5.0 compares below zero and leads to
            // requiresUpgrade; a minimum of 2.4.0 compares equal and is skipped.
            if (notice.kind() != CorvaneDeprecationNotice::Kind::client
                || Semver::compare(m_config.clientVersion(), notice.minVersion()) >= 0) {
                continue;
            }
            log(CorvaneLogLevel::warning, QStringLiteral("requires_upgrade"),
                {{QStringLiteral("endpoint"), CorvaneRedaction::endpoint(endpoint)},
                 {QStringLiteral("status"), status},
                 {QStringLiteral("class"), CorvaneRedaction::text(CorvaneRedaction::Classification::requiresUpgrade)}});
            const CorvaneError upgrade = CorvaneError::requiresUpgrade(notice.minVersion());
            if (deferUpgrade && answer.isSuccess())
                return upgrade;
            throw upgrade;
        }
        return std::nullopt;
    }

    // Only the first endpoint notice with a replacement is used; without one, clientKilled carries
    // no replacement.
    std::optional<QUrl> replacement;
    for (const CorvaneDeprecationNotice &notice : notices) {
        if (notice.kind() == CorvaneDeprecationNotice::Kind::endpoint && notice.replacement()) {
            replacement = notice.replacement();
            break;
        }
    }
    log(CorvaneLogLevel::error, QStringLiteral("client_killed"),
        {{QStringLiteral("endpoint"), CorvaneRedaction::endpoint(endpoint)},
         {QStringLiteral("status"), status},
         {QStringLiteral("class"), CorvaneRedaction::text(CorvaneRedaction::Classification::clientKilled)}});
    throw CorvaneError::clientKilled(replacement);
}

// Returns for 200 through 299 and throws for every other status: 426 as clientKilled, 401 as
// sessionExpired, anything else, 3xx included, as serverError with the status and the service's
// error code.
void AuthClient::mapStatusError(const Network::Answer &answer, const QString &endpoint) const
{
    if (answer.status >= 200 && answer.status <= 299)
        return;
    const ErrorPayload payload = ErrorPayload::read(answer.body);
    CorvaneLogFields fields{{QStringLiteral("endpoint"), CorvaneRedaction::endpoint(endpoint)},
                            {QStringLiteral("status"), QString::number(answer.status)}};
    // An empty error string is not logged as a code.
    if (payload.error && !payload.error->isEmpty())
        fields.insert(QStringLiteral("code"), *payload.error);

    using C = CorvaneRedaction::Classification;
    if (answer.status == 426) {
        fields.insert(QStringLiteral("class"), CorvaneRedaction::text(C::clientKilled));
        log(CorvaneLogLevel::error, QStringLiteral("client_killed"), fields);
        throw CorvaneError::clientKilled();
    }
    if (answer.status == 401) {
        fields.insert(QStringLiteral("class"), CorvaneRedaction::text(C::auth));
        log(CorvaneLogLevel::warning, QStringLiteral("request_auth_failed"), fields);
        throw CorvaneError::sessionExpired();
    }
    fields.insert(QStringLiteral("class"), CorvaneRedaction::text(C::server));
    log(CorvaneLogLevel::error, QStringLiteral("request_server_failed"), fields);
    throw CorvaneError::serverError(answer.status, payload.error);
}

// Every caller runs mapStatusError first, so this only ever decodes a 2xx body; a failure is
// logged with the type name and thrown as malformedResponse of that name.
template <typename T>
T AuthClient::decodeAnswer(const Network::Answer &answer, const QString &endpoint, const QString &typeName) const
{
    try {
        return CorvaneJSON::decoder().decode<T>(answer.body);
    } catch (const CorvaneCodingError &) {
        log(CorvaneLogLevel::error, QStringLiteral("request_decode_failed"),
            CorvaneRedaction::decodeFailure(endpoint, typeName));
        throw CorvaneError::malformedResponse(typeName);
    }
}

// ---- refresh ----------------------------------------------------------------------------------------

QCoro::Task<TokenRefresher::Outcome> AuthClient::refresh(QString refreshToken)
{
    const CancellationToken life = m_life.token();
    const QByteArray body = CorvaneJSON::encoder().write(
        RefreshBody{m_config.appSlug(), refreshToken, m_config.clientVersion()}.toJson());
    try {
        const QUrl url = resolve(kRefreshPath);
        // No session token: neither Authorization nor DPoP, no refresh and no recovery.
        const Network::Answer answer = co_await perform(url, kPost, body, std::nullopt, kRefreshPath);
        // A cancellation here is caught below and reported as networkUnavailable.
        life.throwIfCancelled();
        // A 2xx answer is kept even when the service asks for a newer client: its refresh token
        // is spent on the service either way.
        const std::optional<CorvaneError> upgrade = handleDeprecationHeaders(answer, kRefreshPath, true);
        // Runs after the deprecation check, so on a failing refresh a pending upgrade or a 426 is
        // thrown before any status error.
        mapStatusError(answer, kRefreshPath);
        std::optional<CasResponse> decoded;
        try {
            // Decoded here rather than through decodeAnswer, so that a pending upgrade can be
            // thrown in place of malformedResponse.
            decoded = CorvaneJSON::decoder().decode<CasResponse>(answer.body);
        } catch (const CorvaneCodingError &) {
            log(CorvaneLogLevel::error, QStringLiteral("request_decode_failed"),
                CorvaneRedaction::decodeFailure(kRefreshPath, QStringLiteral("CasResponse")));
        }
        if (!decoded) {
            if (upgrade)
                throw *upgrade;
            throw CorvaneError::malformedResponse(QStringLiteral("CasResponse"));
        }
        // The fresh tokens and any deferred upgrade are returned together, so the spent refresh
        // token's replacement is never lost to the upgrade.
        co_return TokenRefresher::Outcome{*decoded, upgrade};
    } catch (const CancellationError &) {
        throw CorvaneError::networkUnavailable();
    }
}

// Hands the refresher the token, a perform step and the refreshed callback, and reports failures
// to the refresh-failed callback.
QCoro::Task<CasResponse> AuthClient::refreshSerialized(QString refreshToken)
{
    const CancellationToken life = m_life.token();
    TokenRefresher::Perform perform = [this, life, refreshToken]() -> QCoro::Task<TokenRefresher::Outcome> {
        // Checked when the refresher runs the step, which may come after the client has started
        // going away.
        if (life.isCancelled())
            throw CorvaneError::networkUnavailable();
        return refresh(refreshToken);
    };
    try {
        co_return co_await m_tokenRefresher->refresh(refreshToken, std::move(perform), m_onSessionRefreshed, life);
    } catch (const CancellationError &) {
        throw CorvaneError::networkUnavailable();
    } catch (const CorvaneError &error) {
        // Fires only while the client is alive, with the token that failed; the error is then
        // rethrown as it is.
        if (m_onRefreshFailed && !life.isCancelled())
            m_onRefreshFailed(refreshToken, error);
        throw;
    }
}

// Sends with up to two refreshes: one ahead of time when the stored session is near its end, and
// one after a 401. A failed refresh keeps the token or answer already in hand. A deferredUpgrade
// pointer asks for a requiresUpgrade on a success answer to be handed back instead of thrown.
QCoro::Task<Network::Answer> AuthClient::performWithAuthRecovery(QString path, QByteArray method,
                                                                 std::optional<QByteArray> bodyData,
                                                                 std::optional<QString> cas, bool allowAuthRecovery,
                                                                 std::optional<CorvaneError> *deferredUpgrade)
{
    const CancellationToken life = m_life.token();
    const bool defer = deferredUpgrade != nullptr;
    try {
        const QUrl url = resolve(path);
        // Proactive refresh of a session that ends within 48 hours (or already has).
        std::optional<QString> token = cas;
        // Only with recovery allowed and a token given; a call without a session never refreshes
        // ahead.
        if (allowAuthRecovery && cas && m_currentSessionProvider) {
            const std::optional<StoredSession> stored = co_await m_currentSessionProvider();
            life.throwIfCancelled();
            // Example, with the 48-hour window named above: a session ending in 30 hours gives
            // 108,000,000 ms, below 172,800,000, so it is refreshed, and an already expired one
            // gives a negative value and is refreshed too. A stored session without a refresh
            // token is skipped.
            if (stored && stored->refreshToken()
                && Clock::shared().now().msecsTo(stored->expiresAt()) < proactiveRefreshWindowSeconds * 1000) {
                std::optional<CasResponse> fresh;
                try {
                    fresh = co_await refreshSerialized(*stored->refreshToken());
                } catch (...) {
                    // The request goes out with the token it was given.
                }
                life.throwIfCancelled();
                // The refreshed token is used for this request; without one, the original goes
                // out.
                if (fresh)
                    token = fresh->cas();
            }
        }

        Network::Answer answer = co_await perform(url, method, bodyData, token, path);
        life.throwIfCancelled();
        // Recomputed after a resend, so only the last answer's notices decide the deferred
        // upgrade; without deferral, a notice on the first answer throws before any recovery.
        std::optional<CorvaneError> upgrade = handleDeprecationHeaders(answer, path, defer);

        // One recovery from a 401: refresh with the stored refresh token (read now) and resend.
        if (answer.status == 401 && allowAuthRecovery && token) {
            std::optional<QString> refreshToken;
            if (m_currentSessionProvider) {
                const std::optional<StoredSession> stored = co_await m_currentSessionProvider();
                life.throwIfCancelled();
                refreshToken = stored ? stored->refreshToken() : std::nullopt;
            }
            // Without a provider or a stored refresh token, the 401 answer goes back to the
            // caller.
            if (refreshToken) {
                std::optional<CasResponse> fresh;
                try {
                    fresh = co_await refreshSerialized(*refreshToken);
                } catch (...) {
                    // The 401 stands.
                }
                life.throwIfCancelled();
                if (fresh) {
                    // The resend uses the new token; a second 401 is returned as it is, with no
                    // further recovery.
                    answer = co_await perform(url, method, bodyData, fresh->cas(), path);
                    life.throwIfCancelled();
                    upgrade = handleDeprecationHeaders(answer, path, defer);
                }
            }
        }
        if (deferredUpgrade)
            *deferredUpgrade = upgrade;
        co_return answer;
    } catch (const CancellationError &) {
        throw CorvaneError::networkUnavailable();
    }
}

// ---- endpoints --------------------------------------------------------------------------------------

QCoro::Task<void> AuthClient::revokeSession(QString cas)
{
    // Revokes the given token with no body and no recovery; the reply must carry a boolean ok to
    // count as done.
    const CancellationToken life = m_life.token();
    try {
        const QUrl url = resolve(kRevokePath);
        const Network::Answer answer = co_await perform(url, kPost, std::nullopt, cas, kRevokePath);
        life.throwIfCancelled();
        // Not deferred: an upgrade notice fails the revocation even on a 2xx answer.
        handleDeprecationHeaders(answer, kRevokePath);
        mapStatusError(answer, kRevokePath);
        // Decoded only to check its shape; the value, even ok false, is dropped.
        decodeAnswer<EmptyResponse>(answer, kRevokePath, QStringLiteral("EmptyResponse"));
    } catch (const CancellationError &) {
        throw CorvaneError::networkUnavailable();
    }
}

// Sends with no token, so performWithAuthRecovery neither refreshes ahead nor recovers, and a 401
// becomes sessionExpired in mapStatusError.
QCoro::Task<AuthClient::AppleAuthcodeResponse> AuthClient::exchangeAppleAuthCode(QString authorizationCode,
                                                                                 std::optional<QString> identityToken,
                                                                                 std::optional<QString> installID)
{
    const CancellationToken life = m_life.token();
    // An install ID passed in wins over the configured one.
    const AppleAuthcodeBody body{m_config.appSlug(), authorizationCode, identityToken,
                                 installID ? installID : m_config.installID()};
    const QByteArray bytes = CorvaneJSON::encoder().write(body.toJson());
    // No deferredUpgrade pointer, so an upgrade notice throws even on a success answer.
    const Network::Answer answer
        = co_await performWithAuthRecovery(kAppleAuthcodePath, kPost, bytes, std::nullopt, true);
    // Checked after the await, outside performWithAuthRecovery's catch, so a client cancelled
    // meanwhile still ends with networkUnavailable.
    if (life.isCancelled())
        throw CorvaneError::networkUnavailable();
    mapStatusError(answer, kAppleAuthcodePath);
    co_return decodeAnswer<AppleAuthcodeResponse>(answer, kAppleAuthcodePath, QStringLiteral("AppleAuthcodeResponse"));
}

QCoro::Task<QString> AuthClient::getAppDataToken(QString cas)
{
    const CancellationToken life = m_life.token();
    const QByteArray bytes = CorvaneJSON::encoder().write(AppDataTokenBody{m_config.appSlug()}.toJson());
    // The given token is refreshed ahead of expiry or after a 401 when a session provider is set.
    const Network::Answer answer = co_await performWithAuthRecovery(kAppDataTokenPath, kPost, bytes, cas, true);
    if (life.isCancelled())
        throw CorvaneError::networkUnavailable();
    mapStatusError(answer, kAppDataTokenPath);
    // Only the token string is returned; expires_at must be present to decode but is then dropped.
    co_return decodeAnswer<AppDataTokenResponse>(answer, kAppDataTokenPath, QStringLiteral("AppDataTokenResponse"))
        .appDataToken;
}
