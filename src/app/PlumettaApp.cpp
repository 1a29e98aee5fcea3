#include "app/PlumettaApp.h"

#include "account/CorvaneInstallMetrics.h"
#include "account/KeychainStorage.h"
#include "app/AppDelegate.h"
#include "app/PanelAutoPlumetLink.h"
#include "app/SessionAccountLink.h"
#include "app/SessionAutoPlumetLink.h"
#include "autoplumet/AutoPlumetPanelController.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/AutoPlumetSettingsSection.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/Constants.h"
#include "foundation/CrashCapture.h"
#include "foundation/DeviceService.h"
#include "foundation/Tasks.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "onboarding/LoginFirstFlowView.h"
#include "onboarding/PendingConsentSender.h"
#include "onboarding/SessionGateAccount.h"
#include "onboarding/SessionSettingsBackend.h"
#include "onboarding/SettingsView.h"
#include "panel/MenuBarPanelController.h"
#include "panel/editor/PendingEditSaver.h"
#include "panel/editor/PlumetEditorFactory.h"
#include "panel/editor/PlumetEditorView.h"
#include "platform/Clock.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "telemetry/Analytics.h"
#include "telemetry/DiagnosticUploader.h"
#include "telemetry/GeoProbeClient.h"
#include "update/UpdaterService.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

namespace {

const QString kAppSlug = QStringLiteral("plumetta");
const QString kFirstOpenedAtKey = QStringLiteral("plumetta.install_first_opened_at");

// Asks the identity host for the region once per launch; the answer only feeds the error-report
// consent, so the result is dropped.
QCoro::Task<void> probeRegion(QUrl identityUrl)
{
    co_await GeoProbeClient::probe(Network::shared(), std::move(identityUrl));
}

} // namespace

PlumettaApp::PlumettaApp(const QStringList &arguments, QObject *parent)
    : PlumettaApp(arguments, Hooks{}, parent)
{
}

PlumettaApp::PlumettaApp(const QStringList &arguments, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
    // 1. The application delegate.
    m_appDelegate = std::make_unique<AppDelegate>(arguments);
    run();
}

PlumettaApp::~PlumettaApp()
{
    Analytics::setAppEventSink({});
    AnalyticsHook::setAppEventSink({});
    if (m_appDelegate)
        m_appDelegate->setAccountLink(nullptr);
    // The panel goes before the services it shows and the editor factory its cards use.
    delete m_panelController;
    // The history panel shows the service's list: it goes first.
    if (m_autoPlumetService)
        m_autoPlumetService->setPanelHost(nullptr);
    delete m_autoPlumetPanel;
    // Auto Plumet holds the device service and its session link, both made before it.
    delete m_autoPlumetService;
    // The engine goes first (it was made first); the store must not call it meanwhile.
    m_plumetStore->setSyncService(nullptr);
}

QString PlumettaApp::osVersionText()
{
    static const QRegularExpression numbers(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = numbers.match(QSysInfo::kernelVersion());
    if (!m.hasMatch())
        return QStringLiteral("0.0.0");
    QStringList parts;
    for (int i = 1; i <= 3; ++i)
        parts.append(m.captured(i).isEmpty() ? QStringLiteral("0") : QString::number(m.captured(i).toULongLong()));
    return parts.join(u'.');
}

void PlumettaApp::run()
{
    // 2. Crash capture (once per process).
    if (m_hooks.installCrashCapture)
        m_hooks.installCrashCapture();
    else
        CrashCapture::install();

    // 3. The system version.
    const QString osVersion = osVersionText();

    // 4. Error telemetry. The identity address is configuration on this platform; when none is
    // configured the telemetry client sends nothing.
    const QUrl identityUrl = ServiceConfig::url(ServiceConfig::Service::Identity);
    if (m_hooks.configureErrorTelemetry) {
        m_hooks.configureErrorTelemetry({kAppSlug, QStringLiteral("mac"), Constants::version(), osVersion,
                                         CorvaneInstallMetrics(kAppSlug).installID(), identityUrl});
    } else {
        // Creates the install identifier when there is none, as the telemetry set-up would.
        CorvaneInstallMetrics(kAppSlug).installID();
    }

    // 5. Region probe: a task that sends its request and goes on when the answer comes; without an
    // identity address it sends nothing.
    if (m_hooks.startRegionProbe)
        m_hooks.startRegionProbe(identityUrl);
    else
        Tasks::start(this, probeRegion(identityUrl), QStringLiteral("region probe"));

    // 6. The services, in their order. Auto Plumet comes with its subsystem.
    m_deviceService = new DeviceService(this);
    m_subscriptionService = new SubscriptionService(m_deviceService, this);
    m_syncService = new SyncService([device = m_deviceService] { return device->currentDeviceId(); }, this);
    m_plumetStore = new PlumetStore(this);
    m_updaterService = new UpdaterService(this);
    m_accountBridge = new CorvaneAccountBridge(this);
    if (m_hooks.createAutoPlumet) {
        m_hooks.createAutoPlumet(m_deviceService);
    } else {
        m_autoPlumetSession = new SessionAutoPlumetLink(m_subscriptionService, m_accountBridge, this);
        m_autoPlumetService = new AutoPlumetService(*m_deviceService, *m_autoPlumetSession, this);
    }

    // 7. Wiring: the store and the sync engine point at each other; the session service at both
    // (and at Auto Plumet), the engine at the account manager for a session it was refused.
    m_syncService->setPlumetStore(m_plumetStore);
    m_plumetStore->setSyncService(m_syncService);
    m_subscriptionService->setSyncService(m_syncService);
    m_subscriptionService->setPlumetStore(m_plumetStore);
    m_syncService->setSessionRecovery(m_accountBridge->sessionRecovery());
    if (m_hooks.wireAutoPlumet) {
        m_hooks.wireAutoPlumet(m_syncService, m_subscriptionService);
    } else if (m_autoPlumetService) {
        // Each finished sync pass brings the clipboard history up to date too; a change of account
        // starts or stops the shortcuts.
        m_syncService->setPostSyncPassHook([service = QPointer<AutoPlumetService>(m_autoPlumetService)] {
            if (service)
                Tasks::start(service, service->refreshHistory(), QStringLiteral("clipboard history"));
        });
        connect(m_subscriptionService, &SubscriptionService::corvaneAccountIDChanged, m_autoPlumetService,
                &AutoPlumetService::applyHotkeyState);
        m_autoPlumetService->applyHotkeyState();
    }

    // 8. The Auto Plumet panel gets the session service and Auto Plumet; the open-panel shortcut
    // shows and hides it.
    m_autoPlumetPanel = new AutoPlumetPanelController(this);
    m_autoPlumetPanel->setSubscription(m_subscriptionService);
    m_autoPlumetPanel->setAutoPlumet(m_autoPlumetService);
    if (m_autoPlumetService)
        m_autoPlumetService->setPanelHost(m_autoPlumetPanel);

    // 9. The panel controller gets the services. Expanded note cards edit their note in place;
    // one saver keeps the editors' pending title and text edits across them.
    m_editSaver = new PendingEditSaver(m_plumetStore, this);
    m_editorFactory = std::make_unique<PlumetEditorFactory>(m_plumetStore, m_editSaver,
                                                            PlumetEditorView::downloaderFor(m_syncService));
    PanelServices panelServices;
    panelServices.store = m_plumetStore;
    panelServices.sync = m_syncService;
    panelServices.editors = m_editorFactory.get();
    // The launch refresh ends with Auto Plumet's steps: the shortcuts, then the history.
    if (m_autoPlumetService) {
        m_panelAutoPlumet = std::make_unique<PanelAutoPlumetLink>(m_autoPlumetService);
        panelServices.autoPlumet = m_panelAutoPlumet.get();
    }
    // The launch refresh runs only for a signed-in account.
    panelServices.isAuthenticated = [session = QPointer<SubscriptionService>(m_subscriptionService)] {
        return session && session->isAuthenticated();
    };
    m_panelController = new MenuBarPanelController(std::move(panelServices), this);
    AppDelegate *delegate = m_appDelegate.get();
    connect(m_panelController, &MenuBarPanelController::updateCheckRequested, m_updaterService,
            &UpdaterService::checkForUpdates);
    connect(m_updaterService, &UpdaterService::checkUnavailable, delegate, &AppDelegate::showUpdatesUnavailable);
    connect(m_panelController, &MenuBarPanelController::settingsRequested, delegate, &AppDelegate::showSettingsWindow);
    connect(m_panelController, &MenuBarPanelController::quitRequested, qApp, &QCoreApplication::quit);
    // "Auto Plumet…" in the tray panel's menu: the tray panel has closed; the history panel opens.
    connect(m_panelController, &MenuBarPanelController::autoPlumetRequested, m_autoPlumetPanel,
            &AutoPlumetPanelController::show);
    delegate->setPanelController(m_panelController);
    // The Settings form; its backend carries the account actions, which outlive any one window.
    SessionSettingsBackend::AppActions settingsActions;
    settingsActions.presentPostAuthGateIfNeeded = [delegate = QPointer<AppDelegate>(delegate)] {
        if (delegate)
            delegate->presentPostAuthGateIfNeeded();
    };
    settingsActions.relaunchForReset = [delegate = QPointer<AppDelegate>(delegate)] {
        if (delegate)
            delegate->relaunchForReset();
    };
    auto *settingsBackend = new SessionSettingsBackend(m_subscriptionService, m_syncService, m_updaterService,
                                                       std::move(settingsActions), this);
    delegate->setSettingsViewFactory([backend = QPointer<SessionSettingsBackend>(settingsBackend),
                                      autoPlumet = QPointer<AutoPlumetService>(m_autoPlumetService)]() -> QWidget * {
        if (!backend)
            return nullptr;
        auto *view = new SettingsView(backend);
        if (autoPlumet)
            view->setAutoPlumetSettingsSection(new AutoPlumetSettingsSection(*autoPlumet, view));
        return view;
    });

    // 10. Analytics hooks. The session service publishes its context itself at every account
    // change; the app events it mirrors come through the sink.
    AnalyticsHook::setAppEventSink(
        [session = m_subscriptionService](const QString &event, const QVariantMap &properties) {
            // The service outlives the sink (cleared first on the way out); any thread may call.
            session->mirrorAppEvent(event, properties);
        });
    if (m_hooks.installAnalyticsHooks)
        m_hooks.installAnalyticsHooks();
    else
        Analytics::setAppEventSink(&AnalyticsHook::sendAppEvent);

    // 11. The anonymous analytics identifier exists unless the user opted out.
    if (!Analytics::isOptedOut()) {
        if (m_hooks.readAnonymousAnalyticsId)
            m_hooks.readAnonymousAnalyticsId();
        else
            Analytics::anonymousDistinctID();
    }

    // 12. First opening of this installation.
    emitAppFirstOpenedIfNeeded();

    // 13. Every launch.
    AnalyticsHook::track(QStringLiteral("app_relaunched"));

    // 14. The launch re-verification of the stored session.
    m_subscriptionService->attach(m_accountBridge);

    // 15. (The services are held by this object from their creation on.)

    // 16. Launch pull, after the initialiser; without sync on, a session or a device identifier it
    // does nothing. Through the engine's gate, so the end-of-launch refresh joins it.
    QTimer::singleShot(0, m_syncService, [sync = m_syncService] {
        Tasks::start(sync, sync->pullThroughGate(), QStringLiteral("Launch pull"));
    });

    // 17. The delegate's services.
    delegate->setPlumetStore(m_plumetStore);
    m_accountLink = std::make_unique<SessionAccountLink>(m_subscriptionService, m_accountBridge);
    delegate->setAccountLink(m_accountLink.get());
    // A session the service refused while in force is told to the user: the first-run window
    // opens on its sign-in step, as at a launch without a session.
    connect(m_subscriptionService, &SubscriptionService::signedOutByService, delegate,
            [delegate] { delegate->showGate(true, true); });
    // The gate is the first-run flow; consents it could not record go out at launch and sign-in.
    auto *gateAccount = new SessionGateAccount(m_subscriptionService, m_accountBridge, m_subscriptionService);
    new PendingConsentSender(gateAccount, Network::shared(), ServiceConfig::url(ServiceConfig::Service::Identity),
                             gateAccount);
    delegate->setGateViewFactory([session = QPointer<SubscriptionService>(m_subscriptionService),
                                  bridge = QPointer<CorvaneAccountBridge>(m_accountBridge),
                                  store = QPointer<PlumetStore>(m_plumetStore)](
                                     const AppDelegate::GateCallbacks &callbacks) -> QWidget * {
        if (!session || !bridge)
            return nullptr;
        auto *account = new SessionGateAccount(session, bridge);
        auto *view = new LoginFirstFlowView(
            account, store, Network::shared(), ServiceConfig::url(ServiceConfig::Service::Identity),
            ServiceConfig::url(ServiceConfig::Service::Marketing), ServiceConfig::url(ServiceConfig::Service::Website),
            GateController::Callbacks{
                callbacks.onComplete, {}, [resize = callbacks.resizeHostWindow](GateController::GateStep) {
                    if (resize)
                        resize();
                }});
        account->setParent(view);
        return view;
    });

    // 18. The diagnostics uploader: the store it counts, and the engine's stall reports.
    if (m_hooks.configureDiagnosticUploader)
        m_hooks.configureDiagnosticUploader(m_syncService, m_plumetStore);
    else
        DiagnosticUploader::shared().configure(m_plumetStore, m_syncService);
}

void PlumettaApp::emitAppFirstOpenedIfNeeded()
{
    CorvaneInstallMetrics metrics(kAppSlug);
    KeychainStorage storage(kAppSlug, std::nullopt);

    // Normally the telemetry set-up made the identifier already; this covers a failed write then.
    // A fresh random identifier of its own, never the analytics one, which lives in another item
    // and goes to the identity service only. Only a store that answered "no item" gets one: a
    // locked or silent store may hold the real identifier.
    if (storage.readData(CorvaneInstallMetrics::Keys::installID).isMissing()) {
        try {
            storage.setData(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toUtf8(),
                            CorvaneInstallMetrics::Keys::installID);
        } catch (...) {
        }
    }

    Preferences &prefs = Preferences::shared();
    if (prefs.value(kFirstOpenedAtKey).typeId() == QMetaType::QString) {
        metrics.markFirstOpenFired();
        return;
    }
    if (!metrics.shouldFireFirstOpen() || !metrics.markFirstOpenFired())
        return;
    const QString at = Clock::shared().now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    prefs.setValue(kFirstOpenedAtKey, at);
    QVariantMap properties;
    properties.insert(QStringLiteral("first_opened_at"), at);
    properties.insert(QStringLiteral("os_version"), QString(QStringLiteral("Linux ") + osVersionText()));
    AnalyticsHook::track(QStringLiteral("app_first_opened"), properties);
}
