/*
 * Runs the browser part of sign-in. run discovers the service configuration, builds the
 * authorization request and hands it to OAuthClient::present. It then waits on a shared result,
 * which the session's completion resolves or fails through finishAuthorize. The pending session is
 * kept in m_currentSession so resume and cancelInFlight can reach it, and each system-browser flow
 * has a single-shot timer in m_timeouts. sessionEnded, called first from a completion while the
 * driver exists, clears both records.
 */
#include "account/OAuthDriver.h"

#include "account/CorvaneRedaction.h"
#include "account/internal/OAuthClient.h"
#include "account/internal/OAuthError.h"
#include "account/internal/OAuthSession.h"
#include "account/internal/OAuthUserAgent.h"
#include "foundation/SharedResult.h"

#include <QPointer>
#include <QTimer>

namespace {
using Classification = CorvaneRedaction::Classification;
}

OAuthDriver::OAuthDriver(const CorvaneConfig &config, int browserTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_logger(config.logger())
    , m_browserTimeoutMs(browserTimeoutMs)
{
}

OAuthDriver::~OAuthDriver()
{
    // Cancelling first wakes any run still waiting, which then throws authorizationCancelled. The
    // timers have no parent, so they are deleted here directly.
    m_life.cancel();
    qDeleteAll(m_timeouts);
}

QMap<QString, QString> OAuthDriver::authorizationAdditionalParameters(const CorvaneConfig &config,
                                                                      std::optional<ProviderHint> provider)
{
    // The three package parameters are always sent. A hint adds "provider", and only google also
    // adds prompt=select_account, so hint apple gives four entries, google five and no hint three.
    QMap<QString, QString> parameters{{QStringLiteral("corvane_app_slug"), config.appSlug()},
                                      {QStringLiteral("corvane_client_version"), config.clientVersion()},
                                      {QStringLiteral("corvane_lib_version"), config.libVersion()}};
    if (provider) {
        parameters.insert(QStringLiteral("provider"), ProviderHints::rawValue(*provider));
        if (*provider == ProviderHint::google)
            parameters.insert(QStringLiteral("prompt"), QStringLiteral("select_account"));
    }
    return parameters;
}

CorvaneLogFields OAuthDriver::oauthFailureFields(const OAuthError *error, const QString &classification,
                                                 std::optional<ProviderHint> provider)
{
    // Only the class, the hint and the error's domain and code go in; the localized description
    // stays out of the log.
    CorvaneLogFields fields{{QStringLiteral("class"), classification}};
    if (provider)
        fields.insert(QStringLiteral("provider"), ProviderHints::rawValue(*provider));
    if (error) {
        fields.insert(QStringLiteral("error_domain"), error->domain());
        fields.insert(QStringLiteral("error_code"), QString::number(error->code()));
    }
    return fields;
}

// Checked in order: a CorvaneError passes through unchanged, and an OAuthError becomes cancelled
// or failed by its own cancellation flag. Anything else becomes authorizationFailed with its
// what() text.
CorvaneError OAuthDriver::map(const std::exception &error)
{
    if (const auto *corvane = dynamic_cast<const CorvaneError *>(&error))
        return *corvane;
    if (const auto *oauth = dynamic_cast<const OAuthError *>(&error)) {
        if (oauth->isCancellation())
            return CorvaneError::authorizationCancelled();
        return CorvaneError::authorizationFailed(oauth->localizedDescription());
    }
    return CorvaneError::authorizationFailed(QString::fromUtf8(error.what()));
}

QCoro::Task<OAuthServiceConfiguration> OAuthDriver::discoverConfiguration()
{
    // The logger is copied into the coroutine frame, so the catch below uses the copy and not the
    // member.
    const CorvaneLogger logger = m_logger;
    try {
        // Only an OAuthError is caught, logged as a transport failure and mapped; any other
        // exception passes through as it was thrown.
        co_return co_await OAuthClient::discover(m_config.authorityURL());
    } catch (const OAuthError &error) {
        if (logger) {
            logger(CorvaneLogLevel::warning, QStringLiteral("oauth_discovery_failed"),
                   oauthFailureFields(&error, CorvaneRedaction::text(Classification::transport), std::nullopt));
        }
        throw map(error);
    }
}

OAuthAuthorizationRequest OAuthDriver::makeAuthRequest(const OAuthServiceConfiguration &configuration,
                                                       std::optional<ProviderHint> provider) const
{
    return OAuthAuthorizationRequest(configuration, m_config.clientID(), m_config.scopes(), m_config.redirectURI(),
                                     OAuthAuthorizationRequest::responseTypeCode,
                                     authorizationAdditionalParameters(m_config, provider));
}

QCoro::Task<OAuthAuthorizationResult> OAuthDriver::authorize(QObject *window, std::optional<ProviderHint> provider)
{
    Q_UNUSED(window); // the browser opens on its own; the window only marks where the sign-in began
    return run(false, provider);
}

QCoro::Task<OAuthAuthorizationResult> OAuthDriver::authorizeViaSystemBrowser(std::optional<ProviderHint> provider)
{
    return run(true, provider);
}

QCoro::Task<OAuthAuthorizationResult> OAuthDriver::run(bool systemBrowser, std::optional<ProviderHint> provider)
{
    // The token is taken before the first await. If the driver is destroyed during discovery, the
    // check below ends the flow before any session starts.
    const CancellationToken life = m_life.token();
    const OAuthServiceConfiguration configuration = co_await discoverConfiguration();
    if (life.isCancelled())
        throw CorvaneError::authorizationCancelled();
    const OAuthAuthorizationRequest request = makeAuthRequest(configuration, provider);

    // Only the system-browser flow cancels an earlier session. If that cancel ran its completion
    // synchronously, sessionEnded has cleared the record. If the record is still set afterwards,
    // this flow refuses to start rather than overwrite it.
    if (systemBrowser && m_currentSession) {
        m_currentSession->cancel();
        if (m_currentSession)
            throw CorvaneError::authorizationFailed(QStringLiteral("sign_in_already_in_progress"));
    }

    // The result is shared by the completion and the wait below, so whichever side runs first, the
    // other still finds it.
    auto result = SharedResult<OAuthAuthorizationResult>::create();
    // The QPointer lets the completion skip sessionEnded once the driver is gone; result, logger
    // and hint are captured by value for the same reason.
    QPointer<OAuthDriver> self(this);
    const CorvaneLogger logger = m_logger;
    OAuthSession::Completion completion
        = [self, result, logger, provider](OAuthSession *session,
                                           const std::optional<OAuthAuthorizationResponse> &response,
                                           const std::optional<OAuthError> &error) {
              if (self)
                  self->sessionEnded(session);
              // Whatever finishAuthorize throws, including the mapped CorvaneError, is stored in
              // the result, so the awaiting run rethrows it.
              try {
                  result->resolve(finishAuthorize(logger, session->request(), response, error, provider));
              } catch (...) {
                  result->fail(std::current_exception());
              }
          };
    std::shared_ptr<OAuthSession> session
        = OAuthClient::present(request, OAuthUserAgent::shared(), std::move(completion));
    // A flow that ended while being presented (the browser did not open) is not recorded: the
    // record holds only a pending authorization.
    if (!session->isDone()) {
        m_currentSession = session;
        if (systemBrowser) {
            // The timer has no parent and is owned through m_timeouts. sessionEnded deletes it,
            // and the destructor deletes any that remain.
            auto *timer = new QTimer();
            timer->setSingleShot(true);
            // A weak reference, so the timer does not keep the session alive; if the session is
            // already gone when the timer fires, nothing happens.
            const std::weak_ptr<OAuthSession> weak = session;
            // The driver is the connection's context, so Qt drops the slot if the driver is
            // destroyed first.
            connect(timer, &QTimer::timeout, this, [weak] {
                if (const std::shared_ptr<OAuthSession> pending = weak.lock())
                    pending->fail(OAuthError(OAuthError::generalDomain, OAuthError::timedOut, timedOutReason));
            });
            // Keyed by the raw pointer, because sessionEnded receives only the raw pointer.
            m_timeouts.insert(session.get(), timer);
            timer->start(m_browserTimeoutMs);
        }
    }
    try {
        // A destroyed driver cancels the life token, and the resulting CancellationError is turned
        // into authorizationCancelled.
        co_return co_await SharedResult<OAuthAuthorizationResult>::wait(result, life);
    } catch (const CancellationError &) {
        throw CorvaneError::authorizationCancelled();
    }
}

void OAuthDriver::sessionEnded(OAuthSession *session)
{
    // take removes the entry, so a second call for the same session finds nothing. deleteLater is
    // used because this may run inside that timer's own timeout.
    if (QTimer *timer = m_timeouts.take(session)) {
        timer->stop();
        timer->deleteLater();
    }
    // Only its own record: a later flow may have replaced it.
    if (m_currentSession.get() == session) {
        // Kept alive until the completion has returned.
        std::shared_ptr<OAuthSession> ended = std::move(m_currentSession);
        m_currentSession.reset();
        // The zero-delay lambda holds the last reference until the event loop runs it, after the
        // current call stack has unwound.
        QTimer::singleShot(0, [ended] {});
    }
}

OAuthAuthorizationResult OAuthDriver::finishAuthorize(const CorvaneLogger &logger,
                                                      const OAuthAuthorizationRequest &request,
                                                      const std::optional<OAuthAuthorizationResponse> &response,
                                                      const std::optional<OAuthError> &error,
                                                      std::optional<ProviderHint> provider)
{
    // A user cancellation is logged at info with class "cancelled"; every other error is logged at
    // warning with class "auth". The mapped error is what the waiting run rethrows.
    if (error) {
        const CorvaneError mapped = map(*error);
        if (logger) {
            const bool cancelled = mapped.kind() == CorvaneError::Kind::authorizationCancelled;
            logger(cancelled ? CorvaneLogLevel::info : CorvaneLogLevel::warning,
                   QStringLiteral("oauth_authorize_failed"),
                   oauthFailureFields(
                       &*error, CorvaneRedaction::text(cancelled ? Classification::cancelled : Classification::auth),
                       provider));
        }
        throw mapped;
    }
    // Success needs an authorization code. The code verifier is taken from the request that this
    // session presented.
    if (response && response->authorizationCode) {
        return OAuthAuthorizationResult{*response->authorizationCode, request.codeVerifier(), response->state};
    }
    // With neither an error nor a code, the failure is logged without error identifiers and thrown
    // as empty_response.
    if (logger) {
        logger(CorvaneLogLevel::warning, QStringLiteral("oauth_authorize_failed"),
               oauthFailureFields(nullptr, CorvaneRedaction::text(Classification::auth), provider));
    }
    throw CorvaneError::authorizationFailed(QStringLiteral("empty_response"));
}

// With no pending session the redirect is declined and false is returned.
bool OAuthDriver::resume(const QString &url)
{
    if (!m_currentSession)
        return false;
    // Held here: the completion clears the record while resume runs.
    const std::shared_ptr<OAuthSession> session = m_currentSession;
    return session->resume(url);
}

// The QUrl is first written as fully encoded text, so the comparison sees percent-encoded
// characters.
bool OAuthDriver::resume(const QUrl &url) { return resume(url.toString(QUrl::FullyEncoded)); }

// Returns true once cancel has been asked, whether or not the session ends at once. The local copy
// keeps the session alive if its completion clears the record during cancel.
bool OAuthDriver::cancelInFlight()
{
    if (!m_currentSession)
        return false;
    const std::shared_ptr<OAuthSession> session = m_currentSession;
    session->cancel();
    return true;
}
