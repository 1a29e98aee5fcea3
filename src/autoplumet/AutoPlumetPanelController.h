#pragma once

#include "autoplumet/AutoPlumetView.h"

#include <QObject>
#include <QPointer>

class AutoPlumetService;
class SubscriptionService;

// Owner of the Auto Plumet history panel: a small decorated tool window, 360 × 460, titled
// "Auto Plumet", that stays above other windows. It is built on the first show() that finds both
// services set, centred then, and kept for the rest of the run: closing only hides it, and the
// next show() brings back the same window with the same view state where the user left it. It
// never takes the keyboard focus, so "Paste at cursor" pastes into the application the user was
// in; while it is shown and the user is on it, it holds the keyboard (an X11 keyboard grab, let go
// for each paste, a click elsewhere, the focus moving on, and when it hides), so Up, Down, Return,
// Shift+Return, Delete and Escape drive it. The application makes one with both services.
// In a Wayland session it takes the focus instead, and closes when the focus leaves the program, as
// the notes panel does.
class AutoPlumetPanelController : public QObject
{
    Q_OBJECT

public:
    static constexpr int panelWidth = 360;
    static constexpr int panelHeight = 460;

    // show() does nothing while either service is missing. `copiedMarkSleep` times the view's
    // "Copied" mark; empty: a timer.
    AutoPlumetPanelController(SubscriptionService *subscription, AutoPlumetService *autoPlumet,
                              AutoPlumetView::Sleep copiedMarkSleep = {}, QObject *parent = nullptr);
    ~AutoPlumetPanelController() override;

    // Builds the panel on first use, shows it and raises it.
    void show();

    // The panel, once built.
    QWidget *window() const { return m_window; }
    AutoPlumetView *view() const { return m_view; }

    bool isPanelVisible() const;
    // Hides the panel, keeping it for the next show().
    void closePanel();
    // The open-panel shortcut's toggle: closes the panel when shown and it has the focus (or never
    // takes it, as on X11); otherwise shows it, raised and with the focus.
    void togglePanel();
    // Whether the panel is shown with the keyboard focus.
    bool hasFocus() const;

private:
    void build();

    QPointer<SubscriptionService> m_subscription;
    QPointer<AutoPlumetService> m_autoPlumet;
    AutoPlumetView::Sleep m_copiedMarkSleep;
    QPointer<QWidget> m_window;
    QPointer<AutoPlumetView> m_view;
};
