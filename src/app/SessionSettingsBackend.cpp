/*
 * Backs every Settings window with the session service, the sync engine and the updater. Each of
 * them may be null, and each getter checks before reading, falling back to signed out, empty,
 * disabled or no message. The constructor folds several source signals into three coarse ones, so
 * Settings rereads a whole group at once. Sign-out goes through the unsaved-notes question when
 * one is set. The post-auth gate and the reset relaunch are only emitted here, for a listener to
 * act on.
 */
#include "app/SessionSettingsBackend.h"

#include "account/CorvaneAccountManager.h"
#include "app/UnsavedNotesQuestion.h"
#include "notes/SyncService.h"
#include "platform/UserFacingError.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "telemetry/DiagnosticUploader.h"
#include "update/UpdaterService.h"

#include <exception>

SessionSettingsBackend::SessionSettingsBackend(SubscriptionService *session, SyncService *sync, UpdaterService *updater,
                                               QObject *parent)
    : SettingsBackend(parent)
    , m_session(session)
    , m_sync(sync)
    , m_updater(updater)
{
    if (session) {
        // Account id, email, authenticating state and display name all fold into one
        // accountChanged, so Settings rereads every account field after any of them changes.
        connect(session, &SubscriptionService::corvaneAccountIDChanged, this, &SettingsBackend::accountChanged);
        connect(session, &SubscriptionService::accountEmailChanged, this, &SettingsBackend::accountChanged);
        connect(session, &SubscriptionService::isAuthenticatingChanged, this, &SettingsBackend::accountChanged);
        connect(session, &SubscriptionService::accountDisplayNameChanged, this, &SettingsBackend::accountChanged);
    }
    if (sync)
        connect(sync, &SyncService::lastSyncedAtChanged, this, &SettingsBackend::lastSyncedAtChanged);
    if (updater) {
        // Both the availability of a check and the status text raise updatesChanged, covering
        // canCheckForUpdates and updateStatusMessage together.
        connect(updater, &UpdaterService::canCheckForUpdatesChanged, this, &SettingsBackend::updatesChanged);
        connect(updater, &UpdaterService::statusMessageChanged, this, &SettingsBackend::updatesChanged);
    }
}

bool SessionSettingsBackend::isAuthenticated() const { return m_session && m_session->isAuthenticated(); }

bool SessionSettingsBackend::isAuthenticating() const { return m_session && m_session->isAuthenticating(); }

QString SessionSettingsBackend::accountEmail() const { return m_session ? m_session->accountEmail() : QString(); }

QString SessionSettingsBackend::accountDisplayName() const
{
    return m_session ? m_session->accountDisplayName() : QString();
}

bool SessionSettingsBackend::signInLastsUntilQuit() const
{
    // The bridge is reached through the service, and a missing service or bridge reports false.
    const CorvaneAccountBridge *bridge = m_session ? m_session->bridge() : nullptr;
    return bridge && bridge->manager()->sessionLastsForThisRunOnly();
}

QCoro::Task<SignInResult> SessionSettingsBackend::beginSignIn(std::optional<ProviderHint> provider)
{
    if (!m_session)
        co_return SignInResult::cancelled();
    const QPointer<SubscriptionService> session = m_session;
    co_return co_await session->beginSignIn(provider);
}

void SessionSettingsBackend::cancelSignIn()
{
    // Each step from service to bridge to manager is checked, and a missing one makes cancelling a
    // no-op.
    if (m_session && m_session->bridge() && m_session->bridge()->manager())
        m_session->bridge()->manager()->cancelSignIn();
}

void SessionSettingsBackend::signOut()
{
    // The lambda captures the session pointer by value and checks it when run, since the
    // unsaved-notes question may be the one that calls it.
    const auto leave = [session = m_session] {
        if (session)
            session->deactivate();
    };
    // Signing out leaves the account's folder: what could not be saved into it would be lost.
    if (m_unsavedNotesQuestion)
        m_unsavedNotesQuestion->confirm(UnsavedNotesQuestion::Leaving::signOut, leave);
    else
        leave();
}

QCoro::Task<bool> SessionSettingsBackend::resetAndClearLocalData()
{
    // This returns false without a service. Otherwise it returns true once the service's reset has
    // been awaited, with nothing of the reset itself inspected.
    if (!m_session)
        co_return false;
    const QPointer<SubscriptionService> session = m_session;
    co_await session->resetAndClearLocalData();
    co_return true;
}

// No check is made here; the request goes out as postAuthGateRequested, and its listener decides.
void SessionSettingsBackend::presentPostAuthGateIfNeeded() { Q_EMIT postAuthGateRequested(); }

void SessionSettingsBackend::relaunchForReset() { Q_EMIT resetRelaunchRequested(); }

bool SessionSettingsBackend::syncEnabled() const { return m_sync && m_sync->enabled(); }

void SessionSettingsBackend::setSyncEnabled(bool enabled)
{
    if (m_sync)
        m_sync->setEnabled(enabled);
}

QDateTime SessionSettingsBackend::lastSyncedAt() const { return m_sync ? m_sync->lastSyncedAt() : QDateTime(); }

bool SessionSettingsBackend::canCheckForUpdates() const { return m_updater && m_updater->canCheckForUpdates(); }

// Without an updater at all there is nothing to ask: the button stays disabled.
bool SessionSettingsBackend::hasUpdateFeed() const { return !m_updater || m_updater->controller() != nullptr; }

std::optional<QString> SessionSettingsBackend::updateStatusMessage() const
{
    // The message is gated by hasStatusMessage, not by whether the text is empty.
    if (m_updater && m_updater->hasStatusMessage())
        return m_updater->statusMessage();
    return std::nullopt;
}

void SessionSettingsBackend::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

QCoro::Task<SettingsBackend::UploadResult> SessionSettingsBackend::uploadDiagnosticReport()
{
    UploadResult result;
    try {
        // A UserFacingError gives its user message and any other std::exception its what() text;
        // in both cases code keeps its default. Exceptions of any other type are not caught here.
        result.code = co_await DiagnosticUploader::shared().uploadManualAsync();
    } catch (const UserFacingError &e) {
        result.errorMessage = e.userMessage();
    } catch (const std::exception &e) {
        result.errorMessage = QString::fromUtf8(e.what());
    }
    co_return result;
}
