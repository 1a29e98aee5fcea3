/*
 * Gives Auto Plumet the signed-in state, account id and access token, read afresh on each call.
 * The constructor turns every account-id change of the service into accountStateChanged.
 */
#include "app/SessionAutoPlumetLink.h"

#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"

SessionAutoPlumetLink::SessionAutoPlumetLink(SubscriptionService *service, CorvaneAccountBridge *bridge,
                                             QObject *parent)
    : AutoPlumetSession(parent)
    , m_service(service)
    , m_bridge(bridge)
{
    // The account id changes on sign-in, sign-out and a switch of account alike.
    connect(service, &SubscriptionService::corvaneAccountIDChanged, this, &AutoPlumetSession::accountStateChanged);
}

QString SessionAutoPlumetLink::accessToken() const
{
    if (!m_bridge)
        return {};
    const std::optional<CorvaneAccountBridge::Session> session = m_bridge->currentSession();
    // The token is the session's cas field; it is an empty string with no session or no bridge.
    return session ? session->cas : QString();
}

bool SessionAutoPlumetLink::isSignedIn() const { return m_service && m_service->isAuthenticated(); }

// This goes through isSignedIn, so an id held while not authenticated still gives an empty string.
QString SessionAutoPlumetLink::accountId() const { return isSignedIn() ? m_service->corvaneAccountID() : QString(); }
