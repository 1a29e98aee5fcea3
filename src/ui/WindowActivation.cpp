/*
 * Implements application activation for Qt widgets on X11. Applying a policy walks the visible
 * top-level widgets that count as ordinary windows. It sends each one an EWMH _NET_WM_STATE
 * request, adding skip-taskbar and skip-pager for the accessory policy and removing them for any
 * other. Activation raises and activates the active window, or else picks a visible top-level
 * widget, preferring ordinary windows. A single static instance is registered as the shared
 * activation.
 */
#include "ui/WindowActivation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// EWMH: ask the window manager to add or remove the skip-taskbar state of a mapped window.
void setSkipTaskbar(QWidget *window, bool skip)
{
    // The request is skipped when there is no application or X11 connection, or when the widget
    // has no native window yet.
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display() || !window->windowHandle())
        return;
    Display *display = x11->display();
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window->winId());
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = skip ? 1 : 0; // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
    event.xclient.data.l[1] = long(XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False));
    event.xclient.data.l[2] = long(XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False));
    event.xclient.data.l[3] = 1; // source: an application
    // A state change is a request to the window manager, so it goes to the root window with the
    // redirect and notify masks; XFlush sends it at once.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

} // namespace

void WindowActivation::installShared()
{
    // A function-local static lives until the process exits, so the pointer handed to setShared
    // stays valid.
    static WindowActivation activation;
    AppActivation::setShared(&activation);
}

bool WindowActivation::isOrdinaryWindow(const QWidget *widget)
{
    if (!widget || !widget->isWindow() || widget->windowType() != Qt::Window)
        return false;
    // A window that bypasses the window manager has no taskbar entry and is no window the user
    // opened: the tray icon's own window, which the tray host embeds, is one.
    if (widget->windowFlags().testFlag(Qt::BypassWindowManagerHint))
        return false;
    // The tray icon's window class is matched by name through the meta-object system.
    return !widget->inherits("QSystemTrayIconSys");
}

void WindowActivation::applyPolicy(ActivationPolicy policy)
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (isOrdinaryWindow(w) && w->isVisible())
            setSkipTaskbar(w, policy == ActivationPolicy::Accessory);
    }
}

bool WindowActivation::hasVisibleOrdinaryWindow() const
{
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget *w : windows) {
        if (isOrdinaryWindow(w) && w->isVisible())
            return true;
    }
    return false;
}

void WindowActivation::activateIgnoringOtherApps()
{
    // A visible active window is kept; otherwise the top-level widgets are searched for a
    // fallback.
    QWidget *target = QApplication::activeWindow();
    if (!target || !target->isVisible()) {
        target = nullptr;
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (!w->isVisible() || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip)
                continue;
            // The last visible ordinary window in the list wins; any other non-popup, non-tooltip
            // widget is taken only while nothing has been picked.
            if (isOrdinaryWindow(w) || !target)
                target = w;
        }
    }
    if (!target)
        return;
    target->raise();
    target->activateWindow();
}
