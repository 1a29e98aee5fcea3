#pragma once

#include "app/AppDelegate.h"

#include <QPointer>

class CorvaneAccountBridge;
class SubscriptionService;

// The application delegate's view of the account: the session service's launch restore and the
// bridge's manager and session.
class SessionAccountLink : public AppDelegate::AccountLink
{
public:
    SessionAccountLink(SubscriptionService *service, CorvaneAccountBridge *bridge);

    bool didCompleteLaunchRestore() const override;
    bool launchIsSignedIn() const override;
    bool resumeSignIn(const QUrl &url) override;
    void cancelSignIn() override;
    std::optional<QString> currentSessionAccountId() const override;
    // From the welcome acknowledgement store.
    QStringList welcomeAcknowledgedIds() const override;

private:
    QPointer<SubscriptionService> m_service;
    QPointer<CorvaneAccountBridge> m_bridge;
};
