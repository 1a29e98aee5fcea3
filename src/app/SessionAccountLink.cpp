/*
 * Answers the application delegate's account questions by forwarding each call to the session
 * service or the account bridge's manager and session. Both are held through QPointer, so a
 * destroyed one reads as null. With the service gone, launch restore counts as done but sign-in as
 * false. With the bridge gone, resume fails, cancel does nothing and there is no account id.
 */
#include "app/SessionAccountLink.h"

#include "onboarding/WelcomeAcknowledgementStore.h"

#include "account/CorvaneAccountManager.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"

SessionAccountLink::SessionAccountLink(SubscriptionService *service, CorvaneAccountBridge *bridge)
    : m_service(service)
    , m_bridge(bridge)
{
}

bool SessionAccountLink::didCompleteLaunchRestore() const
{
    // Without the service there is nothing to wait for.
    return !m_service || m_service->didCompleteLaunchRestore();
}

bool SessionAccountLink::launchIsSignedIn() const { return m_service && m_service->launchIsSignedIn(); }

bool SessionAccountLink::resumeSignIn(const QUrl &url) { return m_bridge && m_bridge->manager()->resume(url); }

void SessionAccountLink::cancelSignIn()
{
    if (m_bridge)
        m_bridge->manager()->cancelSignIn();
}

std::optional<QString> SessionAccountLink::currentSessionAccountId() const
{
    if (!m_bridge)
        return std::nullopt;
    // The id comes only from a current session, so a bridge without one gives none, the same as no
    // bridge.
    if (const auto session = m_bridge->currentSession())
        return session->accountID;
    return std::nullopt;
}

QStringList SessionAccountLink::welcomeAcknowledgedIds() const { return WelcomeAcknowledgementStore::loadIDs(); }
