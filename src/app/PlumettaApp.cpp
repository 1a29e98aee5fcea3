#include "app/PlumettaApp.h"

#include "account/CorvaneAccountManager.h"
#include "account/CorvaneInstallMetrics.h"
#include "account/KeychainStorage.h"
#include "app/AppDelegate.h"
#include "app/PanelAutoPlumetLink.h"
#include "app/PanelSessionLink.h"
#include "app/SessionAccountLink.h"
#include "app/SessionAutoPlumetLink.h"
#include "app/SessionGateAccount.h"
#include "app/SessionSettingsBackend.h"
#include "app/UnsavedNotesQuestion.h"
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
#include <QSignalBlocker>
#include <QThread>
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
    , m_arguments(arguments)
    , m_hooks(std::move(hooks))
{
    struct Step
    {
        const char *name;
        void (PlumettaApp::*run)();
    };
    // The start-up order: each step finds made what it needs.
    static constexpr Step startUpSteps[] = {
        {"crash capture", &PlumettaApp::installCrashCapture},
        {"error telemetry", &PlumettaApp::startErrorTelemetry},
        {"region probe", &PlumettaApp::startRegionProbe},
        {"account", &PlumettaApp::makeAccount},
        {"notes", &PlumettaApp::makeNotes},
        {"session", &PlumettaApp::makeSession},
        {"updater", &PlumettaApp::makeUpdater},
        {"auto plumet", &PlumettaApp::makeAutoPlumet},
        {"tray panel", &PlumettaApp::makeTrayPanel},
        {"settings", &PlumettaApp::makeSettings},
        {"onboarding", &PlumettaApp::makeOnboarding},
        {"app delegate", &PlumettaApp::makeAppDelegate},
        {"analytics", &PlumettaApp::startAnalytics},
        {"launch restore", &PlumettaApp::startLaunchRestore},
        {"diagnostics", &PlumettaApp::startDiagnostics},
    };
    for (const Step &step : startUpSteps) {
        m_startedSteps.append(QString::fromLatin1(step.name));
        (this->*step.run)();
    }
    s_running = this;
}

PlumettaApp *PlumettaApp::s_running = nullptr;

void PlumettaApp::keepUnsavedEdits()
{
    if (m_editSaver)
        m_editSaver->flush();
    if (m_plumetStore)
        m_plumetStore->finishPendingSaves();
}

void PlumettaApp::keepUnsavedEditsAtExit()
{
    PlumettaApp *app = s_running;
    if (!app || QThread::currentThread() != app->thread())
        return;
    const QSignalBlocker quiet(app->m_plumetStore.get());
    app->keepUnsavedEdits();
}

void PlumettaApp::quit()
{
    m_unsavedNotesQuestion->confirm(UnsavedNotesQuestion::Leaving::quit, [] { QCoreApplication::quit(); });
}

PlumettaApp::~PlumettaApp()
{
    if (s_running == this)
        s_running = nullptr;
    // The facade's mirror points at the session service: it goes before the service.
    Analytics::setAppEventSink({});
}

// Once per process; tests keep their own handlers.
void PlumettaApp::installCrashCapture()
{
    if (m_hooks.installCrashCapture)
        m_hooks.installCrashCapture();
    else
        CrashCapture::install();
}

// Warnings and errors of the launch count. The identity address is configuration on this
// platform; when none is configured the telemetry client sends nothing.
void PlumettaApp::startErrorTelemetry()
{
    m_osVersion = Constants::systemVersion();
    m_identityUrl = ServiceConfig::url(ServiceConfig::Service::Identity);
    if (m_hooks.configureErrorTelemetry) {
        // "mac" stays: the error intake knows this product by that platform label.
        m_hooks.configureErrorTelemetry({kAppSlug, QStringLiteral("mac"), Constants::version(), m_osVersion,
                                         CorvaneInstallMetrics(kAppSlug).installID(), m_identityUrl});
    } else {
        // Creates the install identifier when there is none, as the telemetry set-up would.
        CorvaneInstallMetrics(kAppSlug).installID();
    }
}

// A task that sends its request and goes on when the answer comes; without an identity address it
// sends nothing.
void PlumettaApp::startRegionProbe() { Tasks::start(this, probeRegion(m_identityUrl), QStringLiteral("region probe")); }

// The device's identity and the account package's manager, which the sync engine asks for a
// fresh session after a refused one.
void PlumettaApp::makeAccount()
{
    m_deviceService = std::make_unique<DeviceService>();
    m_accountBridge = std::make_unique<CorvaneAccountBridge>();
}

// The notes and their sync engine. They point at each other: the store tells the engine of each
// change, the engine merges what it pulls into the store.
void PlumettaApp::makeNotes()
{
    m_plumetStore = std::make_unique<PlumetStore>();
    m_syncService = std::make_unique<SyncService>(
        [device = m_deviceService.get()] { return device->currentDeviceId(); }, m_plumetStore.get(),
        m_accountBridge->sessionRecovery(), m_hooks.syncTimings.value_or(SyncService::Timings{}));
    m_plumetStore->setSyncService(m_syncService.get());
}

// The application's side of the account: it switches the notes and their engine per account.
void PlumettaApp::makeSession()
{
    m_subscriptionService
        = std::make_unique<SubscriptionService>(m_deviceService.get(), m_syncService.get(), m_plumetStore.get());
}

void PlumettaApp::makeUpdater() { m_updaterService = std::make_unique<UpdaterService>(); }

// The clipboard history over the session service and the bridge. Each sync pass that pulled or
// pushed brings the history up to date too (one that folded both steps into runs under way brought
// nothing); a change of account starts or stops the shortcuts. The open-panel shortcut's requests
// go to the history panel, which shows or hides itself.
void PlumettaApp::makeAutoPlumet()
{
    m_autoPlumetSession = std::make_unique<SessionAutoPlumetLink>(m_subscriptionService.get(), m_accountBridge.get());
    m_autoPlumetService = std::make_unique<AutoPlumetService>(*m_deviceService, *m_autoPlumetSession);
    AutoPlumetService *service = m_autoPlumetService.get();
    connect(m_syncService.get(), &SyncService::passFinished, service, [service](bool pulled, bool pushed) {
        if (pulled || pushed)
            Tasks::start(service, service->refreshHistory(), QStringLiteral("clipboard history"));
    });
    connect(m_subscriptionService.get(), &SubscriptionService::corvaneAccountIDChanged, service,
            &AutoPlumetService::applyHotkeyState);
    service->applyHotkeyState();

    m_autoPlumetPanel = std::make_unique<AutoPlumetPanelController>(m_subscriptionService.get(), service);
    connect(service, &AutoPlumetService::panelToggleRequested, m_autoPlumetPanel.get(),
            &AutoPlumetPanelController::togglePanel);
}

// The tray panel. Expanded note cards edit their note in place; one saver keeps the editors'
// pending title and text edits across them. The launch refresh runs only for a signed-in account
// and ends with Auto Plumet's steps: the shortcuts, then the history.
void PlumettaApp::makeTrayPanel()
{
    m_editSaver = std::make_unique<PendingEditSaver>(m_plumetStore.get());
    m_editorFactory = std::make_unique<PlumetEditorFactory>(m_plumetStore.get(), m_editSaver.get(),
                                                            PlumetEditorView::downloaderFor(m_syncService.get()));
    m_panelAutoPlumet = std::make_unique<PanelAutoPlumetLink>(m_autoPlumetService.get());
    m_panelSession = std::make_unique<PanelSessionLink>(m_subscriptionService.get());
    PanelServices services;
    services.store = m_plumetStore.get();
    services.sync = m_syncService.get();
    services.editors = m_editorFactory.get();
    services.autoPlumet = m_panelAutoPlumet.get();
    services.account = m_panelSession.get();
    m_panelController = std::make_unique<MenuBarPanelController>(std::move(services));

    connect(m_panelController.get(), &MenuBarPanelController::updateCheckRequested, m_updaterService.get(),
            &UpdaterService::checkForUpdates);
    // Quit while the notes cannot be saved asks first.
    m_unsavedNotesQuestion
        = std::make_unique<UnsavedNotesQuestion>(m_plumetStore.get(), [this] { keepUnsavedEdits(); });
    connect(m_panelController.get(), &MenuBarPanelController::quitRequested, this, [this] { quit(); });
    // "Auto Plumet…" in the tray panel's menu: the tray panel has closed; the history panel opens.
    connect(m_panelController.get(), &MenuBarPanelController::autoPlumetRequested, m_autoPlumetPanel.get(),
            &AutoPlumetPanelController::show);
}

// The backend of the Settings form carries the account actions, which outlive any one window;
// it signals the two that open windows, and makeAppDelegate connects them to the delegate.
void PlumettaApp::makeSettings()
{
    m_settingsBackend = std::make_unique<SessionSettingsBackend>(m_subscriptionService.get(), m_syncService.get(),
                                                                 m_updaterService.get());
    m_settingsBackend->setUnsavedNotesQuestion(m_unsavedNotesQuestion.get());
    // A keyring that comes later keeps the sign-in held for the run: the card stops saying it is not.
    connect(m_accountBridge->manager(), &CorvaneAccountManager::sessionLastsForThisRunOnlyChanged,
            m_settingsBackend.get(), &SettingsBackend::accountChanged);
}

// The gate is the first-run flow; consents it could not record go out at launch and sign-in.
void PlumettaApp::makeOnboarding()
{
    m_gateAccount = std::make_unique<SessionGateAccount>(m_subscriptionService.get(), m_accountBridge.get());
    m_consentSender = std::make_unique<PendingConsentSender>(m_gateAccount.get(), Network::shared(),
                                                             ServiceConfig::url(ServiceConfig::Service::Identity));
}

// The delegate finishes the launch and owns the first-run and Settings windows, whose contents it
// builds from the factories given here. It opens the windows the others ask for: the Settings
// backend's gate and relaunch, the tray panel's Settings, the updater's "unavailable" message.
void PlumettaApp::makeAppDelegate()
{
    m_accountLink = std::make_unique<SessionAccountLink>(m_subscriptionService.get(), m_accountBridge.get());

    AppDelegate::Services services;
    services.panel = m_panelController.get();
    services.store = m_plumetStore.get();
    services.accountLink = m_accountLink.get();
    services.quit = [this] { quit(); };
    services.settingsViews = [backend = QPointer<SessionSettingsBackend>(m_settingsBackend.get()),
                              autoPlumet = QPointer<AutoPlumetService>(m_autoPlumetService.get())]() -> QWidget * {
        if (!backend)
            return nullptr;
        auto *view = new SettingsView(backend);
        if (autoPlumet)
            view->setAutoPlumetSettingsSection(new AutoPlumetSettingsSection(*autoPlumet, view));
        return view;
    };
    services.gateViews =
        [session = QPointer<SubscriptionService>(m_subscriptionService.get()),
         bridge = QPointer<CorvaneAccountBridge>(m_accountBridge.get()),
         store = QPointer<PlumetStore>(m_plumetStore.get())](const AppDelegate::GateCallbacks &callbacks) -> QWidget * {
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
    };
    if (m_hooks.adjustDelegate)
        m_hooks.adjustDelegate(services);
    m_appDelegate = std::make_unique<AppDelegate>(m_arguments, std::move(services));
    AppDelegate *delegate = m_appDelegate.get();

    connect(m_settingsBackend.get(), &SessionSettingsBackend::postAuthGateRequested, delegate,
            &AppDelegate::presentPostAuthGateIfNeeded);
    connect(m_settingsBackend.get(), &SessionSettingsBackend::resetRelaunchRequested, delegate,
            &AppDelegate::relaunchForReset);
    connect(m_updaterService.get(), &UpdaterService::checkUnavailable, delegate, &AppDelegate::showUpdatesUnavailable);
    // The command a Wayland user binds to a key (--toggle-history) does what the open-panel shortcut does.
    connect(delegate, &AppDelegate::historyToggleRequested, m_autoPlumetPanel.get(),
            &AutoPlumetPanelController::togglePanel);
    // The launch waits for the session's restore; told of its end, it need not wait for its next look.
    connect(m_subscriptionService.get(), &SubscriptionService::didCompleteLaunchRestoreChanged, delegate,
            &AppDelegate::launchRestoreCompleted);
    connect(m_panelController.get(), &MenuBarPanelController::settingsRequested, delegate,
            &AppDelegate::showSettingsWindow);
    // A session the service refused while in force is told to the user: the first-run window
    // opens on its sign-in step, as at a launch without a session.
    connect(m_subscriptionService.get(), &SubscriptionService::signedOutByService, delegate,
            [delegate] { delegate->showGate(true, true); });
    connect(m_subscriptionService.get(), &SubscriptionService::launchSessionReadLater, delegate,
            &AppDelegate::launchSessionReadLater);
}

// Product analytics. The session service publishes its context itself at every account change;
// the app events the facade mirrors go to the session service. The anonymous identifier exists
// unless the user opted out. Then the first opening of this installation, and every launch.
void PlumettaApp::startAnalytics()
{
    Analytics::setAppEventSink(
        [session = m_subscriptionService.get()](const QString &event, const QVariantMap &properties) {
            // The service outlives the sink (cleared first on the way out); any thread may call.
            session->mirrorAppEvent(event, properties);
        });
    if (!Analytics::isOptedOut()) {
        if (m_hooks.readAnonymousAnalyticsId)
            m_hooks.readAnonymousAnalyticsId();
        else
            Analytics::anonymousDistinctID();
    }
    emitAppFirstOpenedIfNeeded();
    AnalyticsHook::track(QStringLiteral("app_relaunched"));
}

// The launch re-verification of the stored session, then the launch pull on the next turn of the
// event loop once the session is read (the read waits on the keyring away from the main thread);
// without sync on, a session or a device identifier the pull does nothing. It goes through the
// engine's gate, so the end-of-launch refresh joins it.
void PlumettaApp::startLaunchRestore()
{
    m_subscriptionService->attach(m_accountBridge.get());
    SyncService *sync = m_syncService.get();
    const auto pull = [sync] { Tasks::start(sync, sync->pullThroughGate(), QStringLiteral("Launch pull")); };
    if (m_subscriptionService->didCompleteLaunchRestore()) {
        QTimer::singleShot(0, sync, pull);
        return;
    }
    // Started at once: the delegate's end-of-launch refresh, a turn later, then joins it.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(m_subscriptionService.get(), &SubscriptionService::didCompleteLaunchRestoreChanged, sync,
                    [once, pull, service = m_subscriptionService.get()] {
                        if (!service->didCompleteLaunchRestore())
                            return;
                        QObject::disconnect(*once);
                        pull();
                    });
}

// The diagnostics uploader counts the store's notes; the engine's stall reports become automatic
// reports (the uploader sends at most one an hour for a reason).
void PlumettaApp::startDiagnostics()
{
    DiagnosticUploader &uploader = DiagnosticUploader::shared();
    uploader.setPlumetStore(m_plumetStore.get());
    connect(m_syncService.get(), &SyncService::stallReported, &uploader, &DiagnosticUploader::startAutoUpload);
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
    const QString at = Clock::shared().now().toUTC().toString(Qt::ISODate);
    prefs.setValue(kFirstOpenedAtKey, at);
    QVariantMap properties;
    properties.insert(QStringLiteral("first_opened_at"), at);
    properties.insert(QStringLiteral("os_version"), QString(QStringLiteral("Linux ") + m_osVersion));
    AnalyticsHook::track(QStringLiteral("app_first_opened"), properties);
}
