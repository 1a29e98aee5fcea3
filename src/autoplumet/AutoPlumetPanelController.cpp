#include "autoplumet/AutoPlumetPanelController.h"

#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/AutoPlumetView.h"
#include "autoplumet/HotkeyManager.h"
#include "notes/PlumetTheme.h"
#include "platform/x11/X11WindowState.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "ui/FocusLossClose.h"
#include "ui/ScreenFit.h"

#include <QGuiApplication>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

AutoPlumetPanelController::AutoPlumetPanelController(SubscriptionService *subscription, AutoPlumetService *autoPlumet,
                                                     AutoPlumetView::Sleep copiedMarkSleep, QObject *parent)
    : QObject(parent)
    , m_subscription(subscription)
    , m_autoPlumet(autoPlumet)
    , m_copiedMarkSleep(std::move(copiedMarkSleep))
{
}

AutoPlumetPanelController::~AutoPlumetPanelController() { delete m_window.data(); }

void AutoPlumetPanelController::show()
{
    if (!m_subscription || !m_autoPlumet)
        return;
    if (!m_window)
        build();
    // A tool window still gets a task-bar button from some bars (tint2): it is a panel of the
    // program, as the notes panel is. Asked before each showing; the window manager forgets it.
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    if (x11)
        X11WindowState::skipTaskbarAndPager(m_window->winId());
    m_window->show();
    // Asked again once mapped, as the notes panel does: a window manager still busy with the last
    // hiding drops the property written above.
    if (x11)
        X11WindowState::requestSkipTaskbarAndPager(m_window->winId());
    m_window->raise();
    // Where the panel takes the focus, its list has the keys.
    if (!m_window->testAttribute(Qt::WA_ShowWithoutActivating)) {
        m_window->activateWindow();
        m_view->setFocus(Qt::ActiveWindowFocusReason);
    }
}

bool AutoPlumetPanelController::isPanelVisible() const { return m_window && m_window->isVisible(); }

void AutoPlumetPanelController::closePanel()
{
    if (m_window)
        m_window->close();
}

bool AutoPlumetPanelController::hasFocus() const
{
    return isPanelVisible() && QGuiApplication::focusWindow()
        && QGuiApplication::focusWindow() == m_window->windowHandle();
}

void AutoPlumetPanelController::togglePanel()
{
    // A panel that takes the focus and lacks it (another window covers it) comes to the front
    // first; one that never takes the focus closes whenever it is shown.
    const bool takesFocus = m_window && !m_window->testAttribute(Qt::WA_ShowWithoutActivating);
    if (isPanelVisible() && (!takesFocus || hasFocus()))
        closePanel();
    else
        show();
}

void AutoPlumetPanelController::build()
{
    // A tool window does not keep the application running when it closes; closing a window
    // without WA_DeleteOnClose only hides it.
    auto *window
        = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName(QStringLiteral("AutoPlumetPanel"));
    window->setWindowTitle(QStringLiteral("Auto Plumet"));
    // Showing it, or clicking into it, must leave the keyboard with the application in front.
    // In a Wayland session it takes the focus as windows do there: its keys reach it only so, and
    // the clipboard takes an entry only from the window with the focus.
    const bool wayland = m_autoPlumet->hotkeys().desktop() == HotkeyManager::Desktop::wayland;
    window->setAttribute(Qt::WA_ShowWithoutActivating, !wayland);
    window->setWindowFlag(Qt::WindowDoesNotAcceptFocus, !wayland);
    // The panel has its own colours whatever the desktop's palette: cream under ink, over every
    // area, the scroll area's content included (QScrollArea fills it with the window colour).
    QPalette palette = window->palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        palette.setColor(role, PlumetTheme::cream());
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, PlumetTheme::ink());
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new AutoPlumetView(m_autoPlumet, true, m_copiedMarkSleep, window);
    // Keys drive the list while the panel is on screen, without the focus leaving the program
    // that is pasted into.
    m_view->setGrabsKeyboard(QGuiApplication::platformName() == QLatin1String("xcb"));
    connect(m_view, &AutoPlumetView::closeRequested, this, &AutoPlumetPanelController::closePanel);
    if (wayland)
        m_view->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_view);
    // Centred, and shorter on a screen without room for it: the list scrolls.
    ScreenFit::install(window, QSize(panelWidth, panelHeight));
    m_window = window;
    // Where it takes the focus, it closes when the focus leaves it, as the notes panel does.
    auto *focusLoss = new FocusLossClose(
        window, [this] { closePanel(); }, this);
    focusLoss->setEnabled(wayland);
}
