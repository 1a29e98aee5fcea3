#include "panel/MenuBarPanelController.h"

#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "panel/MenuBarView.h"
#include "panel/StatusItem.h"
#include "platform/GlobalPointerMonitor.h"
#include "ui/MenuBarPanel.h"
#include "ui/PanelGeometry.h"
#include "ui/PanelIcons.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

MenuBarPanelController &MenuBarPanelController::shared()
{
    // Lives until the process ends; never torn down.
    static auto *controller = new MenuBarPanelController();
    return *controller;
}

MenuBarPanelController::MenuBarPanelController() = default;

MenuBarPanelController::~MenuBarPanelController() = default;

MenuBarPanel *MenuBarPanelController::panel() const
{
    return m_panel;
}

MenuBarView *MenuBarPanelController::view() const
{
    return m_view;
}

StatusItem *MenuBarPanelController::statusItem() const
{
    return m_statusItem.get();
}

void MenuBarPanelController::configure(PlumetStore *store, SyncService *sync, SubscriptionService *subscription,
                                       UpdaterService *updater, CorvaneAccountBridge *bridge, DeviceService *device,
                                       AutoPlumetService *autoPlumet)
{
    m_store = store;
    m_sync = sync;
    m_subscription = subscription;
    m_updater = updater;
    m_bridge = bridge;
    m_device = device;
    m_autoPlumet = autoPlumet;
}

void MenuBarPanelController::install()
{
    if (m_statusItem)
        return;
    m_statusItem = std::make_unique<TrayStatusItem>();
    StatusItem *item = m_statusItem.get();
    item->setIcon(PanelIcons::logoIcon());
    item->setToolTip(QStringLiteral("Plumetta"));
    connect(item, &StatusItem::clicked, this, &MenuBarPanelController::statusButtonClicked);
    item->show();
    ensurePanel();
}

void MenuBarPanelController::setStatusItemForTesting(std::unique_ptr<StatusItem> item)
{
    m_statusItem = std::move(item);
    if (m_statusItem) {
        connect(m_statusItem.get(), &StatusItem::clicked, this, &MenuBarPanelController::statusButtonClicked);
        m_statusItem->setIcon(PanelIcons::logoIcon());
        m_statusItem->setToolTip(QStringLiteral("Plumetta"));
        m_statusItem->show();
    }
}

void MenuBarPanelController::setPointerMonitorForTesting(std::unique_ptr<GlobalPointerMonitor> monitor)
{
    removeMonitors();
    m_monitor = std::move(monitor);
    m_monitorCreated = true;
    if (m_monitor) {
        connect(m_monitor.get(), &GlobalPointerMonitor::leftButtonPressed, this, &MenuBarPanelController::onOutsideLeftDown);
        connect(m_monitor.get(), &GlobalPointerMonitor::leftButtonReleased, this, &MenuBarPanelController::onOutsideLeftUp);
        connect(m_monitor.get(), &GlobalPointerMonitor::otherButtonPressed, this, &MenuBarPanelController::onOutsideOtherDown);
    }
}

void MenuBarPanelController::resetForTesting()
{
    hidePanel();
    delete m_panel.data();
    m_panel = nullptr;
    m_view = nullptr;
    m_statusItem.reset();
    m_monitor.reset();
    m_monitorCreated = false;
    configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    m_settingsFactory = {};
    m_showSettings = {};
    m_showAutoPlumet = {};
    m_checkForUpdates = {};
    m_quit = {};
    m_isAuthenticated = {};
    m_applyHotkeyState = {};
    m_refreshHistory = {};
}

void MenuBarPanelController::ensurePanel()
{
    if (m_panel || !m_store || !m_updater || !m_device)
        return;
    auto *panel = new MenuBarPanel();
    auto *view = new MenuBarView(m_store, m_sync, panel);
    MenuBarView::Hooks hooks;
    hooks.hidePanel = [this] { hidePanel(); };
    hooks.showSettings = [this] {
        if (m_showSettings)
            m_showSettings();
    };
    hooks.checkForUpdates = [this] {
        if (m_checkForUpdates)
            m_checkForUpdates();
    };
    hooks.showAutoPlumet = [this] {
        if (m_showAutoPlumet)
            m_showAutoPlumet();
    };
    hooks.quit = [this] { quitFromPanel(); };
    hooks.deletesEverywhere = [this] { return deletesEverywhere(); };
    view->setHooks(std::move(hooks));
    panel->setContent(view);
    m_panel = panel;
    m_view = view;
}

void MenuBarPanelController::preparePanel()
{
    ensurePanel();
    if (m_panel) {
        m_panel->ensurePolished();
        if (QLayout *layout = m_view->layout())
            layout->activate();
    }
}

bool MenuBarPanelController::isPanelVisible() const
{
    return m_panel && m_panel->isVisible();
}

GlobalPointerMonitor *MenuBarPanelController::pointerMonitor() const
{
    return m_monitor.get();
}

bool MenuBarPanelController::isMonitoring() const
{
    return m_monitoring;
}

void MenuBarPanelController::show()
{
    ensurePanel();
    if (!m_panel)
        return;
    positionPanel();
    // Every opening pulls the note list.
    if (m_sync)
        m_store->refreshFromServer(m_sync);
    installMonitors();
    Q_EMIT panelShown();
}

void MenuBarPanelController::positionPanel()
{
    QRect frame;
    const QRect anchor = m_statusItem && m_statusItem->hasButton() ? m_statusItem->geometry() : QRect();
    if (anchor.isEmpty()) {
        // No place reported for the icon: the middle of the screen.
        const QScreen *screen = QGuiApplication::primaryScreen();
        frame = PanelGeometry::centredFrame(screen ? screen->availableGeometry() : QRect(QPoint(0, 0), PanelGeometry::panelSize));
    } else {
        const QScreen *screen = QGuiApplication::screenAt(anchor.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        std::optional<QRect> workArea;
        if (screen)
            workArea = screen->availableGeometry();
        frame = PanelGeometry::frameUnderIcon(anchor, workArea);
    }
    m_panel->showAt(frame);
}

void MenuBarPanelController::hidePanel()
{
    removeMonitors();
    m_awaitingMouseUp = false;
    if (m_panel && m_panel->isVisible()) {
        m_panel->hide();
        Q_EMIT panelHidden();
    }
}

void MenuBarPanelController::statusButtonClicked()
{
    if (m_panel && m_panel->isVisible())
        hidePanel();
    else
        show();
}

void MenuBarPanelController::installMonitors()
{
    removeMonitors();
    m_awaitingMouseUp = false;
    if (!m_monitorCreated) {
        m_monitorCreated = true;
        setPointerMonitorForTesting(GlobalPointerMonitor::createDefault());
    }
    // Without a monitor the panel closes only through the tray icon or its own view.
    m_monitoring = m_monitor && m_monitor->start();
}

void MenuBarPanelController::removeMonitors()
{
    if (m_monitor)
        m_monitor->stop();
    m_monitoring = false;
}

bool MenuBarPanelController::isInsideApplication(QPoint globalPos) const
{
    // The monitor sees every click on the display; clicks in this application's own windows
    // (the panel, its menus, other windows) and on the tray icon are not outside clicks.
    if (m_statusItem && m_statusItem->geometry().contains(globalPos))
        return true;
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        if (window->isVisible() && window->frameGeometry().contains(globalPos))
            return true;
    }
    return false;
}

void MenuBarPanelController::onOutsideLeftDown(QPoint globalPos)
{
    if (!m_monitoring || isInsideApplication(globalPos))
        return;
    m_dragChangeCountAtDown = m_monitor->dragChangeCount();
    m_awaitingMouseUp = true;
}

void MenuBarPanelController::onOutsideLeftUp(QPoint)
{
    if (!m_monitoring || !m_awaitingMouseUp)
        return;
    m_awaitingMouseUp = false;
    // A drag that began with that press (a file dragged towards the panel) keeps the panel open.
    const bool dragged = m_monitor->dragChangeCount() != m_dragChangeCountAtDown;
    if (!dragged)
        hidePanel();
    Q_EMIT outsideClickHandled(!dragged);
}

void MenuBarPanelController::onOutsideOtherDown(QPoint globalPos)
{
    if (!m_monitoring || isInsideApplication(globalPos))
        return;
    hidePanel();
}

bool MenuBarPanelController::isAuthenticated() const
{
    if (m_isAuthenticated)
        return m_isAuthenticated();
    return m_store && m_store->currentAccountScope().has_value();
}

bool MenuBarPanelController::deletesEverywhere() const
{
    return m_sync && m_sync->enabled() && isAuthenticated();
}

void MenuBarPanelController::performLaunchRefresh()
{
    if (!m_subscription && !m_isAuthenticated)
        return;
    auto task = runLaunchRefresh();
    Q_UNUSED(task);
}

QCoro::Task<void> MenuBarPanelController::runLaunchRefresh()
{
    if (!isAuthenticated())
        co_return;
    // Each slot is read again at its step.
    if (m_sync)
        co_await m_sync->listPlumets();
    if (m_sync)
        co_await m_sync->syncAll();
    if (m_applyHotkeyState)
        m_applyHotkeyState();
    if (m_refreshHistory)
        co_await m_refreshHistory();
}

QWidget *MenuBarPanelController::makeSettingsRoot()
{
    if (!m_store || !m_updater || !m_device || !m_settingsFactory)
        return nullptr;
    return m_settingsFactory();
}

void MenuBarPanelController::openSettingsFromPanel()
{
    hidePanel();
    if (m_showSettings)
        m_showSettings();
}

void MenuBarPanelController::openAutoPlumetFromPanel()
{
    hidePanel();
    if (m_showAutoPlumet)
        m_showAutoPlumet();
}

void MenuBarPanelController::checkForUpdatesFromPanel()
{
    hidePanel();
    if (m_checkForUpdates)
        m_checkForUpdates();
}

void MenuBarPanelController::quitFromPanel()
{
    if (m_quit)
        m_quit();
    else
        QCoreApplication::quit();
}

void MenuBarPanelController::handleOpenSettingsNotification()
{
    if (m_showSettings)
        m_showSettings();
}
