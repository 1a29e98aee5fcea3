#pragma once

#include "account/AppleAuthorizationController.h"
#include "account/CorvaneAccount.h"
#include "account/CorvaneAccountState.h"
#include "account/CorvaneConfig.h"
#include "account/CorvaneDeprecationNotice.h"
#include "account/CorvaneError.h"
#include "account/KeychainStorage.h"
#include "account/LibVersionPolicy.h"
#include "account/ProviderHint.h"
#include "account/SessionKeyring.h"
#include "account/StoredSession.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AuthClient;
class CasResponse;
class DPoPSigner;
class KeyringChanges;
class OAuthDriver;
class QTimer;
class QWindow;
class SecretStore;
struct OAuthAuthorizationResult;

// The account package's entry point: the account state with its subscribers, browser sign-in and
// code exchange, session restore, recovery and sign-out, Sign in with Apple and the app-data
// token. Owns the session storage, the DPoP signer, the identity client and the OAuth driver.
//
// Lives on the main thread: every transition and every write of an observable property happens
// there. The subscriber table is guarded by a mutex; handlers are called outside it.
class CorvaneAccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(CorvaneAccountState state READ state NOTIFY stateChanged)
    Q_PROPERTY(std::optional<LibVersionPolicy> libVersionPolicy READ libVersionPolicy NOTIFY libVersionPolicyChanged)
    Q_PROPERTY(std::optional<CorvaneDeprecationNotice> lastDeprecationNotice READ lastDeprecationNotice NOTIFY
                   lastDeprecationNoticeChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    Q_PROPERTY(std::optional<bool> lastAppleSignInIsNewUser READ lastAppleSignInIsNewUser NOTIFY
                   lastAppleSignInIsNewUserChanged)

public:
    using State = CorvaneAccountState;
    using StateHandler = std::function<void(const State &state)>;

    // Keeps a handler registered; cancels on release() or when its last owner lets go.
    class StateSubscription
    {
    public:
        explicit StateSubscription(std::function<void()> cancel)
            : m_cancel(std::move(cancel))
        {
        }
        ~StateSubscription() { release(); }
        StateSubscription(const StateSubscription &) = delete;
        StateSubscription &operator=(const StateSubscription &) = delete;
        void release()
        {
            if (m_cancel)
                m_cancel();
        }

    private:
        std::function<void()> m_cancel;
    };

    struct LaunchVerification
    {
        bool isSignedIn = false;
        std::optional<CorvaneAccount> account;
    };

    // The keyring the manager uses: the store of its items, the notices of the keyring's changes
    // and of the end of what a sign-in asked of it, and how soon a read the keyring did not answer
    // is tried again (the wait doubles after each try, up to `longestRetry`).
    struct Keyring
    {
        SecretStore *store = nullptr; // nullptr: whichever store is shared at each use
        KeyringChanges *changes = nullptr;
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{16000};
        // How long a sign-in waits on what it asked of the keyring while no window of the
        // keyring's is up (a keyring that hangs); a window a person answers is waited on for as
        // long as they take.
        std::chrono::milliseconds offerBound{2000};
    };

    // Over the program's keyring (the shared store and its notices).
    explicit CorvaneAccountManager(const CorvaneConfig &config, QObject *parent = nullptr);
    // `appleControllers` makes the controller of each native Sign in with Apple request (the
    // system's when empty).
    CorvaneAccountManager(const CorvaneConfig &config, AppleAuthorizationController::Factory appleControllers,
                          QObject *parent = nullptr);
    // Over the given keyring, which outlives the manager.
    CorvaneAccountManager(const CorvaneConfig &config, const Keyring &keyring,
                          AppleAuthorizationController::Factory appleControllers = {}, QObject *parent = nullptr);
    ~CorvaneAccountManager() override;

    const State &state() const { return m_state; }
    const std::optional<LibVersionPolicy> &libVersionPolicy() const { return m_libVersionPolicy; }
    const std::optional<CorvaneDeprecationNotice> &lastDeprecationNotice() const { return m_lastDeprecationNotice; }
    bool isOffline() const { return m_isOffline; }
    const std::optional<bool> &lastAppleSignInIsNewUser() const { return m_lastAppleSignInIsNewUser; }
    const CorvaneConfig &config() const { return m_config; }

    // Registers the handler, calls it at once with the current state, and returns its token.
    std::shared_ptr<StateSubscription> onStateChange(StateHandler handler);

    // Both are absent without a signer, or when the signer could not make even a key in memory;
    // the first call finds or makes the device key. The signer's errors pass through.
    std::optional<QString> generateDPoPProof(const QUrl &htu, const QString &htm,
                                             const std::optional<QString> &accessToken) const;

    // --- browser sign-in ---
    QCoro::Task<CorvaneAccount> signIn(QObject *window, std::optional<ProviderHint> provider,
                                       std::optional<QString> installID);
    QCoro::Task<CorvaneAccount> signInViaSystemBrowser(std::optional<ProviderHint> provider,
                                                       std::optional<QString> installID);
    // The callback URL from the application's URL scheme; the scheme is compared on the raw text.
    bool resume(const QString &url);
    bool resume(const QUrl &url);
    bool cancelSignIn();
    // Brings the application and a window (the given one, else the focused or first visible
    // one) to the front when the browser hands control back.
    static void activateForAuthReturn(QWindow *bringing);
    // `preferred`, else the focused window, else the first visible one; nullptr without any.
    static QWindow *frontWindow(QWindow *preferred);

    // --- restore, recovery, sign-out ---
    QCoro::Task<std::optional<CorvaneAccount>> restore(bool forceRefresh);
    QCoro::Task<LaunchVerification> reverifyOnLaunch();
    QCoro::Task<bool> recoverRejectedSession();
    QCoro::Task<void> signOut();

    // --- Sign in with Apple, app-data token ---
    QCoro::Task<CorvaneAccount> signInWithApple(QObject *anchor, std::optional<QString> installID);
    QCoro::Task<QString> getAppDataToken();

    static bool isDefinitiveAuthFailure(const CorvaneError &error);

    // The session in force was kept in memory only (no keyring runs on this desktop, or none was
    // set up when the user signed in): the sign-in lasts until the program quits. Set before the
    // signed-in state that follows it.
    bool sessionLastsForThisRunOnly() const { return m_sessionInMemoryOnly; }
    // The launch could not read the stored session (the keyring is locked, access to it was
    // declined, or it did not answer; or what it holds does not decode, status decode): it is read
    // again when the keyring announces a change, and one the keyring did not answer also after a
    // while, until it answers or the user signs in.
    bool sessionUnreadable() const { return m_sessionUnreadable; }
    // Why, while sessionUnreadable(): the store's status (SecretStatus).
    int sessionUnreadableStatus() const { return m_sessionUnreadableStatus; }
    // The identity service ended the session this device held (a refresh it refused for good, at
    // launch or while running), and nobody has signed in since.
    bool sessionEndedByService() const { return m_sessionEndedByService; }
    // The sign-in is through at the service and waits for the person to answer the keyring's
    // window it asked for (a new keyring, an unlock) before the session is written.
    bool signInWaitsOnKeyringWindow() const { return m_signInWaitsOnKeyringWindow; }
    // The session in force while signed in, as this manager last read or wrote it: answered from
    // memory, never from the keyring, which may take its whole bound to answer. This process is
    // the only writer of that item, so memory follows the keyring: set with each sign-in and
    // launch read, replaced by each refresh written, gone at a sign-out's start and at each
    // delete. Nothing while not signed in. Main thread.
    std::optional<StoredSession> sessionInForce() const;

    // Seams for tests.
    OAuthDriver &oauthDriver() { return *m_oauthDriver; }
    CorvaneAccountDataStorage &storage() { return m_storage; }

    // The journal category of the manager's own log lines.
    inline static const QString diagnosticLogCategory = QStringLiteral("session");

Q_SIGNALS:
    void stateChanged();
    void libVersionPolicyChanged();
    void lastDeprecationNoticeChanged();
    void isOfflineChanged();
    void lastAppleSignInIsNewUserChanged();
    // The identity service refused the session for good while it was in force (not at the launch
    // restore, which the launch itself follows): the user was signed out without asking.
    void signedOutByService();
    // sessionLastsForThisRunOnly() changed (a keyring keeps the session now).
    void sessionLastsForThisRunOnlyChanged();
    // sessionUnreadable() or its status changed.
    void sessionUnreadableChanged();
    // The stored session, unreadable at launch, was read after the keyring changed: signed in.
    void sessionReadAfterKeyringChange();
    void signInWaitsOnKeyringWindowChanged();

private:
    void transition(const State &state);
    // Signed in with `session`, now the session in force.
    void signInWith(const StoredSession &session);
    // `status`: the failed read's, when unreadable.
    void setSessionUnreadable(bool unreadable, int status = 0);
    SecretStore &keyringStore() const;
    // A read the keyring did not answer is tried again after the current wait, which then doubles.
    void scheduleReread();
    void onRereadDue();
    // The keyring asks the person now: a read it did not answer waits on them.
    void onKeyringWindowUp();
    // The sign-in waits here until what it asked of the keyring when it began has ended, or the
    // keyring has not answered within the bound with no window up.
    QCoro::Task<void> keyringOfferSettled();
    void setSignInWaitsOnKeyringWindow(bool waits);
    // The stored session as the keyring's thread reads it, after every write given before: the
    // keyring may take its whole bound to answer, and the main thread goes on meanwhile.
    QCoro::Task<CorvaneStorageRead<StoredSession>> readStoredSession();
    // Lets a keyring the user declined to unlock be asked again, with its prompt up at once.
    void offerKeyringUnlock();
    void onKeyringChanged();
    QCoro::Task<void> readSessionAgain();
    void setOffline(bool offline);
    void setLastAppleSignInIsNewUser(std::optional<bool> value);
    void handleDeprecationNotices(const QList<CorvaneDeprecationNotice> &notices);
    void onSessionRefreshed(const QString &spentRefreshToken, const CasResponse &answer);
    QCoro::Task<CorvaneAccount> exchange(QCoro::Task<OAuthAuthorizationResult> authorization,
                                         std::optional<QString> installID);
    // Writes the session of a code exchange's answer, then signs in.
    QCoro::Task<CorvaneAccount> complete(const CasResponse &exchange);
    // complete(exchange:) for a refresh answer: only while the stored session still holds the
    // spent token or is the one written from this answer (looked at and written in one keyring
    // job, so a sign-out given meanwhile is not undone), and no sign-out was given since the write
    // was; nothing otherwise.
    QCoro::Task<std::optional<CorvaneAccount>> completeRefresh(const QString &spentRefreshToken,
                                                               const CasResponse &answer);
    QCoro::Task<std::optional<StoredSession>> storedSession();
    // How a session write went: kept by the keyring, or held in memory (and why).
    enum class Kept { lasting, memoryOnly, heldWithoutKeyring, heldUntilWritable };
    struct Written
    {
        Kept kept = Kept::lasting;
        int status = 0; // the keyring's status, when held
    };
    // The write itself, on the keyring's thread: see storeSession().
    static Written writeSession(KeychainStorage &storage, const StoredSession &session, bool refreshed);
    // What a write's outcome means for the run (the session kept for this run only), and its log.
    void applyWritten(const Written &written);
    // Writes the session; one that only memory could take is accepted (see
    // sessionLastsForThisRunOnly()). A refreshed one the keyring does not take now (locked, silent)
    // is held in memory and written when it takes writes again. Other store and encoding errors
    // are thrown unchanged.
    QCoro::Task<void> storeSession(const StoredSession &session, bool refreshed = false);
    // A refresh made on the way of a request: its answer replaces the stored session that held
    // the spent token, and the session in force while that is the one. The token is a copy: the
    // coroutine outlives its caller's.
    QCoro::Task<void> keepRefreshedSession(QString spentRefreshToken, const CasResponse &answer);
    // A refresh the service refused for good: the stored session that held that token is deleted.
    QCoro::Task<void> endRefusedSession(const QString &refreshToken);
    // Deletes the stored session, after every keyring job given before.
    QCoro::Task<void> deleteStoredSession();
    // Signed out after the service refused the session; tells signedOutByService() when one was
    // in force.
    void endSessionRefused();
    void onRefreshFailed(const QString &refreshToken, const CorvaneError &error);
    static void diagnosticLog(const QString &message);

    State m_state;
    std::optional<LibVersionPolicy> m_libVersionPolicy;
    std::optional<CorvaneDeprecationNotice> m_lastDeprecationNotice;
    bool m_isOffline = false;
    std::optional<bool> m_lastAppleSignInIsNewUser;
    bool m_sessionInMemoryOnly = false;
    bool m_sessionEndedByService = false;
    bool m_sessionUnreadable = false;
    int m_sessionUnreadableStatus = 0;
    bool m_rereading = false;
    bool m_signInWaitsOnKeyringWindow = false;
    // See sessionInForce(); its secrets are never logged.
    std::optional<StoredSession> m_sessionInForce;
    // Sign-outs begun, and those not yet through: a refresh answered across one is stale.
    quint64 m_signOutsBegun = 0;
    int m_signOutsUnderWay = 0;
    const CorvaneConfig m_config;
    const Keyring m_keyring;
    QTimer *m_rereadTimer = nullptr;
    std::chrono::milliseconds m_rereadWait;
    KeychainStorage m_storage;
    // Every keyring job of the manager, in order, away from the main thread.
    std::unique_ptr<SessionKeyring> m_keyringJobs;
    std::unique_ptr<AuthClient> m_authClient;
    OAuthDriver *m_oauthDriver = nullptr;
    std::shared_ptr<const DPoPSigner> m_dpopSigner;
    CorvaneLogger m_logger;
    const AppleAuthorizationController::Factory m_appleControllers;
    QHash<QUuid, StateHandler> m_stateChangeHandlers;
    mutable QMutex m_lock;
};
