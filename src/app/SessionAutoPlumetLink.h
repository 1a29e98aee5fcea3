#pragma once

#include "autoplumet/AutoPlumetSession.h"

#include <QPointer>

class CorvaneAccountBridge;
class SubscriptionService;

// Auto Plumet's view of the account: the session service's signed-in account and the bridge's
// stored session token.
class SessionAutoPlumetLink : public AutoPlumetSession
{
    Q_OBJECT

public:
    SessionAutoPlumetLink(SubscriptionService *service, CorvaneAccountBridge *bridge, QObject *parent = nullptr);

    QString accessToken() const override;
    bool isSignedIn() const override;
    QString accountId() const override;

private:
    QPointer<SubscriptionService> m_service;
    QPointer<CorvaneAccountBridge> m_bridge;
};
