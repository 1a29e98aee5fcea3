#include "panel/KeyboardHandback.h"

#include "platform/x11/X11ErrorTrap.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>

namespace {

Display *x11Display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Whether the window exists and is mapped and viewable; a window that is gone answers with an
// error, which is kept from the application's own handler.
bool isViewable(Display *display, Window window)
{
    const X11ErrorTrap trap(display);
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    return ok && attributes.map_state == IsViewable;
}

} // namespace

void KeyboardHandback::remember()
{
    m_window = 0;
    Display *display = x11Display();
    if (!display)
        return;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(display))
        m_window = focus;
}

void KeyboardHandback::giveBack(const QWidget *panel)
{
    const Window previous = Window(m_window);
    m_window = 0;
    Display *display = x11Display();
    if (!display || previous == None || !panel)
        return;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const bool panelHasIt = panel->internalWinId() && focus == Window(panel->internalWinId());
    const bool lost = focus == None || focus == PointerRoot || focus == DefaultRootWindow(display);
    // Another window the user chose since keeps the keyboard.
    if (!panelHasIt && !lost)
        return;
    if (!isViewable(display, previous))
        return;
    const X11ErrorTrap trap(display);
    XSetInputFocus(display, previous, RevertToParent, CurrentTime);
}

void KeyboardHandback::take(const QWidget *window)
{
    Display *display = x11Display();
    if (!display || !window || !window->internalWinId())
        return;
    const Window own = Window(window->internalWinId());
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == own || !isViewable(display, own))
        return;
    // The window may go meanwhile: its error is no concern of the application's.
    const X11ErrorTrap trap(display);
    XSetInputFocus(display, own, RevertToParent, CurrentTime);
}
