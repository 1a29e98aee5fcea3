/*
 * Adapts the session service and the account bridge to the gate's account interface. The
 * constructor forwards the service's authenticating changes and the manager's keyring and
 * session-lifetime changes as the gate's own signals, so the gate rereads the matching getters.
 * Every getter computes its answer on each call. Sign-in reasons become user-facing text here, and
 * a session the keyring cannot read is reported ahead of a session ended by the service.
 */
#include "app/SessionGateAccount.h"

#include "account/CorvaneAccountManager.h"
#include "platform/SecretStore.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"

SessionGateAccount::SessionGateAccount(SubscriptionService *service, CorvaneAccountBridge *bridge, QObject *parent)
    : GateAccount(parent)
    , m_service(service)
    , m_bridge(bridge)
    , m_authenticated(service && service->isAuthenticated())
{
    // Without a service nothing is connected, not even the bridge's manager signals, so the gate
    // never hears of any change.
    if (!service)
        return;
    // Only a change of the signed-in state is reported, not every change of the account id.
    connect(service, &SubscriptionService::corvaneAccountIDChanged, this, [this] {
        // For example, switching from one signed-in account to another changes the id but keeps
        // this true, so nothing is emitted. Signing out flips it to false and emits once.
        const bool now = isAuthenticated();
        if (now == m_authenticated)
            return;
        m_authenticated = now;
        Q_EMIT authenticatedChanged();
    });
    connect(service, &SubscriptionService::isAuthenticatingChanged, this, &GateAccount::authenticatingChanged);
    if (bridge) {
        connect(bridge->manager(), &CorvaneAccountManager::sessionUnreadableChanged, this,
                &GateAccount::signInReasonChanged);
        connect(bridge->manager(), &CorvaneAccountManager::sessionLastsForThisRunOnlyChanged, this,
                &GateAccount::signInLastsUntilQuitChanged);
        connect(bridge->manager(), &CorvaneAccountManager::signInWaitsOnKeyringWindowChanged, this,
                &GateAccount::signInWaitNoteChanged);
    }
}

bool SessionGateAccount::isAuthenticated() const { return m_service && m_service->isAuthenticated(); }

bool SessionGateAccount::isAuthenticating() const { return m_service && m_service->isAuthenticating(); }

QCoro::Task<SignInResult> SessionGateAccount::beginSignIn(std::optional<ProviderHint> provider)
{
    // Without a service the sign-in finishes at once as cancelled, not as failed.
    if (!m_service)
        co_return SignInResult::cancelled();
    // The local QPointer lives in the coroutine frame across the await, and the service's result
    // is passed on unchanged.
    QPointer<SubscriptionService> service = m_service;
    co_return co_await service->beginSignIn(provider);
}

bool SessionGateAccount::lastSignInWasNewUser() const { return m_service && m_service->lastSignInWasNewUser(); }

std::optional<WelcomeConsentClient::Session> SessionGateAccount::currentSession() const
{
    if (!m_bridge)
        return std::nullopt;
    return m_bridge->currentSession();
}

void SessionGateAccount::cancelSignIn()
{
    if (m_bridge)
        m_bridge->manager()->cancelSignIn();
}

std::optional<QString> SessionGateAccount::generateDPoPProof(const QUrl &htu, const QString &htm,
                                                             const QString &accessToken) const
{
    if (!m_bridge)
        return std::nullopt;
    // Without a bridge there is no proof. Otherwise the manager makes it from the given URL,
    // method and access token.
    return m_bridge->manager()->generateDPoPProof(htu, htm, accessToken);
}

bool SessionGateAccount::signInLastsUntilQuit() const
{
    return m_bridge && m_bridge->manager()->sessionLastsForThisRunOnly();
}

// The keyring may leave its window behind the program's: the user is told where the sign-in waits.
std::optional<QString> SessionGateAccount::signInWaitNote() const
{
    // The note exists only while the manager reports a wait on the keyring window, so it
    // disappears by itself once that wait ends.
    if (!m_bridge || !m_bridge->manager()->signInWaitsOnKeyringWindow())
        return std::nullopt;
    return QStringLiteral("Your keyring's window is waiting for an answer. It may be behind this window; answer it "
                          "to keep your sign-in.");
}

std::optional<QString> SessionGateAccount::signInReason() const
{
    if (!m_bridge)
        return std::nullopt;
    // Read again, and the step closes by itself, once the keyring is unlocked or answers.
    if (m_bridge->manager()->sessionUnreadable()) {
        // Each listed keyring status gets its own text, and any other status falls to the generic
        // message in default.
        switch (m_bridge->manager()->sessionUnreadableStatus()) {
        case SecretStatus::userCanceled:
            return QStringLiteral("Access to your keyring was declined, so Plumetta can't read your saved sign-in. "
                                  "Sign in again to be asked again.");
        case SecretStatus::notAvailable:
            return QStringLiteral("Your keyring isn't answering, so Plumetta can't read your saved sign-in yet. It "
                                  "keeps trying; or sign in again.");
        // No keyring was ever set up, so no sign-in was saved in one: a first sign-in, which
        // offers to set one up.
        case SecretStatus::noDefaultKeychain: break;
        case SecretStatus::interactionNotAllowed:
            return QStringLiteral("Your keyring is locked, so Plumetta can't read your saved sign-in. Unlock it to go "
                                  "on where you left off, or sign in again.");
        default:
            return QStringLiteral("Plumetta can't read your saved sign-in from your keyring. Sign in again to go on.");
        }
    }
    // This is also reached for noDefaultKeychain, whose break leaves the switch. In that case only
    // a session ended by the service gives a reason; otherwise there is none.
    if (!m_bridge->manager()->sessionEndedByService())
        return std::nullopt;
    return QStringLiteral("Your session ended. Sign in again to keep syncing your notes; the notes you made "
                          "meanwhile are kept.");
}
