#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class AppDelegate;
class DeviceService;
class PlumetStore;
class SyncService;
class UpdaterService;

// The application: creates the long-lived services once, wires them to each other and hands them
// to the parts of the program that reach them without an owner (the panel controller, the
// application delegate). Everything runs once, on the main thread, before the launch finishes.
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

    // Steps that belong to subsystems built later (account session, clipboard capture,
    // telemetry). Each runs at its place in the start-up order and stays a no-op until set.
    struct Hooks
    {
        // Crash capture; CrashCapture::install() when unset.
        std::function<void()> installCrashCapture;
        // ErrorFirehoseClient: configure, then start.
        std::function<void(const TelemetrySetup &)> configureErrorTelemetry;
        // GeoProbeClient::probe, as a task after the initialiser; the result is not used.
        std::function<void(const QUrl &identityUrl)> startRegionProbe;
        // SubscriptionService(deviceService:), made between the device service and the sync engine.
        std::function<void(DeviceService *device)> createSessionService;
        // CorvaneAccountBridge and AutoPlumetService(deviceService:), made after the updater.
        std::function<void(DeviceService *device)> createBridgeAndAutoPlumet;
        // The session service's references (sync engine, store, Auto Plumet), the engine's account
        // manager and its post-pass history refresh.
        std::function<void(SyncService *sync, PlumetStore *store)> wireAccountServices;
        std::function<void()> configureAutoPlumetPanel;
        // Analytics.contextProvider and appEventSink; Analytics::track behind AnalyticsHook.
        std::function<void()> installAnalyticsHooks;
        // Reads (and so creates) the anonymous analytics identifier.
        std::function<void()> readAnonymousAnalyticsId;
        // SubscriptionService::attach(bridge): starts the launch re-verification.
        std::function<void()> attachBridge;
        // AppDelegate's session service and account bridge (its AccountLink).
        std::function<void()> publishDelegateServices;
        // DiagnosticUploader::shared(): weak session service and store.
        std::function<void()> configureDiagnosticUploader;
    };

    explicit PlumettaApp(const QStringList &arguments, QObject *parent = nullptr);
    PlumettaApp(const QStringList &arguments, Hooks hooks, QObject *parent = nullptr);
    ~PlumettaApp() override;

    AppDelegate *appDelegate() const { return m_appDelegate.get(); }
    DeviceService *deviceService() const { return m_deviceService; }
    SyncService *syncService() const { return m_syncService; }
    PlumetStore *plumetStore() const { return m_plumetStore; }
    UpdaterService *updaterService() const { return m_updaterService; }

    // The running system's version as "major.minor.patch" (the kernel's).
    static QString osVersionText();

private:
    void run();
    void emitAppFirstOpenedIfNeeded();

    Hooks m_hooks;
    std::unique_ptr<AppDelegate> m_appDelegate;
    DeviceService *m_deviceService = nullptr;
    SyncService *m_syncService = nullptr;
    PlumetStore *m_plumetStore = nullptr;
    UpdaterService *m_updaterService = nullptr;
};
