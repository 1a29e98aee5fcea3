#include "panel/MenuBarPanelController.h"

#include "foundation/Tasks.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "panel/MenuBarView.h"
#include "panel/StatusItem.h"
#include "platform/GlobalPointerMonitor.h"
#include "ui/FocusLossClose.h"
#include "ui/MenuBarPanel.h"
#include "ui/PanelGeometry.h"
#include "ui/PanelIcons.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// How long after an outside click the tray's report of a click on the icon is taken for that
// same click: a status-notifier host passes the click on as soon as the button is released.
constexpr qint64 kIconClickFollowsMs = 2000;
// The same for a closing by the focus leaving: the bar that holds the icon may take the focus with
// the press, and the host passes the click on at the release.
constexpr qint64 kIconClickAfterFocusLossMs = 700;
// How long after the panel was mapped again on another output its focus may be away.
constexpr qint64 kRefitFocusMs = 1000;

} // namespace

MenuBarPanelController::MenuBarPanelController(PanelServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_closesOnFocusLoss(FocusLossClose::isWaylandDesktop())
{
}

void MenuBarPanelController::setClosesOnFocusLoss(bool closes)
{
    m_closesOnFocusLoss = closes;
    if (m_focusLoss)
        m_focusLoss->setEnabled(closes);
}

MenuBarPanelController::~MenuBarPanelController()
{
    removeMonitors();
    // A top-level window: nothing else deletes it.
    delete m_panel.data();
}

MenuBarPanel *MenuBarPanelController::panel() const { return m_panel; }

MenuBarView *MenuBarPanelController::view() const { return m_view; }

QMenu *MenuBarPanelController::trayMenu() const { return m_trayMenu.get(); }

StatusItem *MenuBarPanelController::statusItem() const { return m_statusItem.get(); }

void MenuBarPanelController::install()
{
    if (m_statusItem)
        return;
    m_statusItem = std::make_unique<TrayStatusItem>();
    StatusItem *item = m_statusItem.get();
    item->setIcon(PanelIcons::logoIcon());
    item->setToolTip(QStringLiteral("Plumetta"));
    connectStatusItem();
    item->show();
    // The panel is built when it first opens (show() or preparePanel()): an idle tray icon does
    // not carry the panel's widgets, fonts and cards.
}

void MenuBarPanelController::adoptStatusItem(std::unique_ptr<StatusItem> item)
{
    m_statusItem = std::move(item);
    if (m_statusItem) {
        connectStatusItem();
        m_statusItem->setIcon(PanelIcons::logoIcon());
        m_statusItem->setToolTip(QStringLiteral("Plumetta"));
        m_statusItem->show();
    }
}

void MenuBarPanelController::connectStatusItem()
{
    connect(m_statusItem.get(), &StatusItem::clicked, this, &MenuBarPanelController::statusButtonClicked);
    connect(m_statusItem.get(), &StatusItem::menuRequested, this, &MenuBarPanelController::statusMenuRequested);
    // The secondary click's menu: the panel's footer commands, and a way to quit for a user who
    // never finds the panel's own menu. Made here, not with the panel, because a status-notifier
    // host reads it when the icon appears.
    if (!m_trayMenu) {
        m_trayMenu = std::make_unique<QMenu>();
        MenuBarView::addFooterCommands(m_trayMenu.get(), this,
                                       {[this] {
                                            hidePanel();
                                            Q_EMIT autoPlumetRequested();
                                        },
                                        [this] {
                                            hidePanel();
                                            Q_EMIT updateCheckRequested();
                                        },
                                        [this] {
                                            hidePanel();
                                            Q_EMIT settingsRequested();
                                        },
                                        [this] { Q_EMIT quitRequested(); }});
    }
    m_statusItem->setMenu(m_trayMenu.get());
}

void MenuBarPanelController::adoptPointerMonitor(std::unique_ptr<GlobalPointerMonitor> monitor)
{
    removeMonitors();
    m_monitor = std::move(monitor);
    m_monitorCreated = true;
    if (m_monitor) {
        connect(m_monitor.get(), &GlobalPointerMonitor::leftButtonPressed, this,
                &MenuBarPanelController::onOutsideLeftDown);
        connect(m_monitor.get(), &GlobalPointerMonitor::leftButtonReleased, this,
                &MenuBarPanelController::onOutsideLeftUp);
        connect(m_monitor.get(), &GlobalPointerMonitor::otherButtonPressed, this,
                &MenuBarPanelController::onOutsideOtherDown);
    }
}

void MenuBarPanelController::ensurePanel()
{
    if (m_panel || !m_services.store)
        return;
    auto *panel = new MenuBarPanel();
    auto *view = new MenuBarView(m_services.store, m_services.sync, m_services.editors, panel);
    view->setDeletesEverywhere([this] { return deletesEverywhere(); });
    connect(view, &MenuBarView::closeRequested, this, &MenuBarPanelController::hidePanel);
    connect(view, &MenuBarView::settingsRequested, this, &MenuBarPanelController::settingsRequested);
    connect(view, &MenuBarView::updateCheckRequested, this, &MenuBarPanelController::updateCheckRequested);
    connect(view, &MenuBarView::autoPlumetRequested, this, &MenuBarPanelController::autoPlumetRequested);
    connect(view, &MenuBarView::quitRequested, this, &MenuBarPanelController::quitRequested);
    // The panel's fixed colours, whatever the desktop's palette.
    panel->setPalette(view->palette());
    panel->setContent(view);
    m_panel = panel;
    m_view = view;
    m_focusLoss = new FocusLossClose(
        panel,
        [this] {
            // Mapped again on its output a moment ago: the focus comes back to it.
            if (m_refittedTime.isValid() && m_refittedTime.elapsed() < kRefitFocusMs)
                return;
            hidePanel();
            m_closedByFocusLossTime.start();
        },
        this);
    m_focusLoss->setEnabled(m_closesOnFocusLoss);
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

bool MenuBarPanelController::isPanelVisible() const { return m_panel && m_panel->isVisible(); }

GlobalPointerMonitor *MenuBarPanelController::pointerMonitor() const { return m_monitor.get(); }

bool MenuBarPanelController::isMonitoring() const { return m_monitoring; }

void MenuBarPanelController::show()
{
    m_closedByClickAt.reset();
    ensurePanel();
    if (!m_panel)
        return;
    if (!m_panel->isVisible())
        m_keyboard.remember();
    // The keyboard starts on the panel itself (no control marked), so the first Tab reaches
    // "New Plumet"; a control that had it when the panel closed keeps it.
    if (!m_panel->focusWidget())
        m_view->setFocus(Qt::OtherFocusReason);
    positionPanel();
    followPanelScreen();
    // Every opening pulls the note list.
    if (m_services.sync)
        m_services.store->refreshFromServer(m_services.sync);
    installMonitors();
    Q_EMIT panelShown();
}

void MenuBarPanelController::positionPanel()
{
    const QRect anchor = iconAnchor();
    const QScreen *screen = anchor.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor.center());
    // No place known for the icon: the screen the panel was last on (the primary one before it
    // first shows), which the compositor may correct once it is mapped.
    if (!screen)
        screen = m_panel->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect workArea;
    if (screen)
        workArea = screen->availableGeometry();
    else if (!anchor.isEmpty())
        workArea = anchor;
    else {
        const int m = PanelGeometry::margin;
        workArea = QRect(QPoint(0, 0), PanelGeometry::panelSize.grownBy(QMargins(m, m, m, m)));
    }
    // No place known for the icon (opened before any click on it): the top right of the screen,
    // where most trays are.
    m_panel->showAt(anchor.isEmpty() ? PanelGeometry::topRightFrame(workArea)
                                     : PanelGeometry::frameBesideIcon(anchor, workArea));
}

QRect MenuBarPanelController::iconAnchor() const
{
    // A Wayland compositor places the windows itself, and tells no client where anything is.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {};
    return m_statusItem && m_statusItem->hasButton() ? m_statusItem->geometry() : QRect();
}

void MenuBarPanelController::followPanelScreen()
{
    QWindow *window = m_panel ? m_panel->windowHandle() : nullptr;
    if (!window || m_followsScreen)
        return;
    m_followsScreen = true;
    connect(window, &QWindow::screenChanged, this, &MenuBarPanelController::panelScreenChanged);
}

void MenuBarPanelController::panelScreenChanged()
{
    // Placed by the compositor (no icon to open beside, on Wayland) on another output than the one
    // it was fitted to: mapped again at the size for that output, it is placed there anew.
    const QScreen *screen = m_panel ? m_panel->screen() : nullptr;
    if (!isPanelVisible() || !iconAnchor().isEmpty() || !screen
        || PanelGeometry::topRightFrame(screen->availableGeometry()).size() == m_panel->size())
        return;
    m_refittedTime.start();
    m_panel->hide();
    positionPanel();
}

void MenuBarPanelController::hidePanel()
{
    removeMonitors();
    m_awaitingMouseUp = false;
    if (m_panel && m_panel->isVisible()) {
        m_keyboard.giveBack(m_panel);
        m_panel->hide();
        Q_EMIT panelHidden();
    }
}

void MenuBarPanelController::statusButtonClicked()
{
    // The click that just closed the panel as an outside click was this one on the icon (its
    // place is known from now on): the panel stays closed, as a click on the icon closes it.
    const std::optional<QPoint> closedAt = std::exchange(m_closedByClickAt, std::nullopt);
    if (closedAt && m_closedByClickTime.elapsed() < kIconClickFollowsMs && m_statusItem
        && m_statusItem->geometry().contains(*closedAt) && !isPanelVisible())
        return;
    if (m_closedByFocusLossTime.isValid() && m_closedByFocusLossTime.elapsed() < kIconClickAfterFocusLossMs
        && !isPanelVisible()) {
        m_closedByFocusLossTime.invalidate();
        return;
    }
    if (m_panel && m_panel->isVisible())
        hidePanel();
    else
        show();
}

void MenuBarPanelController::statusMenuRequested()
{
    if (m_trayMenu)
        m_trayMenu->popup(QCursor::pos());
}

void MenuBarPanelController::installMonitors()
{
    removeMonitors();
    m_awaitingMouseUp = false;
    if (!m_monitorCreated) {
        m_monitorCreated = true;
        adoptPointerMonitor(GlobalPointerMonitor::createDefault());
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

void MenuBarPanelController::onOutsideLeftUp(QPoint globalPos)
{
    if (!m_monitoring || !m_awaitingMouseUp)
        return;
    m_awaitingMouseUp = false;
    // A drag that began with that press (a file dragged towards the panel) keeps the panel open.
    const bool dragged = m_monitor->dragChangeCount() != m_dragChangeCountAtDown;
    if (!dragged) {
        if (m_statusItem && m_statusItem->hasButton() && m_statusItem->geometry().isEmpty()) {
            m_closedByClickAt = globalPos;
            m_closedByClickTime.start();
        }
        hidePanel();
    }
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
    if (m_services.account)
        return m_services.account->isAuthenticated();
    return m_services.store && m_services.store->currentAccountScope().has_value();
}

bool MenuBarPanelController::deletesEverywhere() const
{
    return m_services.sync && m_services.sync->enabled() && isAuthenticated();
}

void MenuBarPanelController::performLaunchRefresh()
{
    if (!m_services.account)
        return;
    Tasks::start(this, runLaunchRefresh(), QStringLiteral("Launch refresh"));
}

QCoro::Task<void> MenuBarPanelController::runLaunchRefresh()
{
    // The application may end, and the controller with it, while a step is under way.
    const QPointer<MenuBarPanelController> self(this);
    if (!isAuthenticated())
        co_return;
    if (SyncService *sync = m_services.sync) {
        // The launch pulled already, or is pulling: that pull stands for this one.
        // False when the engine went away meanwhile: the application is closing.
        if (!co_await sync->passNowOrJoin() || !self)
            co_return;
    }
    if (PanelAutoPlumet *autoPlumet = m_services.autoPlumet) {
        autoPlumet->applyHotkeyState();
        co_await autoPlumet->refreshHistory();
    }
}

void MenuBarPanelController::handleOpenSettingsNotification() { Q_EMIT settingsRequested(); }
