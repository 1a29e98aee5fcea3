#include "panel/KeyboardHandback.h"

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Property.h"
#include "platform/x11/X11Windows.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <vector>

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

Atom activeWindowAtom(Display *display)
{
    // The display is the application's one connection: the atom never changes.
    static const Atom atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    return atom;
}

} // namespace

quint64 KeyboardHandback::activeWindow()
{
    Display *display = x11Display();
    if (!display)
        return 0;
    const std::vector<unsigned long> active
        = X11Property::items32(display, DefaultRootWindow(display), activeWindowAtom(display), 1, XA_WINDOW);
    return active.size() == 1 ? quint64(active.front()) : 0;
}

bool KeyboardHandback::isActiveWindowChange(const QByteArray &eventType, void *message)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    Display *display = x11Display();
    if (!display)
        return false;
    const auto *change = static_cast<const xcb_property_notify_event_t *>(message);
    return change->window == DefaultRootWindow(display) && change->atom == activeWindowAtom(display);
}

bool KeyboardHandback::isOwnWindow(quint64 window, const QWidget *ownWindow)
{
    // Every window the application makes comes from its one connection, so shares its id's base.
    return ownWindow && ownWindow->internalWinId() && X11Windows::sameClient(window, ownWindow->internalWinId());
}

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
