#pragma once

#include "account/CorvaneAccountManager.h"
#include "account/ProviderHint.h"
#include "foundation/Log.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "session/SignInResult.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CorvaneAccountBridge;
class CorvaneAccountState;
class DeviceService;
class Preferences;

// The application's session service: mirrors the account manager's state into the few fields the
// user interface binds to, restores the stored session at launch, moves the note store with every
// sign-in and sign-out, and carries the account actions (sign-in, sign-out, reset) and the
// app-event mirror to the identity service. One per process, made by the application entry; it
// lives on the main thread, and its properties notify only on a real change.
class SubscriptionService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString corvaneAccountID READ corvaneAccountID NOTIFY corvaneAccountIDChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(bool didCompleteLaunchRestore READ didCompleteLaunchRestore NOTIFY didCompleteLaunchRestoreChanged)
    Q_PROPERTY(bool lastSignInWasNewUser READ lastSignInWasNewUser NOTIFY lastSignInWasNewUserChanged)
    Q_PROPERTY(bool launchIsSignedIn READ launchIsSignedIn NOTIFY launchIsSignedInChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY corvaneAccountIDChanged)
    Q_PROPERTY(QString accountDisplayName READ accountDisplayName NOTIFY accountDisplayNameChanged)

public:
    // With the notes it clears on a reset and whose engine it switches per account (none is owned),
    // and the identity address the app events go to: the configured one, or `identityUrl` (none
    // sends nothing). Deletes what an earlier account scheme left behind (secret-store items and a
    // preference).
    SubscriptionService(DeviceService *deviceService, SyncService *sync, PlumetStore *store, QObject *parent = nullptr);
    // Without notes.
    explicit SubscriptionService(DeviceService *deviceService, QObject *parent = nullptr);
    SubscriptionService(DeviceService *deviceService, SyncService *sync, PlumetStore *store, const QUrl &identityUrl,
                        QObject *parent = nullptr);
    ~SubscriptionService() override;

    const QString &corvaneAccountID() const { return m_corvaneAccountID; }
    const QString &accountEmail() const { return m_accountEmail; }
    bool isAuthenticating() const { return m_isAuthenticating; }
    bool didCompleteLaunchRestore() const { return m_didCompleteLaunchRestore; }
    bool lastSignInWasNewUser() const { return m_lastSignInWasNewUser; }
    bool launchIsSignedIn() const { return m_launchIsSignedIn; }
    // A "ca_" account is mirrored (case-sensitive).
    bool isAuthenticated() const;
    // The e-mail, else "Not signed in", else the identifier (shortened past 13 characters).
    QString accountDisplayName() const;

    SyncService *syncService() const { return m_syncService; }
    PlumetStore *plumetStore() const { return m_plumetStore; }

    // Follows the bridge's manager and starts the launch restore. Called once; returns at once.
    void attach(CorvaneAccountBridge *bridge);
    CorvaneAccountBridge *bridge() const;

    // --- account actions ------------------------------------------------------------------------
    // Never throws: every failure is a result.
    QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint> provider);
    // Signs out in a task of its own; the mirror follows the manager's signed-out state.
    void deactivate();
    // Signs out and deletes the account's stored items and the onboarding flag.
    QCoro::Task<void> resetAndClearLocalData();

    // --- analytics --------------------------------------------------------------------------------
    // The account context of every analytics event, built now (main thread).
    QVariantMap analyticsContext() const;
    // Posts one event to the identity service's app-event endpoint; returns at once and reports
    // nothing. Safe on any thread: it reads only the snapshot published at the last state change.
    void mirrorAppEvent(const QString &event, const QVariantMap &properties);

    // One JSON POST (30 s, cache bypassed): the body of a 2xx answer. Throws SubscriptionError for
    // an unusable address or body, a failed transfer or an error answer.
    static QCoro::Task<QByteArray> postJSON(QString urlString, QVariantMap body, std::optional<QString> sessionToken);
    // The server's message in an error answer: a string "error", else a string "message".
    static std::optional<QString> errorMessage(const QByteArray &data);
    // Whether JSON can carry the value (no NaN or infinity, no type JSON lacks).
    static bool isJsonCompatible(const QVariant &value);
    // The message a failed sign-in shows: a generic sentence for an expired session or an empty
    // message, else the error's own.
    static QString friendlySignInError(const std::exception_ptr &error);
    // The installation identifier, read once per process.
    static QString installID();

Q_SIGNALS:
    void corvaneAccountIDChanged();
    void accountEmailChanged();
    void isAuthenticatingChanged();
    void didCompleteLaunchRestoreChanged();
    void lastSignInWasNewUserChanged();
    void launchIsSignedInChanged();
    void accountDisplayNameChanged();
    // The identity service refused the session in force for good (the manager's signed-out state
    // has been applied by then): the user was signed out without asking.
    void signedOutByService();
    // The stored session, unreadable at launch (a locked keyring), was read once the keyring
    // was unlocked: signed in now, and the launch's refresh is due.
    void launchSessionReadLater();

private:
    struct Snapshot
    {
        QVariantMap context;
        QString accountId; // set only while authenticated
    };

    void applyManagerState(const CorvaneAccountState &state);
    QCoro::Task<void> runLaunchRestore(QPointer<CorvaneAccountBridge> bridge);
    QCoro::Task<void> postAppEvent(QString event, QVariantMap properties, Snapshot snapshot);
    void publishSnapshot();
    Snapshot snapshot() const;
    static void clearLegacyAuthArtifacts();
    static bool extractIsNewUser();

    void setCorvaneAccountID(const QString &value);
    void setAccountEmail(const QString &value);
    void setIsAuthenticating(bool value);
    void setDidCompleteLaunchRestore(bool value);
    void setLastSignInWasNewUser(bool value);
    void setLaunchIsSignedIn(bool value);

    QString m_corvaneAccountID;
    QString m_accountEmail;
    bool m_isAuthenticating = false;
    bool m_didCompleteLaunchRestore = false;
    bool m_lastSignInWasNewUser = false;
    bool m_launchIsSignedIn = false;
    Preferences &m_defaults;
    DeviceService *const m_deviceService;
    QPointer<CorvaneAccountBridge> m_bridge;
    std::shared_ptr<CorvaneAccountManager::StateSubscription> m_managerStateSubscription;
    const Log m_log;
    QPointer<SyncService> m_syncService;
    QPointer<PlumetStore> m_plumetStore;
    const QUrl m_identityUrl;
    // What other threads read: published on the main thread at every state change.
    mutable QMutex m_snapshotLock;
    Snapshot m_snapshot;
    // Marks the service alive for the tasks and hand-overs of other threads.
    std::shared_ptr<bool> m_alive;
};
