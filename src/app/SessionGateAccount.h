/*
 * Declares the gate's account side. Every override reads the session service or the bridge's
 * manager through QPointer members, so a destroyed one gives the signed-out, empty or cancelled
 * answer.
 */
#pragma once

#include "onboarding/GateAccount.h"

#include <QPointer>

class CorvaneAccountBridge;
class SubscriptionService;

// The gate's account side over the application's session service and account bridge.
class SessionGateAccount : public GateAccount
{
    Q_OBJECT

public:
    SessionGateAccount(SubscriptionService *service, CorvaneAccountBridge *bridge, QObject *parent = nullptr);

    bool isAuthenticated() const override;
    bool isAuthenticating() const override;
    QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint> provider) override;
    bool lastSignInWasNewUser() const override;
    std::optional<WelcomeConsentClient::Session> currentSession() const override;
    void cancelSignIn() override;
    std::optional<QString> signInReason() const override;
    bool signInLastsUntilQuit() const override;
    std::optional<QString> signInWaitNote() const override;
    std::optional<QString> generateDPoPProof(const QUrl &htu, const QString &htm,
                                             const QString &accessToken) const override;

private:
    QPointer<SubscriptionService> m_service;
    QPointer<CorvaneAccountBridge> m_bridge;
    // This holds the last signed-in state reported through authenticatedChanged. It starts from
    // the service's state and stays false when there is no service.
    bool m_authenticated = false;
};
