/*
 * Mirrors the account manager's state into properties the interface binds to, and drives sign-in,
 * sign-out, local reset and the posting of app events to the identity service. attach subscribes
 * to the manager: each state is queued to the main thread, applied in arrival order by
 * applyManagerState, and followed by a new snapshot, which is published under a mutex.
 * mirrorAppEvent reads that snapshot from any thread, and postAppEvent sends the event on the
 * service's thread through postJSON. attach must come before sign-in can start: while no bridge is
 * set, beginSignIn fails at once and deactivate does nothing.
 */
#include "session/SubscriptionService.h"

#include "account/AuthScheme.h"
#include "account/CorvaneAccountManager.h"
#include "account/CorvaneError.h"
#include "account/CorvaneInstallMetrics.h"
#include "account/KeychainStorage.h"
#include "account/OAuthDriver.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/Constants.h"
#include "foundation/DeviceService.h"
#include "foundation/KeychainHelper.h"
#include "foundation/LogRedaction.h"
#include "foundation/Tasks.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/ServiceConfig.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionError.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QWindow>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kAppSlug = u"plumetta"_s;
const QString kPlatform = u"macos"_s;
const QString kUnavailable = u"Plumetta account services are temporarily unavailable. Please try again in a minute."_s;
const QString kDidntComplete = u"Sign-in didn't complete. Please try again."_s;
const QString kTookTooLong = u"Sign-in took too long. Please try again."_s;
// Our own update checker delivers the updates.
const QString kDeliveryChannel = u"updatechecker"_s;
// A 30-second timeout for each JSON post, passed to Network::request.
constexpr int kPostTimeoutMs = 30000;

QString providerText(const std::optional<ProviderHint> &provider)
{
    // Gives "none" when there is no provider, so provider_hint is always present in auth
    // analytics.
    return provider ? ProviderHints::rawValue(*provider) : u"none"_s;
}

QVariantMap authProperties(const std::optional<ProviderHint> &provider)
{
    return {{u"source"_s, u"corvane_account"_s},
            {u"auth_transport"_s, u"aswas"_s},
            {u"provider_hint"_s, providerText(provider)}};
}

// The window a sign-in presents from: the focused one, else the first the application has.
QWindow *presentingWindow()
{
    // In a non-GUI application there are no windows, so the answer is null.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    // Falls back to the first top-level window, whatever its state; null when the application has
    // none.
    return windows.isEmpty() ? nullptr : windows.first();
}

// What a failed sign-in's error may say in analytics and the log: redacted, and with no address
// left at all (the error may quote the server, and a callback or request URL carries codes).
QString scrubbed(const QString &text)
{
    static const QRegularExpression url(u"[A-Za-z][A-Za-z0-9+.-]*://[^\\s\"'<>()]*"_s);
    QString out = LogRedaction::redact(text);
    out.replace(url, u"<url>"_s);
    return out;
}

} // namespace

SubscriptionService::SubscriptionService(DeviceService *deviceService, SyncService *sync, PlumetStore *store,
                                         const QUrl &identityUrl, QObject *parent)
    : QObject(parent)
    , m_defaults(Preferences::shared())
    , m_deviceService(deviceService)
    , m_log(u"subscription"_s)
    , m_syncService(sync)
    , m_plumetStore(store)
    , m_identityUrl(identityUrl)
    , m_alive(std::make_shared<bool>(true))
{
    // This runs on every construction, so the old email is gone from both the keyring and the
    // preferences, whatever earlier runs left behind.
    KeychainHelper::remove(u"subscriberEmail"_s);
    m_defaults.remove(u"subscriberEmail"_s);
    clearLegacyAuthArtifacts();
    // Read here, on the main thread, so the app-event hand-over of any thread finds it ready.
    installID();
    // Publishes a snapshot before any manager state arrives, with an empty account, so snapshot()
    // and the analytics context hold a value from the start.
    publishSnapshot();
}

SubscriptionService::SubscriptionService(DeviceService *deviceService, SyncService *sync, PlumetStore *store,
                                         QObject *parent)
    : SubscriptionService(deviceService, sync, store, ServiceConfig::url(ServiceConfig::Service::Identity), parent)
{
}

// With no sync service and no store, applyManagerState skips activating the store, and beginSignIn
// skips the first sync.
SubscriptionService::SubscriptionService(DeviceService *deviceService, QObject *parent)
    : SubscriptionService(deviceService, nullptr, nullptr, parent)
{
}

// The queued hand-overs in mirrorAppEvent hold only a weak reference to this shared flag. Once the
// service and its member are destroyed, their lock fails and they post nothing.
SubscriptionService::~SubscriptionService() { *m_alive = false; }

void SubscriptionService::clearLegacyAuthArtifacts()
{
    // Eight legacy entries, each removed under the bundle identifier's service on every
    // construction.
    static const char *const names[] = {
        "corvaneAccount.appSessionToken",   "corvaneAccount.id",
        "corvaneAccount.sessionExpiresAt",  "corvaneAccount.pending.state",
        "corvaneAccount.pending.nonce",     "corvaneAccount.pending.codeVerifier",
        "corvaneAccount.pending.startedAt", "corvaneAccount.pending.loopbackPort",
    };
    SecretStore &store = SecretStore::shared();
    const QString service = Constants::bundleIdentifier();
    for (const char *name : names)
        store.remove(service, QString::fromLatin1(name));
}

QString SubscriptionService::installID()
{
    // A function-local static: it is computed once per process, on the first call from the
    // constructor. The language makes that initialisation thread-safe, so later calls from any
    // thread return the same value.
    static const QString id = CorvaneInstallMetrics(kAppSlug).installID();
    return id;
}

// --- the mirror ----------------------------------------------------------------------------------

bool SubscriptionService::isAuthenticated() const { return m_corvaneAccountID.startsWith(u"ca_"); }

QString SubscriptionService::accountDisplayName() const
{
    if (!m_accountEmail.isEmpty())
        return m_accountEmail;
    if (m_corvaneAccountID.isEmpty())
        return u"Not signed in"_s;
    // Long ids are shortened to the first 9 characters, "..." and the last 4. A 20-character id
    // shows as 16 characters; ids of up to 13 characters are shown whole.
    if (m_corvaneAccountID.size() <= 13)
        return m_corvaneAccountID;
    return m_corvaneAccountID.left(9) + u"..."_s + m_corvaneAccountID.right(4);
}

void SubscriptionService::setCorvaneAccountID(const QString &value)
{
    if (m_corvaneAccountID == value)
        return;
    // The display name depends on both the email and the id. It is compared before and after, so a
    // new id behind an unchanged email sends no display-name signal.
    const QString shownBefore = accountDisplayName();
    m_corvaneAccountID = value;
    Q_EMIT corvaneAccountIDChanged();
    if (accountDisplayName() != shownBefore)
        Q_EMIT accountDisplayNameChanged();
}

void SubscriptionService::setAccountEmail(const QString &value)
{
    if (m_accountEmail == value)
        return;
    const QString shownBefore = accountDisplayName();
    m_accountEmail = value;
    Q_EMIT accountEmailChanged();
    if (accountDisplayName() != shownBefore)
        Q_EMIT accountDisplayNameChanged();
}

// Each flag setter stores the value and emits its signal only when the value actually changes.
#define PLUMETTA_FLAG_SETTER(setter, member, signal)                                                                   \
    void SubscriptionService::setter(bool value)                                                                       \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT signal();                                                                                               \
    }
PLUMETTA_FLAG_SETTER(setIsAuthenticating, m_isAuthenticating, isAuthenticatingChanged)
PLUMETTA_FLAG_SETTER(setDidCompleteLaunchRestore, m_didCompleteLaunchRestore, didCompleteLaunchRestoreChanged)
PLUMETTA_FLAG_SETTER(setLastSignInWasNewUser, m_lastSignInWasNewUser, lastSignInWasNewUserChanged)
PLUMETTA_FLAG_SETTER(setLaunchIsSignedIn, m_launchIsSignedIn, launchIsSignedInChanged)
#undef PLUMETTA_FLAG_SETTER

CorvaneAccountBridge *SubscriptionService::bridge() const { return m_bridge; }

void SubscriptionService::attach(CorvaneAccountBridge *bridge)
{
    // Only the latest subscription is kept in m_managerStateSubscription.
    m_bridge = bridge;
    QPointer<SubscriptionService> self(this);
    // The manager may call from any thread; the state is copied and applied on the main thread,
    // one state at a time, in the order they came.
    m_managerStateSubscription = bridge->manager()->onStateChange([self](const CorvaneAccountState &state) {
        // The state is captured by value. The application object is the context, so the functor
        // runs in the main event loop, and self is checked there in case the service is gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, state] {
                if (self)
                    self->applyManagerState(state);
            },
            Qt::QueuedConnection);
    });
    // Queued like the states: it arrives after the signed-out state it follows was applied.
    connect(bridge->manager(), &CorvaneAccountManager::signedOutByService, this,
            &SubscriptionService::signedOutByService, Qt::QueuedConnection);
    // Queued for the same reason: the signed-in state it follows is applied first.
    connect(
        bridge->manager(), &CorvaneAccountManager::sessionReadAfterKeyringChange, this,
        [this] {
            setLaunchIsSignedIn(true);
            Q_EMIT launchSessionReadLater();
        },
        Qt::QueuedConnection);
    // The launch restore starts right away, as a task tied to this service.
    Tasks::start(this, runLaunchRestore(QPointer<CorvaneAccountBridge>(bridge)), u"launch restore"_s);
}

QCoro::Task<void> SubscriptionService::runLaunchRestore(QPointer<CorvaneAccountBridge> bridge)
{
    QPointer<SubscriptionService> self(this);
    // If the bridge is already gone, the restore returns before awaiting anything, and
    // didCompleteLaunchRestore stays false.
    if (!bridge)
        co_return;
    const CorvaneAccountManager::LaunchVerification verification = co_await bridge->manager()->reverifyOnLaunch();
    if (!self)
        co_return;
    // Set from the verification itself, ahead of the queued states it caused.
    setLaunchIsSignedIn(verification.isSignedIn);
    // The verification's own account: the signed-in state it caused may still be queued.
    if (verification.isSignedIn && verification.account)
        AnalyticsHook::identify(verification.account->corvaneAccountId().raw());
    // The states the verification caused wait in the queue to the main thread. The completion goes
    // behind them, so whoever waits for it (the launch refresh, which runs only for a signed-in
    // account) finds the account and the store already following the manager.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
            // self is checked again because the service may be destroyed before the queued call
            // runs.
            if (self)
                self->setDidCompleteLaunchRestore(true);
        },
        Qt::QueuedConnection);
}

void SubscriptionService::applyManagerState(const CorvaneAccountState &state)
{
    switch (state.kind()) {
    // Only a pending signing-in state marks the service as authenticating; a signing-in state that
    // is not pending clears the mark.
    case CorvaneAccountState::Kind::signingIn: setIsAuthenticating(state.pending()); break;
    case CorvaneAccountState::Kind::signedIn: {
        setIsAuthenticating(false);
        // A signed-in state with no account clears the id and the email, and activates the store
        // with an empty id.
        const QString id = state.account() ? state.account()->corvaneAccountId().raw() : QString();
        setCorvaneAccountID(id);
        setAccountEmail(state.account() ? state.account()->emailPrimary() : QString());
        if (m_plumetStore)
            m_plumetStore->activate(id);
        break;
    }
    // A failed state clears only the authenticating flag; the id, the email and the store stay as
    // they were.
    case CorvaneAccountState::Kind::failed: setIsAuthenticating(false); break;
    case CorvaneAccountState::Kind::signedOut:
        setCorvaneAccountID(QString());
        setAccountEmail(QString());
        setIsAuthenticating(false);
        setLastSignInWasNewUser(false);
        // The store is deactivated with nullopt, not with an empty id.
        if (m_plumetStore)
            m_plumetStore->activate(std::nullopt);
        break;
    }
    // Every state, of any kind, republishes the snapshot, so app events handed over afterwards
    // carry the new account.
    publishSnapshot();
}

// --- sign-in, sign-out, reset --------------------------------------------------------------------

bool SubscriptionService::extractIsNewUser()
{
    // The account record carries no new-user flag, so every sign-in counts as a new user's; the
    // first-run flow decides about the welcome step from its own record.
    return true;
}

// Rethrows the stored failure to choose the text shown to the user. An expired session gives
// kDidntComplete, an authorization that timed out gives kTookTooLong, and other errors give their
// own description. An empty description, or an exception that is not a std::exception, falls back
// to kDidntComplete.
QString SubscriptionService::friendlySignInError(const std::exception_ptr &error)
{
    QString message;
    try {
        std::rethrow_exception(error);
    } catch (const CorvaneError &e) {
        if (e.kind() == CorvaneError::Kind::sessionExpired)
            return kDidntComplete;
        if (e.kind() == CorvaneError::Kind::authorizationFailed && e.reason() == OAuthDriver::timedOutReason)
            return kTookTooLong;
        message = e.errorDescription();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
    }
    return message.isEmpty() ? kDidntComplete : message;
}

QCoro::Task<SignInResult> SubscriptionService::beginSignIn(std::optional<ProviderHint> provider)
{
    QPointer<SubscriptionService> self(this);
    QPointer<CorvaneAccountBridge> bridge = m_bridge;
    if (!bridge)
        co_return SignInResult::failed(kUnavailable);
    QPointer<CorvaneAccountManager> manager = bridge->manager();
    // The system browser needs no window to present from, and a tray application often has none.
    QWindow *window = presentingWindow();
    // A window is required only for schemes other than the system browser.
    if (!window && manager->config().preferredScheme() != AuthScheme::systemBrowser)
        co_return SignInResult::failed(kUnavailable);

    // Marks the service as authenticating before the manager's signing-in state comes through the
    // queue.
    setIsAuthenticating(true);
    setLastSignInWasNewUser(false);
    AnalyticsHook::track(u"auth_started"_s, authProperties(provider));

    std::optional<CorvaneAccount> account;
    std::exception_ptr failure;
    try {
        // Exceptions are kept here rather than passed on, so the failure path below can both log
        // the failure and map it to a message.
        account = co_await manager->signIn(window, provider, std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the service was destroyed during sign-in, no member is touched; the result rests on the
    // account alone.
    if (!self)
        co_return account ? SignInResult::success() : SignInResult::failed(kUnavailable);

    if (account) {
        setLastSignInWasNewUser(extractIsNewUser());
        // The account signIn answered: its signed-in state may still wait in the queue.
        AnalyticsHook::identify(account->corvaneAccountId().raw());
        // The store follows the account before the first pass, which must not run signed out.
        if (manager && manager->state().kind() == CorvaneAccountState::Kind::signedIn)
            applyManagerState(manager->state());
        AnalyticsHook::track(u"auth_completed"_s, authProperties(provider));
        AnalyticsHook::track(u"sign_in_completed"_s, {{u"method"_s, u"corvane_account"_s}});
        // The guarded pointer is checked again after the token read, because the sync service may
        // be destroyed meanwhile.
        if (QPointer<SyncService> sync = m_syncService) {
            // Read away from the main thread; the engine may go away meanwhile.
            const std::optional<QString> token = co_await sync->casBearerToken();
            // The first sync runs only when a token was read; without one, the sign-in still
            // counts as a success.
            if (sync && token) {
                if (!sync->enabled())
                    sync->setEnabled(true);
                sync->requestImmediateSync();
            }
        }
        co_return SignInResult::success();
    }

    setIsAuthenticating(false);
    setLastSignInWasNewUser(false);
    QVariantMap properties = authProperties(provider);
    try {
        // The same failure is rethrown twice: here to classify it for the log and analytics, and
        // in friendlySignInError to pick the user's text.
        std::rethrow_exception(failure);
    } catch (const CorvaneError &e) {
        // A cancellation is logged at info level and answers cancelled, so the user sees no
        // message.
        if (e.kind() == CorvaneError::Kind::authorizationCancelled) {
            properties.insert(u"error"_s, u"cancelled"_s);
            AnalyticsHook::track(u"auth_failed"_s, properties);
            m_log.emit(u"info"_s, u"sign_in_cancelled provider="_s + providerText(provider));
            co_return SignInResult::cancelled();
        }
        // Server-supplied codes and reasons may carry addresses, codes or tokens.
        m_log.emit(u"error"_s, u"sign_in_failed error="_s + scrubbed(e.errorDescription()));
        // The log gets the error's description, while analytics gets its textual form; both are
        // scrubbed first.
        properties.insert(u"error"_s, scrubbed(e.textualForm()));
    } catch (const std::exception &e) {
        const QString description = QString::fromUtf8(e.what());
        m_log.emit(u"error"_s, u"sign_in_failed error="_s + scrubbed(description));
        properties.insert(u"error"_s, scrubbed(description));
    } catch (...) {
        m_log.emit(u"error"_s, u"sign_in_failed error=unknown"_s);
        properties.insert(u"error"_s, u"unknown"_s);
    }
    AnalyticsHook::track(u"auth_failed"_s, properties);
    co_return SignInResult::failed(friendlySignInError(failure));
}

void SubscriptionService::deactivate()
{
    QPointer<CorvaneAccountBridge> bridge = m_bridge;
    if (!bridge)
        return;
    // The lambda captures nothing. The bridge and the log are parameters, so they are copied into
    // the coroutine frame and stay valid while it waits.
    auto signOut = [](QPointer<CorvaneAccountBridge> target, Log log) -> QCoro::Task<void> {
        try {
            co_await target->manager()->signOut();
        } catch (const std::exception &e) {
            // Only std::exception failures are logged; the sign-out runs in its own task, and
            // deactivate never waits for it.
            log.emit(u"error"_s, u"sign_out_failed path=deactivate error="_s + QString::fromUtf8(e.what()));
        }
    };
    Tasks::start(this, signOut(bridge, m_log), u"sign-out"_s);
}

// Signs out first, when a bridge is set, and logs a failure instead of stopping. It then deletes
// three keyring entries and one preference, whether or not the sign-out succeeded.
QCoro::Task<void> SubscriptionService::resetAndClearLocalData()
{
    AnalyticsHook::track(u"settings_reset_local_data"_s, {{u"app_slug"_s, kAppSlug}});
    if (QPointer<CorvaneAccountBridge> bridge = m_bridge) {
        // The log is copied into the frame, so the catch below reads no member after the await.
        const Log log = m_log;
        try {
            co_await bridge->manager()->signOut();
        } catch (const std::exception &e) {
            log.emit(u"error"_s, u"sign_out_failed path=reset_and_clear error="_s + QString::fromUtf8(e.what()));
        }
    }
    KeychainStorage storage(kAppSlug, std::nullopt);
    storage.deleteData(KeychainStorage::Keys::session);
    storage.deleteData(KeychainStorage::Keys::oidcAuthState);
    storage.deleteData(KeychainStorage::Keys::dpopJwkThumbprint);
    Preferences::shared().remove(u"hasCompletedOnboardingV3"_s);
}

// --- analytics context and app events ------------------------------------------------------------

QVariantMap SubscriptionService::analyticsContext() const
{
    // auth_state follows isAuthenticated, which holds only for an id that starts with "ca_".
    return {{u"app"_s, kAppSlug},
            {u"app_slug"_s, kAppSlug},
            {u"platform"_s, kPlatform},
            {u"corvane_account_id"_s, m_corvaneAccountID},
            {u"auth_state"_s, isAuthenticated() ? u"signed_in"_s : u"signed_out"_s}};
}

void SubscriptionService::publishSnapshot()
{
    // The snapshot carries the id only when it counts as authenticated. An id of "xyz" gives an
    // empty snapshot id, while the context still carries "xyz".
    Snapshot s{analyticsContext(), isAuthenticated() ? m_corvaneAccountID : QString()};
    {
        // The lock covers only the copy; the context is published after the lock is released.
        QMutexLocker lock(&m_snapshotLock);
        m_snapshot = s;
    }
    AnalyticsHook::publishContext(s.context);
}

SubscriptionService::Snapshot SubscriptionService::snapshot() const
{
    // Returns a copy under the lock, so any thread may call this.
    QMutexLocker lock(&m_snapshotLock);
    return m_snapshot;
}

void SubscriptionService::mirrorAppEvent(const QString &event, const QVariantMap &properties)
{
    // The account as it stood when the event was handed over.
    const Snapshot taken = snapshot();
    // On the service's own thread the post starts at once; from any other thread it is queued to
    // the service's thread.
    if (QThread::currentThread() == thread()) {
        Tasks::start(this, postAppEvent(event, properties, taken), u"app event"_s);
        return;
    }
    // The request goes out from the main thread, where the network manager and the session live.
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(
        this,
        [this, alive, event, properties, taken] {
            if (alive.lock())
                Tasks::start(this, postAppEvent(event, properties, taken), u"app event"_s);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> SubscriptionService::postAppEvent(QString event, QVariantMap properties, Snapshot taken)
{
    // With no identity address, every event is dropped without a word.
    if (m_identityUrl.isEmpty())
        co_return;
    // The token only of the account the event was handed over with.
    std::optional<QString> token;
    // A token is sent only when the session now in force belongs to the account the event was
    // handed over with. An event taken for account A, after a switch to account B, goes out
    // without a token.
    if (!taken.accountId.isEmpty() && m_bridge) {
        if (const auto session = m_bridge->currentSession(); session && session->accountID == taken.accountId)
            token = session->cas;
    }
    // Without a device service, the device id is empty and the version is "unknown".
    const QString deviceId = m_deviceService ? m_deviceService->currentDeviceId() : QString();
    const QString appVersion = m_deviceService ? m_deviceService->appVersion() : u"unknown"_s;

    // The caller's properties win over the snapshot's context, but the fixed keys below overwrite
    // both. A caller's "platform" becomes kPlatform, while a caller's "auth_state" is kept.
    QVariantMap merged = properties;
    for (auto it = taken.context.cbegin(); it != taken.context.cend(); ++it) {
        if (!merged.contains(it.key()))
            merged.insert(it.key(), it.value());
    }
    merged.insert(u"install_id"_s, installID());
    merged.insert(u"app"_s, kAppSlug);
    merged.insert(u"app_slug"_s, kAppSlug);
    merged.insert(u"platform"_s, kPlatform);
    merged.insert(u"version"_s, appVersion);
    merged.insert(u"app_version"_s, appVersion);
    merged.insert(u"install_channel"_s, u"direct"_s);
    merged.insert(u"delivery_channel"_s, kDeliveryChannel);
    merged.insert(u"device_id"_s, deviceId);
    if (!taken.accountId.isEmpty())
        merged.insert(u"corvane_account_id"_s, taken.accountId);

    QString distinctId;
    // The distinct id is chosen in order: a string distinct_id among the merged properties, else
    // the account id, else "dev_" followed by the device id.
    if (merged.value(u"distinct_id"_s).typeId() == QMetaType::QString)
        distinctId = merged.value(u"distinct_id"_s).toString();
    else if (!taken.accountId.isEmpty())
        distinctId = taken.accountId;
    else
        distinctId = u"dev_"_s + deviceId;

    QVariantMap body{{u"app_slug"_s, kAppSlug},
                     {u"platform"_s, kPlatform},
                     {u"event"_s, event},
                     {u"distinct_id"_s, distinctId},
                     {u"app_version"_s, appVersion},
                     {u"install_channel"_s, u"direct"_s},
                     {u"delivery_channel"_s, kDeliveryChannel},
                     {u"install_id"_s, installID()},
                     {u"properties"_s, merged}};
    if (!taken.accountId.isEmpty())
        body.insert(u"corvane_account_id"_s, taken.accountId);

    // If no endpoint can be built from the identity address and the path, the event is dropped.
    const std::optional<QUrl> url = Network::endpoint(m_identityUrl, u"/api/app-events"_s);
    if (!url)
        co_return;
    // Every failure of the post is swallowed here, so no SubscriptionError leaves this coroutine.
    try {
        co_await postJSON(url->toString(), body, token);
    } catch (...) {
        // The mirror never reports a failure.
    }
}

// Walks the value recursively. An empty QVariant, null, integers, bools, strings and string lists
// pass, and so do finite floating-point numbers. Lists and maps pass only when every element does.
// Any other type fails, and so does NaN or infinity, so {"a": [1, NaN]} is rejected.
bool SubscriptionService::isJsonCompatible(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType: // no value at all
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::QString:
    case QMetaType::QStringList: return true;
    case QMetaType::Double:
    case QMetaType::Float: return std::isfinite(value.toDouble());
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        for (const QVariant &item : list) {
            if (!isJsonCompatible(item))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!isJsonCompatible(it.value()))
                return false;
        }
        return true;
    }
    default: return false;
    }
}

QCoro::Task<QByteArray> SubscriptionService::postJSON(QString urlString, QVariantMap body,
                                                      std::optional<QString> sessionToken)
{
    // The address is parsed strictly and must have a scheme and a host, so a relative
    // "/api/app-events" throws unavailable.
    const QUrl url(urlString, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw SubscriptionError::unavailable();
    // The whole body is checked before any request is made, so values that JSON cannot hold never
    // reach the wire.
    if (!isJsonCompatible(body))
        throw SubscriptionError::unavailable();

    QNetworkRequest request = Network::request(url, kPostTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    // An empty or absent token sends no credentials. A token goes out in two headers, the bearer
    // Authorization header and the app-session header.
    if (sessionToken && !sessionToken->isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + sessionToken->toUtf8());
        request.setRawHeader("X-Corvane-App-Session", sessionToken->toUtf8());
    }
    const QByteArray bytes = QJsonDocument(QJsonObject::fromVariantMap(body)).toJson(QJsonDocument::Compact);
    const Network::Answer answer
        = co_await Network::finish(Network::shared().post(request, bytes), Network::kSmallAnswerLimit);
    // A transfer failure or an answer that is not HTTP throws unavailable, and any success status
    // returns the body. Other statuses throw the server's non-empty message as custom, or else
    // unavailable.
    if (answer.kind == Network::Answer::Kind::transferFailed)
        throw SubscriptionError::unavailable();
    if (!answer.isHttp())
        throw SubscriptionError::unavailable();
    if (answer.isSuccess())
        co_return answer.body;
    const std::optional<QString> message = errorMessage(answer.body);
    if (message && !message->isEmpty())
        throw SubscriptionError::custom(*message);
    throw SubscriptionError::unavailable();
}

std::optional<QString> SubscriptionService::errorMessage(const QByteArray &data)
{
    return Network::serverMessage(data);
}
