#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class AppDelegate;
class DeviceService;
class PlumetStore;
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
        // The account and clipboard services: SubscriptionService, CorvaneAccountBridge,
        // AutoPlumetService, their wiring and the Auto Plumet panel controller's references.
        std::function<void(DeviceService *device)> createAccountServices;
        std::function<void()> wireAccountServices;
        std::function<void()> configureAutoPlumetPanel;
        // Analytics.contextProvider and appEventSink; Analytics::track behind AnalyticsHook.
        std::function<void()> installAnalyticsHooks;
        // Reads (and so creates) the anonymous analytics identifier.
        std::function<void()> readAnonymousAnalyticsId;
        // SubscriptionService::attach(bridge): starts the launch re-verification.
        std::function<void()> attachBridge;
        // SyncService::listPlumets() as a task after the initialiser.
        std::function<void()> startLaunchPull;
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
    PlumetStore *m_plumetStore = nullptr;
    UpdaterService *m_updaterService = nullptr;
};
