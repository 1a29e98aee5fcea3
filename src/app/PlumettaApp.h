#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class AppDelegate;
class CorvaneAccountBridge;
class DeviceService;
class AutoPlumetPanelController;
class AutoPlumetService;
class SessionAccountLink;
class SessionAutoPlumetLink;
class SubscriptionService;
class MenuBarPanelController;
class PanelAutoPlumetLink;
class PendingEditSaver;
class PlumetEditorFactory;
class PlumetStore;
class SyncService;
class UpdaterService;

// The application's composition: the one place where the long-lived services are made and
// connected to each other, in the start-up order (see run()). It owns them all; the application
// delegate and the panel controller only use what they are given here. Everything runs once, on
// the main thread, before the launch finishes.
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

    // Test seams, and a slot for each step of the subsystems not built yet (account session, Auto
    // Plumet, error telemetry). Each runs at its place in the start-up order. A seam replaces the
    // real step when set; a slot does nothing until set. When a subsystem lands, its slots are
    // deleted and run() makes and connects its service directly; only the test seams stay.
    struct Hooks
    {
        // Test seam: crash capture, CrashCapture::install() when unset (tests keep the process's
        // own handlers).
        std::function<void()> installCrashCapture;
        // ErrorFirehoseClient: configure, then start. The application entry sets it to the shared
        // client; tests see the set-up values here.
        std::function<void(const TelemetrySetup &)> configureErrorTelemetry;
        // Test seam: the region probe, GeoProbeClient::probe as a task tied to the application when
        // unset; the result is not used.
        std::function<void(const QUrl &identityUrl)> startRegionProbe;
        // Test seam: AutoPlumetService over the session service and the bridge, made after the
        // account bridge, when unset.
        std::function<void(DeviceService *device)> createAutoPlumet;
        // Test seam: the engine's post-pass history refresh and the shortcuts following the account,
        // when unset.
        std::function<void(SyncService *sync, SubscriptionService *session)> wireAutoPlumet;
        // Test seam: the facade's mirror into the session service's app-event sink,
        // Analytics::setAppEventSink(AnalyticsHook::sendAppEvent) when unset. (track, identify, the
        // anonymous identifier and the published context are behind AnalyticsHook from main() on.)
        std::function<void()> installAnalyticsHooks;
        // Test seam: reads (and so creates) the anonymous analytics identifier,
        // Analytics::anonymousDistinctID() when unset.
        std::function<void()> readAnonymousAnalyticsId;
        // Test seam: the diagnostics uploader's note store and the sync engine's stall reports;
        // DiagnosticUploader::shared().configure(store, sync) when unset.
        std::function<void(SyncService *sync, PlumetStore *store)> configureDiagnosticUploader;
    };

    explicit PlumettaApp(const QStringList &arguments, QObject *parent = nullptr);
    PlumettaApp(const QStringList &arguments, Hooks hooks, QObject *parent = nullptr);
    ~PlumettaApp() override;

    AppDelegate *appDelegate() const { return m_appDelegate.get(); }
    DeviceService *deviceService() const { return m_deviceService; }
    SyncService *syncService() const { return m_syncService; }
    PlumetStore *plumetStore() const { return m_plumetStore; }
    SubscriptionService *subscriptionService() const { return m_subscriptionService; }
    CorvaneAccountBridge *accountBridge() const { return m_accountBridge; }
    AutoPlumetService *autoPlumetService() const { return m_autoPlumetService; }
    // The history panel's owner; the panel is built when it first opens.
    AutoPlumetPanelController *autoPlumetPanelController() const { return m_autoPlumetPanel; }
    UpdaterService *updaterService() const { return m_updaterService; }
    MenuBarPanelController *panelController() const { return m_panelController; }

    // The running system's version as "major.minor.patch" (the kernel's).
    static QString osVersionText();

private:
    void run();
    void emitAppFirstOpenedIfNeeded();

    Hooks m_hooks;
    std::unique_ptr<AppDelegate> m_appDelegate;
    // Children of this object, deleted in the order they were made; the panel controller goes
    // first, in the destructor.
    DeviceService *m_deviceService = nullptr;
    SubscriptionService *m_subscriptionService = nullptr;
    SyncService *m_syncService = nullptr;
    PlumetStore *m_plumetStore = nullptr;
    UpdaterService *m_updaterService = nullptr;
    CorvaneAccountBridge *m_accountBridge = nullptr;
    std::unique_ptr<SessionAccountLink> m_accountLink;
    SessionAutoPlumetLink *m_autoPlumetSession = nullptr;
    AutoPlumetService *m_autoPlumetService = nullptr;
    AutoPlumetPanelController *m_autoPlumetPanel = nullptr;
    PendingEditSaver *m_editSaver = nullptr;
    std::unique_ptr<PlumetEditorFactory> m_editorFactory;
    std::unique_ptr<PanelAutoPlumetLink> m_panelAutoPlumet;
    MenuBarPanelController *m_panelController = nullptr;
};
