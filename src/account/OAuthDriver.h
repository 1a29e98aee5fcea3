#pragma once

#include "account/CorvaneConfig.h"
#include "account/CorvaneError.h"
#include "account/ProviderHint.h"
#include "account/internal/OAuthAuthorizationRequest.h"
#include "account/internal/OAuthServiceConfiguration.h"
#include "account/internal/OAuthSession.h"
#include "foundation/CancellationToken.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QTimer;

// What a finished authorization gives the account manager.
struct OAuthAuthorizationResult
{
    QString authorizationCode;
    std::optional<QString> codeVerifier;
    std::optional<QString> state; // not used by the manager
};

// The browser part of sign-in: discovery, an authorization request with the package's own
// parameters, one recorded pending authorization at a time, and a time-out per browser flow.
// Every failure becomes a CorvaneError with a log event through the configuration's logger.
// Lives on the main thread.
class OAuthDriver : public QObject
{
    Q_OBJECT

public:
    using ProviderHint = ::ProviderHint;

    static constexpr int defaultBrowserTimeoutMs = 300 * 1000;
    // The authorizationFailed reason of a browser flow that ran past its time-out: not a
    // cancellation, so the user is told the sign-in took too long.
    inline static const QString timedOutReason = QStringLiteral("sign_in_timed_out");

    // `browserTimeoutMs`: how long a system-browser flow may stay pending.
    explicit OAuthDriver(const CorvaneConfig &config, int browserTimeoutMs = defaultBrowserTimeoutMs,
                         QObject *parent = nullptr);
    ~OAuthDriver() override;

    // The presenting-window flow: the same browser, no time-out, and an earlier pending
    // authorization is replaced without being cancelled. `window` is where it was asked from.
    QCoro::Task<OAuthAuthorizationResult> authorize(QObject *window, std::optional<ProviderHint> provider);
    // The system-browser flow: cancels an earlier pending authorization first, and ends with
    // authorizationFailed(timedOutReason) when the browser leaves it pending past the time-out.
    QCoro::Task<OAuthAuthorizationResult> authorizeViaSystemBrowser(std::optional<ProviderHint> provider);

    // Hands a redirect to the pending authorization; false when none is pending or the URL is not
    // its redirect. The scheme is compared on the raw text.
    bool resume(const QString &url);
    bool resume(const QUrl &url);
    // Asks the pending authorization to cancel; false when none is pending.
    bool cancelInFlight();

    bool hasPendingSession() const { return bool(m_currentSession); }

    static QMap<QString, QString> authorizationAdditionalParameters(const CorvaneConfig &config,
                                                                    std::optional<ProviderHint> provider);

private:
    QCoro::Task<OAuthServiceConfiguration> discoverConfiguration();
    OAuthAuthorizationRequest makeAuthRequest(const OAuthServiceConfiguration &configuration,
                                              std::optional<ProviderHint> provider) const;
    QCoro::Task<OAuthAuthorizationResult> run(bool systemBrowser, std::optional<ProviderHint> provider);
    void sessionEnded(OAuthSession *session);
    static OAuthAuthorizationResult finishAuthorize(const CorvaneLogger &logger,
                                                    const OAuthAuthorizationRequest &request,
                                                    const std::optional<OAuthAuthorizationResponse> &response,
                                                    const std::optional<OAuthError> &error,
                                                    std::optional<ProviderHint> provider);
    static CorvaneError map(const std::exception &error);
    static CorvaneLogFields oauthFailureFields(const OAuthError *error, const QString &classification,
                                               std::optional<ProviderHint> provider);

    const CorvaneConfig m_config;
    const CorvaneLogger m_logger;
    std::shared_ptr<OAuthSession> m_currentSession;
    QHash<const OAuthSession *, QTimer *> m_timeouts;
    const int m_browserTimeoutMs;
    CancellationSource m_life;
};
