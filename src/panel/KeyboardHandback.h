#pragma once

#include <QtGlobal>

class QByteArray;
class QWidget;

// Hands the keyboard back to the window that had it before the panel took it. On X11 without a
// window manager nobody else does: when a focused window unmaps, the focus falls to the root window
// and typing goes nowhere. Elsewhere (offscreen, Wayland) it does nothing.
class KeyboardHandback
{
public:
    // Notes which window has the keyboard now; call before the panel takes it.
    void remember();
    // When the keyboard is still in `panel` (or fell to the root window), gives it to the window
    // noted by remember(), if that one is still shown. Call before the panel hides.
    void giveBack(const QWidget *panel);
    // Gives the X keyboard focus to `window` when it is elsewhere: an application's own request,
    // which the server carries out whatever the window manager makes of activation requests.
    static void take(const QWidget *window);
    // The window the window manager names as the active one (_NET_ACTIVE_WINDOW), 0 when none or
    // when not on X11.
    static quint64 activeWindow();
    // Whether a native event of the application's X connection tells that the window manager named
    // another active window.
    static bool isActiveWindowChange(const QByteArray &eventType, void *message);
    // Whether `window` (an X window id) is one of the application's own windows.
    static bool isOwnWindow(quint64 window, const QWidget *ownWindow);
    // The window noted by remember() (an X window id), 0 when none.
    quint64 remembered() const { return m_window; }

private:
    quint64 m_window = 0;
};
