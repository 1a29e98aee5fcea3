#pragma once

#include "app/ActivationPolicyController.h"
#include "app/CommandLine.h"
#include "ui/HostWindow.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class MenuBarPanelController;
class PlumetStore;
class QMenuBar;
class QScreen;
class QTimer;
class QWidget;
class SingleInstance;

// Finishes the launch (menus, activation policy, tray icon and panel, the first-run gate or the
// window asked for), owns the first-run gate and the Settings window, receives "plumetta:" URLs
// and the requests of later starts, decides what a reopen does, and relaunches after a reset.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // What the delegate needs of the account side (the session service and the account bridge).
    // Without it, the steps that need it do nothing.
    class AccountLink
    {
    public:
        virtual ~AccountLink() = default;
        // The launch re-verification of the stored session has ended.
        virtual bool didCompleteLaunchRestore() const = 0;
        // It found a signed-in account.
        virtual bool launchIsSignedIn() const = 0;
        // Hands a redirect URL to the pending browser sign-in; true when one took it.
        virtual bool resumeSignIn(const QUrl &url) = 0;
        // Abandons a browser sign-in that is still waiting for its callback.
        virtual void cancelSignIn() = 0;
        // The signed-in account's identifier while a session can be read.
        virtual std::optional<QString> currentSessionAccountId() const = 0;
        // Accounts that have passed the welcome step already.
        virtual QStringList welcomeAcknowledgedIds() const = 0;
    };

    // What the gate view calls back.
    struct GateCallbacks
    {
        std::function<void()> onComplete;
        std::function<void()> resizeHostWindow;
    };
    using GateViewFactory = std::function<QWidget *(const GateCallbacks &)>;
    using SettingsViewFactory = std::function<QWidget *()>;
    // How the reset relaunch starts the new copy. Returns false with the error's domain and code
    // when it could not.
    using Relauncher = std::function<bool(QString *errorDomain, int *errorCode)>;

    // The waits of the launch, in milliseconds.
    struct Timings
    {
        int restoreWaitMs = 3000;
        int restorePollMs = 50;
        int gateDelayMs = 300;
        int panelAfterOnboardingMs = 450;
        int translocationAlertMs = 600;
    };

    // What the delegate works with, none of it owned; everything outlives the delegate. Without
    // the panel controller there is no tray icon or panel; without a Settings factory Settings
    // does not open.
    struct Services
    {
        MenuBarPanelController *panel = nullptr;
        PlumetStore *store = nullptr;
        AccountLink *accountLink = nullptr;
        // The gate's content, built each time the gate opens.
        GateViewFactory gateViews;
        // A new root of the Settings window each time it opens.
        SettingsViewFactory settingsViews;
        // QProcess::startDetached of this executable when empty.
        Relauncher relaunch;
        // The Settings window's "Quit Plumetta"; QCoreApplication::quit when empty.
        std::function<void()> quit;
        Timings timings;
    };

    AppDelegate(const QStringList &arguments, Services services, QObject *parent = nullptr);
    ~AppDelegate() override;

    PlumetStore *plumetStore() const;
    AccountLink *accountLink() const { return m_accountLink; }

    static ReviewLaunchMode launchModeFrom(const QStringList &arguments);
    // Candidate "plumetta:" URLs among the command-line arguments.
    static QStringList urlArguments(const QStringList &arguments);

    // Before anything else of the launch: becomes the only running copy, or hands this start's
    // URLs (or an activate request) to the running copy. Returns the exit code when this process
    // must end; std::nullopt when it goes on. A pending reset relaunch skips the test and takes
    // the channel over once the old copy has gone.
    static std::optional<int> ensureSingleInstance(SingleInstance &instance, const QStringList &arguments);
    // A request handed over by a later start: "activate", "open <url>" or "toggle-history".
    // Anything else is dropped.
    void handleInstanceMessage(const QString &message);

    void applicationDidFinishLaunching();
    // The account side's launch restore has ended: a launch waiting for it goes on at the next turn
    // of the event loop rather than at its next check.
    void launchRestoreCompleted();
    // The session the launch could not read (a locked keyring) was read later: the launch's
    // refresh runs now.
    void launchSessionReadLater();
    // URLs given to this process; each is checked on its raw text.
    void applicationOpen(const QStringList &urls);
    bool applicationShouldHandleReopen();
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    void showGate(bool markCompleteOnClose, bool isFirstRun);
    void showSettingsWindow();
    void presentPostAuthGateIfNeeded();
    void relaunchForReset();
    // A short alert: this copy has no update feed, so "Check for updates…" cannot check.
    void showUpdatesUnavailable();

    HostWindow *onboardingWindow() const { return m_onboardingWindow; }
    HostWindow *settingsWindow() const { return m_settingsWindow; }
    bool onboardingIsFirstRun() const { return m_onboardingIsFirstRun; }

    // The content size of the gate on a screen: the sign-in window's size
    // (CorvaneOffer::preferredWindowSize), cut to whole pixels.
    static QSize gateContentSize(const QScreen *screen);
    static QSize gateContentSize(const QRect &visibleFrame);
    static QMenuBar *makeSettingsMainMenu(const std::function<void()> &quit);

Q_SIGNALS:
    // The launch task has made its onboarding decision and asked for the launch refresh.
    void launchTaskFinished();
    // --toggle-history, given to this start or handed over by a later one: the Auto Plumet history
    // opens, or closes when open.
    void historyToggleRequested();

private:
    bool shouldShowOnboarding() const;
    void startLaunchTask();
    void finishLaunchTask();
    void refreshWhenRestored();
    void checkLaunchWait();
    void checkRefreshWait();
    void checkAppTranslocation();
    void handleIncomingURL(const QString &rawText);
    void onGateWillClose();
    void onSettingsWillClose();
    void resizeGateWindow(HostWindow *window);
    void openMenuBarPopoverAfterOnboarding();
    void activateForAuthReturn(QWidget *window);
    void quitIfLastWindowClosed();
    HostWindow *openWindow(const QString &title, QWidget *content, const QSize &contentSize, bool tidyMenu);
    void front(HostWindow *window);
    void windowClosed(HostWindow *window, HostWindow *other);

    QPointer<MenuBarPanelController> m_panel;
    QPointer<PlumetStore> m_plumetStore;
    AccountLink *const m_accountLink;
    const GateViewFactory m_gateViewFactory;
    const SettingsViewFactory m_settingsViewFactory;
    ActivationPolicyController m_activationPolicy;
    QPointer<HostWindow> m_onboardingWindow;
    bool m_onboardingClosingDueToComplete = false;
    bool m_onboardingIsFirstRun = false;
    // The gate's window is being shown, and its flow finished meanwhile (an account signed in
    // earlier in the run has nothing left to show): closed once the showing is over.
    bool m_gateShowing = false;
    bool m_gateFinishedWhileShowing = false;
    const ReviewLaunchMode m_reviewLaunchMode;
    const bool m_toggleHistoryAtLaunch;
    QPointer<HostWindow> m_settingsWindow;

    const Timings m_timings;
    const Relauncher m_relauncher;
    const std::function<void()> m_quit;
    QTimer *m_launchWait = nullptr;
    QDateTime m_launchDeadline;
    QTimer *m_refreshWait = nullptr;
};
