#pragma once

#include "panel/KeyboardHandback.h"
#include "panel/PanelServices.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class FocusLossClose;
class GlobalPointerMonitor;
class MenuBarPanel;
class MenuBarView;
class QMenu;
class StatusItem;

// Owner of the tray icon and the floating note panel that drops down from it. The application
// makes one with the panel's services; it lives on the main thread for the whole run.
//
// install() creates the tray icon; the panel is built when it first opens, so an idle tray icon
// does not carry it. The panel is built once and afterwards only shown and hidden, so the view
// keeps its expanded card and a pending confirmation across openings.
// While the panel is shown, clicks in other applications close it: a left click on release (unless
// a drag began with that press), a right or middle click at once. In a Wayland session, where no
// program sees clicks outside its own windows (and through XWayland only those on X windows), it
// closes when the focus leaves the program's windows, as pop-ups do there. The footer's commands close the
// panel (all but quitting) and are passed on as signals.
class MenuBarPanelController : public QObject
{
    Q_OBJECT

public:
    explicit MenuBarPanelController(PanelServices services, QObject *parent = nullptr);
    // Closes and destroys the panel.
    ~MenuBarPanelController() override;

    // Creates the tray icon (the panel waits for its first opening). Later calls do nothing.
    void install();
    // Builds the panel and lays it out without showing it.
    void preparePanel();
    // Opens the panel beside the tray icon (at the screen's top right while the tray reports no
    // place for it), inside the screen's work area, and gives it the keyboard.
    void show();
    // Closes the panel and stops watching outside clicks.
    void hidePanel();
    // The end-of-launch refresh: pull and push of notes, then the clipboard history. Only while an
    // account is signed in.
    void performLaunchRefresh();
    // The open-settings notification: asks for Settings, neither shows nor hides the panel.
    void handleOpenSettingsNotification();

    MenuBarPanel *panel() const;
    MenuBarView *view() const;
    StatusItem *statusItem() const;
    // The tray icon's menu: the footer menu's commands (null before install()).
    QMenu *trayMenu() const;
    bool isPanelVisible() const;
    bool isMonitoring() const;
    // The outside-click monitor in use, once the panel has been shown (null without one).
    GlobalPointerMonitor *pointerMonitor() const;

    // Takes over a tray icon made elsewhere (the launch shows one before the services exist);
    // install() then makes none. Must be called before install().
    void adoptStatusItem(std::unique_ptr<StatusItem> item);
    // Takes over the outside-click monitor (null: none); the first show() otherwise makes the
    // system's own. Must be called before show().
    void adoptPointerMonitor(std::unique_ptr<GlobalPointerMonitor> monitor);
    // Whether the panel closes when the focus leaves the program (by default: in a Wayland session).
    void setClosesOnFocusLoss(bool closes);
    bool closesOnFocusLoss() const { return m_closesOnFocusLoss; }

Q_SIGNALS:
    void panelShown();
    void panelHidden();
    // A left click outside the application was released; `closed` is false when a drag began
    // with it and the panel stayed open.
    void outsideClickHandled(bool closed);
    // What the panel asks of the rest of the application: the Settings window, an update check,
    // the Auto Plumet panel, the end of the run. The panel has closed already, except for the
    // open-settings notification and quitting.
    void settingsRequested();
    void updateCheckRequested();
    void autoPlumetRequested();
    void quitRequested();

private:
    void ensurePanel();
    void connectStatusItem();
    void statusButtonClicked();
    void statusMenuRequested();
    void positionPanel();
    // The tray icon's rectangle to open beside; empty where none is known.
    QRect iconAnchor() const;
    void followPanelScreen();
    void panelScreenChanged();
    void installMonitors();
    void removeMonitors();
    void onOutsideLeftDown(QPoint globalPos);
    void onOutsideLeftUp(QPoint globalPos);
    void onOutsideOtherDown(QPoint globalPos);
    bool isInsideApplication(QPoint globalPos) const;
    bool isAuthenticated() const;
    bool deletesEverywhere() const;
    QCoro::Task<void> runLaunchRefresh();

    const PanelServices m_services;
    // Before the item, so the item (which points at it) goes first.
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<StatusItem> m_statusItem;
    QPointer<MenuBarPanel> m_panel;
    QPointer<MenuBarView> m_view;

    KeyboardHandback m_keyboard;
    std::unique_ptr<GlobalPointerMonitor> m_monitor;
    bool m_monitorCreated = false;
    bool m_monitoring = false;
    bool m_awaitingMouseUp = false;
    quint64 m_dragChangeCountAtDown = 0;
    // Where an outside click closed the panel while the tray had not told where the icon is (a
    // status-notifier host, before the first click on it), and when: that click may have been on
    // the icon, whose own report of it follows.
    std::optional<QPoint> m_closedByClickAt;
    QElapsedTimer m_closedByClickTime;
    bool m_closesOnFocusLoss = false;
    QPointer<FocusLossClose> m_focusLoss;
    bool m_followsScreen = false;
    // When the panel was last mapped again on the output the compositor showed it on.
    QElapsedTimer m_refittedTime;
    // When the panel last closed for the focus leaving: a click on the icon may have taken it.
    QElapsedTimer m_closedByFocusLossTime;
};
