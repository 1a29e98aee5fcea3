#pragma once

#include "app/AppDelegate.h"
#include "notes/SyncService.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AutoPlumetPanelController;
class AutoPlumetService;
class CorvaneAccountBridge;
class DeviceService;
class MenuBarPanelController;
class PanelAutoPlumetLink;
class PanelSessionLink;
class PendingConsentSender;
class PendingEditSaver;
class PlumetEditorFactory;
class PlumetStore;
class SessionAccountLink;
class SessionAutoPlumetLink;
class SessionGateAccount;
class SessionSettingsBackend;
class SubscriptionService;
class SyncService;
class UnsavedNotesQuestion;
class UpdaterService;

// The application's composition: the one place where the long-lived services are made and
// connected to each other. The constructor runs one function per subsystem in the start-up order
// (see startUpSteps in the source); each service gets what it needs in its constructor, and what
// one made earlier has to tell one made later goes out as its signals, connected here. The one
// cycle is the notes store and its sync engine, which point at each other. The services
// are members declared in that order, so they go in the reverse order: the application delegate
// and its windows first, the device service last. Everything runs once, on the main thread,
// before the launch finishes.
class PlumettaApp : public QObject
{
    Q_OBJECT

public:
    // What error telemetry is configured with at start-up.
    struct TelemetrySetup
    {
        QString appSlug;
        QString platform;
        QString appVersion;
        QString osVersion;
        QString installId;
        QUrl identityUrl;
    };

    // The process-wide steps of the start-up, which tests keep away from the process.
    struct Hooks
    {
        // Crash capture, CrashCapture::install() when unset (tests keep the process's own
        // handlers).
        std::function<void()> installCrashCapture;
        // The error-telemetry client: configure, then start. The application entry sets it to the
        // shared client; without it only the install identifier is made.
        std::function<void(const TelemetrySetup &)> configureErrorTelemetry;
        // Reads (and so creates) the anonymous analytics identifier, Analytics::anonymousDistinctID()
        // when unset.
        std::function<void()> readAnonymousAnalyticsId;
        // Changes what the application delegate is made with (tests put in their own account side,
        // windows' contents, waits or relaunch); nothing when unset.
        std::function<void(AppDelegate::Services &)> adjustDelegate;
        // The sync engine's waits (tests lengthen or shorten them); the engine's defaults when unset.
        std::optional<SyncService::Timings> syncTimings;
    };

    explicit PlumettaApp(const QStringList &arguments, QObject *parent = nullptr);
    PlumettaApp(const QStringList &arguments, Hooks hooks, QObject *parent = nullptr);
    ~PlumettaApp() override;

    AppDelegate *appDelegate() const { return m_appDelegate.get(); }
    DeviceService *deviceService() const { return m_deviceService.get(); }
    SyncService *syncService() const { return m_syncService.get(); }
    PlumetStore *plumetStore() const { return m_plumetStore.get(); }
    SubscriptionService *subscriptionService() const { return m_subscriptionService.get(); }
    CorvaneAccountBridge *accountBridge() const { return m_accountBridge.get(); }
    AutoPlumetService *autoPlumetService() const { return m_autoPlumetService.get(); }
    // The history panel's owner; the panel is built when it first opens.
    AutoPlumetPanelController *autoPlumetPanelController() const { return m_autoPlumetPanel.get(); }
    UpdaterService *updaterService() const { return m_updaterService.get(); }
    MenuBarPanelController *panelController() const { return m_panelController.get(); }
    // The editors' pending title and text saves.
    PendingEditSaver *editSaver() const { return m_editSaver.get(); }
    // What every Settings window works with.
    SessionSettingsBackend *settingsBackend() const { return m_settingsBackend.get(); }

    // The start-up steps this object ran, in their order.
    const QStringList &startedSteps() const { return m_startedSteps; }

    // Puts every edit on disk now, as the end of the program does: the editors' pending title and
    // text saves, then the notes-file writer. For an end that does not come through Quit (the
    // session manager's logout).
    void keepUnsavedEdits();
    // The same for the application that is running, when the process ends without returning from
    // main() (a library calls exit(), as Qt's X11 plugin does when the X server goes). Only on the
    // application's own thread, and with the store's signals held back, so nothing of the user
    // interface, which is ending, runs. Does nothing once the application is gone.
    static void keepUnsavedEditsAtExit();
    // Quits the program; while the notes cannot be saved, only once the user chose to.
    void quit();
    // The application of the process while it exists (the latest one made), else none.
    static PlumettaApp *running() { return s_running; }

private:
    // The start-up, one function per subsystem, in the order they run.
    void installCrashCapture();
    void startErrorTelemetry();
    void startRegionProbe();
    void makeAccount();
    void makeNotes();
    void makeSession();
    void makeUpdater();
    void makeAutoPlumet();
    void makeTrayPanel();
    void makeSettings();
    void makeOnboarding();
    void makeAppDelegate();
    void startAnalytics();
    void startLaunchRestore();
    void startDiagnostics();

    void emitAppFirstOpenedIfNeeded();

    static PlumettaApp *s_running;

    const QStringList m_arguments;
    const Hooks m_hooks;
    QStringList m_startedSteps;
    QString m_osVersion;
    QUrl m_identityUrl;

    // Account: the device's identity and the account package's manager.
    std::unique_ptr<DeviceService> m_deviceService;
    std::unique_ptr<CorvaneAccountBridge> m_accountBridge;
    // Notes: the store and its sync engine, which point at each other.
    std::unique_ptr<PlumetStore> m_plumetStore;
    std::unique_ptr<SyncService> m_syncService;
    // The application's side of the account.
    std::unique_ptr<SubscriptionService> m_subscriptionService;
    std::unique_ptr<UpdaterService> m_updaterService;
    // Auto Plumet and its history panel.
    std::unique_ptr<SessionAutoPlumetLink> m_autoPlumetSession;
    std::unique_ptr<AutoPlumetService> m_autoPlumetService;
    std::unique_ptr<AutoPlumetPanelController> m_autoPlumetPanel;
    // The tray panel and the note editors of its cards.
    std::unique_ptr<PendingEditSaver> m_editSaver;
    std::unique_ptr<UnsavedNotesQuestion> m_unsavedNotesQuestion;
    std::unique_ptr<PlumetEditorFactory> m_editorFactory;
    std::unique_ptr<PanelAutoPlumetLink> m_panelAutoPlumet;
    std::unique_ptr<PanelSessionLink> m_panelSession;
    std::unique_ptr<MenuBarPanelController> m_panelController;
    // Settings' account actions, which outlive any one Settings window.
    std::unique_ptr<SessionSettingsBackend> m_settingsBackend;
    // The first-run flow's account, and the consents it could not record.
    std::unique_ptr<SessionGateAccount> m_gateAccount;
    std::unique_ptr<PendingConsentSender> m_consentSender;
    // The delegate's view of the account.
    std::unique_ptr<SessionAccountLink> m_accountLink;
    // Uses everything above; goes first, with its windows.
    std::unique_ptr<AppDelegate> m_appDelegate;
};
