/*
 * Builds the one account manager the bridge owns, either from the application's fixed
 * configuration or from one a caller passes, and answers two things about it. The current session
 * is read from the manager's stored session and its state together. The recovery callable holds
 * only a guarded pointer to the manager, so it does nothing once the bridge, and the manager with
 * it, is gone.
 */
#include "session/CorvaneAccountBridge.h"

#include "account/AuthScheme.h"
#include "account/CorvaneAccountLibrary.h"
#include "account/CorvaneAccountManager.h"
#include "account/StoredSession.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/Constants.h"
#include "platform/Network.h"
#include "platform/ServiceConfig.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {
const QString kAppSlug = u"plumetta"_s;

// A free coroutine: its state lives in its own frame, not in a lambda that may be gone.
QCoro::Task<void> recover(QPointer<CorvaneAccountManager> manager)
{
    if (manager)
        co_await manager->recoverRejectedSession();
}
} // namespace

CorvaneAccountBridge::CorvaneAccountBridge(QObject *parent)
    : CorvaneAccountBridge(configuration(), parent)
{
}

CorvaneAccountBridge::CorvaneAccountBridge(const CorvaneConfig &config, QObject *parent)
    : QObject(parent)
    , m_manager(std::make_unique<CorvaneAccountManager>(config))
{
}

CorvaneAccountBridge::~CorvaneAccountBridge() = default;

CorvaneConfig CorvaneAccountBridge::configuration()
{
    // Each call builds a fresh configuration, reading the auth and identity addresses from the
    // service configuration at that moment.
    return CorvaneConfig(ServiceConfig::url(ServiceConfig::Service::Auth),
                         ServiceConfig::url(ServiceConfig::Service::Identity), kAppSlug, u"plumetta"_s,
                         Constants::version(), CorvaneAccountLibrary::libVersion, QUrl(u"plumetta://auth/callback"_s),
                         AuthScheme::systemBrowser, std::nullopt, {u"corvane.account"_s}, &Network::shared(), {},
                         AnalyticsHook::anonymousDistinctId());
}

std::optional<CorvaneAccountBridge::Session> CorvaneAccountBridge::currentSession() const
{
    // From the manager's memory: its callers wait for it on the main thread.
    const CorvaneAccountManager::State &state = m_manager->state();
    const std::optional<StoredSession> session = m_manager->sessionInForce();
    // Both parts must be there: a stored session while the state holds no account yields no
    // session, and so does an account with no session in force.
    if (!session || !state.account())
        return std::nullopt;
    return Session{session->cas(), state.account()->corvaneAccountId().raw(), state.account()->emailPrimary()};
}

std::function<QCoro::Task<void>()> CorvaneAccountBridge::sessionRecovery() const
{
    // The manager is held weakly: the callable may outlive the bridge, and then the recovery it
    // starts returns at once.
    QPointer<CorvaneAccountManager> manager(m_manager.get());
    return [manager] { return recover(manager); };
}
