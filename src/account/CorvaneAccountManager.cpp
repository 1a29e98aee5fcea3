#include "account/CorvaneAccountManager.h"

#include "account/CasResponse.h"
#include "account/CorvaneJSON.h"
#include "account/CorvaneRedaction.h"
#include "account/OAuthDriver.h"
#include "account/SignInWithAppleDriver.h"
#include "account/internal/AuthClient.h"
#include "account/internal/DPoPSigner.h"
#include "foundation/Tasks.h"
#include "platform/AppActivation.h"
#include "platform/Clock.h"
#include "platform/KeyringChanges.h"
#include "platform/SecretStore.h"
#include "platform/SystemLog.h"

#include <QGuiApplication>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace {

const QString kExchangePath = QStringLiteral("/api/app-sessions/exchange");

// Any failure as the CorvaneError a caller sees.
CorvaneError asCorvaneError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CorvaneError &e) {
        return e;
    } catch (const std::exception &e) {
        return CorvaneError::authorizationFailed(QString::fromUtf8(e.what()));
    } catch (...) {
        return CorvaneError::authorizationFailed(QStringLiteral("unknown error"));
    }
}

bool isDefinitive(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CorvaneError &e) {
        return CorvaneAccountManager::isDefinitiveAuthFailure(e);
    } catch (...) {
        return false;
    }
}

QCoro::Task<std::optional<StoredSession>> noStoredSession() { co_return std::nullopt; }

} // namespace

CorvaneAccountManager::CorvaneAccountManager(const CorvaneConfig &config, QObject *parent)
    : CorvaneAccountManager(config, AppleAuthorizationController::Factory(), parent)
{
}

CorvaneAccountManager::CorvaneAccountManager(const CorvaneConfig &config,
                                             AppleAuthorizationController::Factory appleControllers, QObject *parent)
    : CorvaneAccountManager(config, Keyring{nullptr, &KeyringChanges::shared()}, std::move(appleControllers), parent)
{
}

CorvaneAccountManager::CorvaneAccountManager(const CorvaneConfig &config, const Keyring &keyring,
                                             AppleAuthorizationController::Factory appleControllers, QObject *parent)
    : QObject(parent)
    , m_config(config.installID() ? config : config.withAutoInstallID())
    , m_keyring(keyring)
    , m_rereadWait(keyring.firstRetry)
    , m_storage(m_config.appSlug(), m_config.keychainAccessGroup(), keyring.store)
    , m_keyringJobs(std::make_unique<SessionKeyring>(m_config.appSlug(), m_config.keychainAccessGroup(), keyring.store))
    , m_logger(m_config.logger())
    , m_appleControllers(std::move(appleControllers))
{
    try {
        m_dpopSigner = std::make_shared<DPoPSigner>();
    } catch (const std::exception &) {
        // Without a device key the manager works without proofs.
    }
    m_authClient = std::make_unique<AuthClient>(m_config, m_dpopSigner);
    m_oauthDriver = new OAuthDriver(m_config, OAuthDriver::defaultBrowserTimeoutMs, this);

    QPointer<CorvaneAccountManager> self(this);
    m_authClient->setOnDeprecationNotice([self](const QList<CorvaneDeprecationNotice> &notices) {
        if (self)
            self->handleDeprecationNotices(notices);
    });
    m_authClient->setCurrentSessionProvider([self]() -> QCoro::Task<std::optional<StoredSession>> {
        if (!self)
            return noStoredSession();
        return self->storedSession();
    });
    if (m_keyring.changes) {
        connect(m_keyring.changes, &KeyringChanges::changed, this, &CorvaneAccountManager::onKeyringChanged);
        connect(m_keyring.changes, &KeyringChanges::windowUp, this, &CorvaneAccountManager::onKeyringWindowUp);
    }
    m_rereadTimer = new QTimer(this);
    m_rereadTimer->setSingleShot(true);
    connect(m_rereadTimer, &QTimer::timeout, this, &CorvaneAccountManager::onRereadDue);
    m_authClient->setOnRefreshFailed([self](const QString &refreshToken, const CorvaneError &error) {
        if (self)
            self->onRefreshFailed(refreshToken, error);
    });
    m_authClient->setOnSessionRefreshed([self](const QString &spent, const CasResponse &answer) {
        if (self)
            self->onSessionRefreshed(spent, answer);
    });
}

CorvaneAccountManager::~CorvaneAccountManager() = default;

// ---- state and observers ---------------------------------------------------------------------------

void CorvaneAccountManager::setSessionUnreadable(bool unreadable, int status)
{
    if (!unreadable)
        status = 0;
    if (m_sessionUnreadable == unreadable && m_sessionUnreadableStatus == status)
        return;
    m_sessionUnreadable = unreadable;
    m_sessionUnreadableStatus = status;
    Q_EMIT sessionUnreadableChanged();
}

SecretStore &CorvaneAccountManager::keyringStore() const
{
    return m_keyring.store ? *m_keyring.store : SecretStore::shared();
}

void CorvaneAccountManager::scheduleReread()
{
    m_rereadTimer->start(m_rereadWait);
    m_rereadWait = std::min(m_rereadWait * 2, std::max(m_keyring.longestRetry, m_keyring.firstRetry));
}

void CorvaneAccountManager::onKeyringWindowUp()
{
    // A read the keyring did not answer as it was about to ask the person (KeePassXC's access
    // request, as its database opens) waits on the person's answer, as a locked keyring's does:
    // the sentence says so, and the answer (unlocked, declined) reads it again.
    if (m_sessionUnreadable && m_sessionUnreadableStatus == SecretStatus::notAvailable)
        setSessionUnreadable(true, SecretStatus::interactionNotAllowed);
}

void CorvaneAccountManager::onRereadDue()
{
    // The keyring answered meanwhile (a change read it), or the user signed in.
    if (!m_sessionUnreadable || m_sessionUnreadableStatus != SecretStatus::notAvailable
        || m_state.kind() == State::Kind::signedIn)
        return;
    // A sign-in under way may still fail: the read waits for it.
    if (m_state.kind() == State::Kind::signingIn || m_rereading) {
        scheduleReread();
        return;
    }
    Tasks::start(this, readSessionAgain(), QStringLiteral("session read again after the keyring did not answer"));
}

void CorvaneAccountManager::signInWith(const StoredSession &session)
{
    m_sessionInForce = session;
    transition(State::signedIn(session.account()));
}

std::optional<StoredSession> CorvaneAccountManager::sessionInForce() const
{
    if (m_state.kind() != State::Kind::signedIn)
        return std::nullopt;
    return m_sessionInForce;
}

void CorvaneAccountManager::transition(const State &state)
{
    if (state.kind() == State::Kind::signedOut)
        m_sessionInForce.reset();
    if (state.kind() == State::Kind::signedIn) {
        m_sessionEndedByService = false;
        setSessionUnreadable(false);
        m_rereadTimer->stop();
        m_rereadWait = m_keyring.firstRetry;
    }
    if (m_state != state) {
        m_state = state;
        Q_EMIT stateChanged();
    }
    QList<StateHandler> handlers;
    {
        QMutexLocker locker(&m_lock);
        handlers = m_stateChangeHandlers.values();
    }
    for (const StateHandler &handler : std::as_const(handlers))
        handler(state);
}

void CorvaneAccountManager::setOffline(bool offline)
{
    if (m_isOffline == offline)
        return;
    m_isOffline = offline;
    Q_EMIT isOfflineChanged();
}

void CorvaneAccountManager::setLastAppleSignInIsNewUser(std::optional<bool> value)
{
    if (m_lastAppleSignInIsNewUser == value)
        return;
    m_lastAppleSignInIsNewUser = value;
    Q_EMIT lastAppleSignInIsNewUserChanged();
}

std::shared_ptr<CorvaneAccountManager::StateSubscription> CorvaneAccountManager::onStateChange(StateHandler handler)
{
    const QUuid id = QUuid::createUuid();
    {
        QMutexLocker locker(&m_lock);
        m_stateChangeHandlers.insert(id, handler);
    }
    handler(m_state);
    QPointer<CorvaneAccountManager> self(this);
    return std::make_shared<StateSubscription>([self, id] {
        if (!self)
            return;
        QMutexLocker locker(&self->m_lock);
        self->m_stateChangeHandlers.remove(id);
    });
}

void CorvaneAccountManager::handleDeprecationNotices(const QList<CorvaneDeprecationNotice> &notices)
{
    // One queued block per notice, in order; the context object drops them with the manager.
    for (const CorvaneDeprecationNotice &notice : notices) {
        QMetaObject::invokeMethod(
            this,
            [this, notice] {
                if (m_lastDeprecationNotice != notice) {
                    m_lastDeprecationNotice = notice;
                    Q_EMIT lastDeprecationNoticeChanged();
                }
                if (notice.kind() == CorvaneDeprecationNotice::Kind::client) {
                    const LibVersionPolicy policy(notice.minVersion(), notice.currentVersion(), std::nullopt,
                                                  notice.reason(), std::nullopt);
                    if (m_libVersionPolicy != policy) {
                        m_libVersionPolicy = policy;
                        Q_EMIT libVersionPolicyChanged();
                    }
                }
            },
            Qt::QueuedConnection);
    }
}

bool CorvaneAccountManager::isDefinitiveAuthFailure(const CorvaneError &error)
{
    if (error.kind() == CorvaneError::Kind::sessionExpired)
        return true;
    return error.kind() == CorvaneError::Kind::serverError && error.code() == QStringLiteral("invalid_grant");
}

std::optional<QString> CorvaneAccountManager::generateDPoPProof(const QUrl &htu, const QString &htm,
                                                                const std::optional<QString> &accessToken) const
{
    if (!m_dpopSigner || m_dpopSigner->jktThumbprint().isEmpty())
        return std::nullopt;
    return m_dpopSigner->generateProof(htu, htm, accessToken);
}

void CorvaneAccountManager::diagnosticLog(const QString &message)
{
    SystemLog::write(SystemLog::Type::Error, diagnosticLogCategory, message);
}

// ---- browser sign-in -------------------------------------------------------------------------------

QCoro::Task<CorvaneAccount> CorvaneAccountManager::signIn(QObject *window, std::optional<ProviderHint> provider,
                                                          std::optional<QString> installID)
{
    if (m_config.preferredScheme() == AuthScheme::systemBrowser)
        co_return co_await signInViaSystemBrowser(provider, installID);
    offerKeyringUnlock();
    transition(State::signingIn(true));
    co_return co_await exchange(m_oauthDriver->authorize(window, provider), installID);
}

QCoro::Task<CorvaneAccount> CorvaneAccountManager::signInViaSystemBrowser(std::optional<ProviderHint> provider,
                                                                          std::optional<QString> installID)
{
    offerKeyringUnlock();
    transition(State::signingIn(true));
    co_return co_await exchange(m_oauthDriver->authorizeViaSystemBrowser(provider), installID);
}

void CorvaneAccountManager::offerKeyringUnlock()
{
    // The user acts: a keyring they declined to unlock may be asked again, and one never set up
    // may be made, with its window up now, so it is answered while the user is in the browser
    // and the session can be written when the sign-in comes back.
    // Its windows belong to the program's window in front, so the provider can put them over it
    // (an X11 id; elsewhere the provider places them on its own).
    QWindow *window = QGuiApplication::platformName() == u"xcb" ? frontWindow(nullptr) : nullptr;
    keyringStore().setPromptParent(window ? QString::number(window->winId()) : QString());
    keyringStore().offerUnlock(m_storage.service(), KeychainStorage::Keys::session);
}

QCoro::Task<void> CorvaneAccountManager::keyringOfferSettled()
{
    using namespace std::chrono_literals;
    QPointer<CorvaneAccountManager> self(this);
    // Its end is announced after the store stops preparing, on this thread: looked at before
    // each wait, it cannot be missed. A window a person answers takes their time; a keyring that
    // shows none and does not answer is given the bound any keyring call has.
    while (self && m_keyring.changes && keyringStore().preparing()) {
        if (keyringStore().awaitingPerson()) {
            setSignInWaitsOnKeyringWindow(true);
            (void)co_await qCoro(m_keyring.changes, &KeyringChanges::offerSettled, 500ms);
            continue;
        }
        setSignInWaitsOnKeyringWindow(false);
        const auto settled = co_await qCoro(m_keyring.changes, &KeyringChanges::offerSettled, m_keyring.offerBound);
        if (!settled && self && keyringStore().preparing() && !keyringStore().awaitingPerson()) {
            diagnosticLog(QStringLiteral("the keyring did not answer what the sign-in asked of it in time"));
            co_return;
        }
    }
    if (self)
        setSignInWaitsOnKeyringWindow(false);
}

void CorvaneAccountManager::setSignInWaitsOnKeyringWindow(bool waits)
{
    if (waits == m_signInWaitsOnKeyringWindow)
        return;
    m_signInWaitsOnKeyringWindow = waits;
    Q_EMIT signInWaitsOnKeyringWindowChanged();
}

void CorvaneAccountManager::onKeyringChanged()
{
    if (m_state.kind() == State::Kind::signingIn || m_rereading)
        return;
    // A session held in memory for want of a keyring is kept by one now (made, or started since).
    if (m_state.kind() == State::Kind::signedIn) {
        if (m_sessionInMemoryOnly && !keyringStore().keptInMemory()) {
            m_sessionInMemoryOnly = false;
            diagnosticLog(QStringLiteral("the keyring keeps the session now"));
            Q_EMIT sessionLastsForThisRunOnlyChanged();
        }
        return;
    }
    // Signed out: a session that could not be read, or one that a keyring started since holds,
    // is read (again), and goes on by itself.
    Tasks::start(this, readSessionAgain(), QStringLiteral("session read after a keyring change"));
}

QCoro::Task<void> CorvaneAccountManager::readSessionAgain()
{
    QPointer<CorvaneAccountManager> self(this);
    m_rereading = true;
    std::optional<CorvaneAccount> account;
    try {
        account = co_await restore(true);
    } catch (...) {
        account.reset();
    }
    if (!self)
        co_return;
    m_rereading = false;
    if (account)
        Q_EMIT sessionReadAfterKeyringChange();
}

QCoro::Task<CorvaneAccount> CorvaneAccountManager::exchange(QCoro::Task<OAuthAuthorizationResult> authorization,
                                                            std::optional<QString> installID)
{
    QPointer<CorvaneAccountManager> self(this);
    std::exception_ptr failure;
    try {
        const OAuthAuthorizationResult result = co_await std::move(authorization);
        if (!self)
            throw CorvaneError::authorizationCancelled();
        const AuthClient::ExchangeBody body{
            m_config.appSlug(),       result.authorizationCode,
            result.codeVerifier,      m_config.redirectURI().toString(QUrl::FullyEncoded),
            m_config.clientVersion(), installID ? installID : m_config.installID()};
        const QByteArray bytes = CorvaneJSON::encoder().write(body.toJson());
        std::optional<CorvaneError> upgrade;
        const Network::Answer answer = co_await m_authClient->performWithAuthRecovery(kExchangePath, "POST", bytes,
                                                                                      std::nullopt, false, &upgrade);
        if (!self)
            throw CorvaneError::networkUnavailable();
        m_authClient->mapStatusError(answer, kExchangePath);
        std::optional<CasResponse> decoded;
        try {
            decoded = CorvaneJSON::decoder().decode<CasResponse>(answer.body);
        } catch (const CorvaneCodingError &) {
            if (m_logger) {
                m_logger(CorvaneLogLevel::error, QStringLiteral("request_decode_failed"),
                         CorvaneRedaction::decodeFailure(kExchangePath, QStringLiteral("CasResponse")));
            }
            throw CorvaneError::malformedResponse(QStringLiteral("CasResponse"));
        }
        // The keyring may be showing the window asked for when the sign-in began (an unlock, a
        // new keyring): the session is written once the person has answered it, not refused
        // while they read it.
        co_await keyringOfferSettled();
        if (!self)
            throw CorvaneError::authorizationCancelled();
        const CorvaneAccount account = co_await complete(*decoded);
        if (!self)
            throw CorvaneError::authorizationCancelled();
        // The service asked for a newer client in a successful answer: its session is kept
        // (the code is spent either way), then the sign-in reports the upgrade.
        if (upgrade)
            throw *upgrade;
        co_return account;
    } catch (...) {
        failure = std::current_exception();
    }
    const CorvaneError error = asCorvaneError(failure);
    if (self)
        transition(State::failed(error));
    throw error;
}

QCoro::Task<CorvaneAccount> CorvaneAccountManager::complete(const CasResponse &exchange)
{
    QPointer<CorvaneAccountManager> self(this);
    const StoredSession session(exchange.cas(), exchange.refreshToken(), exchange.expiresAt(),
                                CorvaneAccount(exchange.corvaneAccountId(), exchange.email(), std::nullopt),
                                exchange.appSlug(), Clock::shared().now());
    co_await storeSession(session);
    if (self)
        signInWith(session);
    co_return session.account();
}

bool CorvaneAccountManager::resume(const QString &url) { return m_oauthDriver->resume(url); }

bool CorvaneAccountManager::resume(const QUrl &url) { return m_oauthDriver->resume(url); }

bool CorvaneAccountManager::cancelSignIn() { return m_oauthDriver->cancelInFlight(); }

QWindow *CorvaneAccountManager::frontWindow(QWindow *preferred)
{
    if (preferred)
        return preferred;
    if (QWindow *focused = QGuiApplication::focusWindow())
        return focused;
    const QList<QWindow *> windows = QGuiApplication::topLevelWindows();
    for (QWindow *candidate : windows) {
        if (candidate->isVisible())
            return candidate;
    }
    return nullptr;
}

void CorvaneAccountManager::activateForAuthReturn(QWindow *bringing)
{
    // A keyring window the program asked for waits on the user (a new keyring, an unlock): raised
    // over it, the program's own window would hide what the user has to answer.
    if (SecretStore::shared().awaitingPerson())
        return;
    AppActivation::shared().activateIgnoringOtherApps();
    QWindow *window = frontWindow(bringing);
    if (!window)
        return;
    window->requestActivate();
    window->raise();
}

// ---- restore, recovery, sign-out -------------------------------------------------------------------

QCoro::Task<std::optional<CorvaneAccount>> CorvaneAccountManager::restore(bool forceRefresh)
{
    Q_UNUSED(forceRefresh); // an unexpired session is used as it is either way
    QPointer<CorvaneAccountManager> self(this);
    const CorvaneStorageRead<StoredSession> read = co_await readStoredSession();
    if (!self)
        co_return std::nullopt;
    // A stored session that does not decode (cut short, damaged) is there but cannot be used: the
    // user is told so rather than shown a first sign-in.
    if (read.isUndecodable()) {
        setSessionUnreadable(true, SecretStatus::decode);
        co_return std::nullopt;
    }
    setSessionUnreadable(read.isUnreadable(), read.status);
    if (read.isUnreadable()) {
        // The session may well be there (a locked store): never treated as gone. It is read
        // again when the keyring changes, and, when the keyring did not answer (it hangs), after
        // a while too: a keyring that answers again announces nothing.
        setOffline(true);
        if (read.status == SecretStatus::notAvailable)
            scheduleReread();
        co_return std::nullopt;
    }
    m_rereadTimer->stop();
    m_rereadWait = m_keyring.firstRetry;
    if (!read.isFound())
        co_return std::nullopt;
    const StoredSession stored = *read.value;
    if (!stored.isExpired()) {
        signInWith(stored);
        co_return stored.account();
    }
    if (!stored.refreshToken()) {
        co_await deleteStoredSession();
        co_return std::nullopt;
    }

    std::exception_ptr failure;
    std::optional<CorvaneAccount> account;
    try {
        const CasResponse answer = co_await m_authClient->refreshSerialized(*stored.refreshToken());
        if (!self)
            co_return std::nullopt;
        account = co_await completeRefresh(*stored.refreshToken(), answer);
        if (!account || !self)
            co_return std::nullopt;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (!failure) {
        setOffline(false);
        co_return account;
    }
    if (isDefinitive(failure)) {
        co_await deleteStoredSession();
        if (self)
            m_sessionEndedByService = true;
        co_return std::nullopt;
    }
    signInWith(stored);
    setOffline(true);
    co_return stored.account();
}

QCoro::Task<CorvaneAccountManager::LaunchVerification> CorvaneAccountManager::reverifyOnLaunch()
{
    std::optional<CorvaneAccount> account;
    try {
        account = co_await restore(true);
    } catch (...) {
        account.reset();
    }
    co_return LaunchVerification{account.has_value(), account};
}

QCoro::Task<bool> CorvaneAccountManager::recoverRejectedSession()
{
    QPointer<CorvaneAccountManager> self(this);
    const CorvaneStorageRead<StoredSession> read = co_await readStoredSession();
    if (!self)
        co_return false;
    if (read.isUnreadable()) {
        setOffline(true);
        co_return true;
    }
    if (!read.isFound() || !read.value->refreshToken()) {
        co_await deleteStoredSession();
        if (self)
            endSessionRefused();
        co_return false;
    }
    const QString refreshToken = *read.value->refreshToken();

    std::exception_ptr failure;
    try {
        const CasResponse answer = co_await m_authClient->refreshSerialized(refreshToken);
        if (!self)
            co_return false;
        if (!co_await completeRefresh(refreshToken, answer))
            co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (!failure) {
        setOffline(false);
        co_return true;
    }
    if (isDefinitive(failure)) {
        co_await deleteStoredSession();
        if (self)
            endSessionRefused();
        co_return false;
    }
    setOffline(true);
    co_return true;
}

void CorvaneAccountManager::onRefreshFailed(const QString &refreshToken, const CorvaneError &error)
{
    // A refresh refused for good ends the session in force as soon as it is known, whoever made it
    // (a request's own refresh swallows the failure and goes on with the old token). Only the
    // session that holds that refresh token: a newer one stays.
    if (!isDefinitiveAuthFailure(error) || m_state.kind() != State::Kind::signedIn)
        return;
    Tasks::start(this, endRefusedSession(refreshToken), QStringLiteral("session refused by the service ended"));
}

void CorvaneAccountManager::endSessionRefused()
{
    const bool wasSignedIn = m_state.kind() == State::Kind::signedIn;
    if (wasSignedIn)
        m_sessionEndedByService = true;
    transition(State::signedOut());
    if (wasSignedIn)
        Q_EMIT signedOutByService();
}

QCoro::Task<void> CorvaneAccountManager::signOut()
{
    QPointer<CorvaneAccountManager> self(this);
    // Nobody is handed the token once the user has asked to sign out, nor a refresh of it
    // (keepRefreshedSession replaces only the session in force, completeRefresh yields).
    m_sessionInForce.reset();
    ++m_signOutsBegun;
    ++m_signOutsUnderWay;
    const auto ended = qScopeGuard([self] {
        if (self)
            --self->m_signOutsUnderWay;
    });
    const CorvaneStorageRead<StoredSession> read = co_await readStoredSession();
    if (!self)
        co_return;
    if (read.isFound()) {
        try {
            co_await m_authClient->revokeSession(read.value->cas());
        } catch (...) {
            // The local sign-out goes on whatever the service said.
        }
        if (!self)
            co_return;
    }
    // A session that could not be read is left in place: the store may hold it still.
    if (!read.isUnreadable()) {
        co_await deleteStoredSession();
        if (!self)
            co_return;
    }
    transition(State::signedOut());
}

// ---- Sign in with Apple, app-data token ------------------------------------------------------------

QCoro::Task<CorvaneAccount> CorvaneAccountManager::signInWithApple(QObject *anchor, std::optional<QString> installID)
{
    QPointer<CorvaneAccountManager> self(this);
    transition(State::signingIn(true));
    setLastAppleSignInIsNewUser(std::nullopt);

    std::exception_ptr failure;
    std::optional<StoredSession> session;
    std::optional<bool> isNewUser;
    try {
        SignInWithAppleDriver driver(m_config, m_appleControllers);
        const SignInWithAppleDriver::AppleAuthorization authorization = co_await driver.authorize(anchor);
        if (!self)
            throw CorvaneError::authorizationCancelled();
        const AuthClient::AppleAuthcodeResponse answer = co_await m_authClient->exchangeAppleAuthCode(
            authorization.authorizationCode, authorization.identityToken, installID);
        if (!self)
            throw CorvaneError::networkUnavailable();
        if (!answer.cas || !answer.corvaneAccountId || !answer.email || !answer.expiresAt)
            throw CorvaneError::authorizationFailed(QStringLiteral("apple_authcode_unavailable"));
        session.emplace(*answer.cas, answer.refreshToken, *answer.expiresAt,
                        CorvaneAccount(CorvaneAccountID(*answer.corvaneAccountId), *answer.email, std::nullopt),
                        m_config.appSlug(), Clock::shared().now());
        co_await storeSession(*session);
        if (!self)
            throw CorvaneError::authorizationCancelled();
        isNewUser = answer.isNewUser;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const CorvaneError error = asCorvaneError(failure);
        if (self)
            transition(State::failed(error));
        throw error;
    }
    setOffline(false);
    setLastAppleSignInIsNewUser(isNewUser);
    signInWith(*session);
    co_return session->account();
}

QCoro::Task<QString> CorvaneAccountManager::getAppDataToken()
{
    QPointer<CorvaneAccountManager> self(this);
    const std::optional<StoredSession> stored = co_await storedSession();
    if (!stored)
        throw CorvaneError::notSignedIn();
    if (!self)
        throw CorvaneError::networkUnavailable();
    co_return co_await m_authClient->getAppDataToken(stored->cas());
}
