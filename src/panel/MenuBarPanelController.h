#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class AutoPlumetService;
class CorvaneAccountBridge;
class DeviceService;
class GlobalPointerMonitor;
class MenuBarPanel;
class MenuBarView;
class PlumetStore;
class StatusItem;
class SubscriptionService;
class SyncService;
class UpdaterService;
class QWidget;

// Owner of the tray icon and the floating note panel that drops down from it. One instance for the
// whole process (shared()); it lives on the main thread and is never torn down.
//
// The application hands it its services once (configure); install() then creates the tray icon and
// builds the panel. The panel is built once and afterwards only shown and hidden, so the view keeps
// its expanded card and a pending confirmation across openings. While the panel is shown, clicks in
// other applications close it: a left click on release (unless a drag began with that press), a
// right or middle click at once.
class MenuBarPanelController : public QObject
{
    Q_OBJECT

public:
    static MenuBarPanelController &shared();

    // Stores the services; nothing is built here. Services are not owned and must outlive the
    // controller's use of them (the application keeps them for the whole run). The panel needs the
    // store, the updater and the device service; without the sync engine it does not pull. The
    // account-side services (subscription, bridge, autoPlumet) may be null until their subsystem
    // exists.
    void configure(PlumetStore *store, SyncService *sync, SubscriptionService *subscription, UpdaterService *updater,
                   CorvaneAccountBridge *bridge, DeviceService *device, AutoPlumetService *autoPlumet = nullptr);

    // Creates the tray icon and builds the panel. Later calls do nothing.
    void install();
    // Builds the panel and lays it out without showing it.
    void preparePanel();
    // Opens the panel under the tray icon (centred on the screen when the tray reports no place).
    void show();
    // Closes the panel and stops watching outside clicks.
    void hidePanel();
    // The end-of-launch refresh: pull and push of notes, then the clipboard history. Only while an
    // account is signed in; nothing at all while the subscription service is missing.
    void performLaunchRefresh();
    // A new root widget for the Settings window, or nullptr while a required service or the
    // Settings view factory is missing. The caller owns the widget.
    QWidget *makeSettingsRoot();

    ~MenuBarPanelController() override;

    MenuBarPanel *panel() const;
    MenuBarView *view() const;
    StatusItem *statusItem() const;
    bool isPanelVisible() const;
    bool isMonitoring() const;
    // The outside-click monitor in use, once the panel has been shown (null without one).
    GlobalPointerMonitor *pointerMonitor() const;

    // Hooks for windows that other subsystems build; each stays a no-op until it is set.
    // The Settings root (the Settings form of the onboarding subsystem).
    void setSettingsViewFactory(std::function<QWidget *()> factory) { m_settingsFactory = std::move(factory); }
    // The Settings window ("Settings…" and the open-settings notification).
    void setShowSettingsHandler(std::function<void()> handler) { m_showSettings = std::move(handler); }
    // The Auto Plumet panel ("Auto Plumet…").
    void setShowAutoPlumetHandler(std::function<void()> handler) { m_showAutoPlumet = std::move(handler); }
    // "Check for updates…"; the updater service's check once it is wired.
    void setCheckForUpdatesHandler(std::function<void()> handler) { m_checkForUpdates = std::move(handler); }
    // Quitting ("Quit Plumetta"); QCoreApplication::quit when unset.
    void setQuitHandler(std::function<void()> handler) { m_quit = std::move(handler); }
    // Launch-refresh steps of services that do not exist yet (account state, clipboard history).
    // isAuthenticated: whether an account is signed in; unset, an account active in the store
    // counts as signed in. It also decides, with the sync engine's switch, whether the delete
    // confirmation speaks of this device or of all the user's devices.
    void setIsAuthenticatedProvider(std::function<bool()> provider) { m_isAuthenticated = std::move(provider); }
    // The clipboard-history steps of the launch refresh (Auto Plumet): the shortcut state, then
    // the history. Unset steps are skipped.
    void setAutoPlumetRefresh(std::function<void()> applyHotkeyState, std::function<QCoro::Task<void>()> refreshHistory)
    {
        m_applyHotkeyState = std::move(applyHotkeyState);
        m_refreshHistory = std::move(refreshHistory);
    }

    // Tests and other platforms replace the tray icon and the outside-click monitor. Must be called
    // before install() / show(). The controller takes ownership.
    void setStatusItemForTesting(std::unique_ptr<StatusItem> item);
    void setPointerMonitorForTesting(std::unique_ptr<GlobalPointerMonitor> monitor);
    // Restores the controller to its unconfigured state (tests only): hides and destroys the panel,
    // drops the services, hooks, tray icon and monitor.
    void resetForTesting();

    // The actions of the panel view's footer menu (hide first, then open).
    void openSettingsFromPanel();
    void openAutoPlumetFromPanel();
    void checkForUpdatesFromPanel();
    void quitFromPanel();
    // The open-settings notification: opens Settings, neither shows nor hides the panel.
    void handleOpenSettingsNotification();

Q_SIGNALS:
    void panelShown();
    void panelHidden();
    // A left click outside the application was released; `closed` is false when a drag began
    // with it and the panel stayed open.
    void outsideClickHandled(bool closed);

private:
    MenuBarPanelController();

    void ensurePanel();
    void statusButtonClicked();
    void positionPanel();
    void installMonitors();
    void removeMonitors();
    void onOutsideLeftDown(QPoint globalPos);
    void onOutsideLeftUp(QPoint globalPos);
    void onOutsideOtherDown(QPoint globalPos);
    bool isInsideApplication(QPoint globalPos) const;
    bool isAuthenticated() const;
    bool deletesEverywhere() const;
    QCoro::Task<void> runLaunchRefresh();

    std::unique_ptr<StatusItem> m_statusItem;
    QPointer<MenuBarPanel> m_panel;
    QPointer<MenuBarView> m_view;

    PlumetStore *m_store = nullptr;
    SyncService *m_sync = nullptr;
    SubscriptionService *m_subscription = nullptr;
    UpdaterService *m_updater = nullptr;
    CorvaneAccountBridge *m_bridge = nullptr;
    DeviceService *m_device = nullptr;
    AutoPlumetService *m_autoPlumet = nullptr;

    std::unique_ptr<GlobalPointerMonitor> m_monitor;
    bool m_monitorCreated = false;
    bool m_monitoring = false;
    bool m_awaitingMouseUp = false;
    quint64 m_dragChangeCountAtDown = 0;

    std::function<QWidget *()> m_settingsFactory;
    std::function<void()> m_showSettings;
    std::function<void()> m_showAutoPlumet;
    std::function<void()> m_checkForUpdates;
    std::function<void()> m_quit;
    std::function<bool()> m_isAuthenticated;
    std::function<void()> m_applyHotkeyState;
    std::function<QCoro::Task<void>()> m_refreshHistory;
};
