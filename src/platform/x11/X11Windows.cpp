#include "platform/x11/X11Windows.h"

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Property.h"

#include <QHash>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <xcb/xcb.h>

#include <optional>
#include <vector>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

// The bits of a resource id that a client chooses; the rest is the client's base. The same for
// every client of a server; Xlib keeps it private, xcb hands it over with the connection's setup.
quint32 resourceIdMask()
{
    static const quint32 mask = [] {
        int screen = 0;
        xcb_connection_t *connection = xcb_connect(nullptr, &screen);
        quint32 bits = 0;
        if (!xcb_connection_has_error(connection))
            bits = xcb_get_setup(connection)->resource_id_mask;
        xcb_disconnect(connection);
        return bits;
    }();
    return mask;
}

// The window's parent, or None at a top-level window (its parent is the root) or on failure.
Window parentBelowRoot(Display *display, Window window)
{
    Window root = None;
    Window parent = None;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return None;
    if (children)
        XFree(children);
    return parent == root ? None : parent;
}

bool hasProperty(Display *display, Window window, Atom property)
{
    const std::optional<X11Property::Value> value = X11Property::read(display, window, property, 0);
    return value && value->type != None;
}

// The client PID the server recorded for the connection that made the window; 0 when it has none
// (a remote client), nothing when the server cannot tell (no X Resource extension).
std::optional<qint64> clientProcess(Display *display, Window window)
{
    // Client PIDs came with version 1.2 of the extension; asked once per connection (main thread).
    static QHash<Display *, bool> supported;
    auto known = supported.constFind(display);
    if (known == supported.constEnd()) {
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        const bool has = XResQueryExtension(display, &event, &error) && XResQueryVersion(display, &major, &minor)
            && (major > 1 || (major == 1 && minor >= 2));
        known = supported.insert(display, has);
    }
    if (!*known)
        return std::nullopt;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *values = nullptr;
    qint64 pid = 0;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count && pid <= 0; ++i)
            pid = XResGetClientPid(&values[i]);
        XResClientIdsDestroy(count, values);
    }
    return pid > 0 ? pid : 0;
}

qint64 declaredProcess(Display *display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window current = window;
    for (int depth = 0; current != None && depth < 8; ++depth) {
        const std::vector<unsigned long> pid = X11Property::items32(display, current, pidAtom, 1, XA_CARDINAL);
        // Xlib hands a 32-bit item over as a long.
        if (pid.size() == 1 && long(pid.front()) > 0)
            return qint64(long(pid.front()));
        current = parentBelowRoot(display, current);
    }
    return 0;
}

} // namespace

namespace X11Windows {

quint64 focused(void *display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy(display), &focus, &revert);
    const Window root = DefaultRootWindow(dpy(display));
    if (focus != PointerRoot && focus != root)
        return focus;
    return underPointer(display);
}

quint64 underPointer(void *display)
{
    // Windows may go while they are walked.
    const X11ErrorTrap trap(display);
    Display *d = dpy(display);
    const Window root = DefaultRootWindow(d);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    Window current = root;
    Window topLevel = None;
    // A frame holds the managed window, which holds the toolkit's own child windows.
    for (int depth = 0; depth < 16; ++depth) {
        Window rootReturn = None;
        Window child = None;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(d, current, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask) || child == None)
            break;
        if (topLevel == None)
            topLevel = child;
        if (hasProperty(d, child, wmState))
            return child;
        current = child;
    }
    return topLevel;
}

Class classOf(void *display, quint64 window)
{
    // Another program's window may be gone by the time it is asked about.
    const X11ErrorTrap trap(display);
    Window current = Window(window);
    // A few levels at most: a toolkit's child windows, then the window manager's frame.
    for (int depth = 0; current != None && depth < 8; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(dpy(display), current, &hint)) {
            Class found{QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
            XFree(hint.res_name);
            XFree(hint.res_class);
            return found;
        }
        current = parentBelowRoot(dpy(display), current);
    }
    return {};
}

bool sameClient(quint64 a, quint64 b)
{
    // Below any client's base: None, PointerRoot.
    if (a <= PointerRoot || b <= PointerRoot)
        return false;
    const quint32 mask = resourceIdMask();
    if (!mask)
        return a == b;
    return (a & ~quint64(mask)) == (b & ~quint64(mask));
}

qint64 processOf(void *display, quint64 window)
{
    if (window <= PointerRoot)
        return 0;
    // A window's own word for its process is taken only where the server has none to give: a
    // remote program's PID is a number of another machine. The server answers by the client's
    // part of the id, also for a window that is gone: no error to trap, one round trip.
    if (const std::optional<qint64> pid = clientProcess(dpy(display), Window(window)))
        return *pid;
    // Another program's window may be gone by the time it is asked about.
    const X11ErrorTrap trap(display);
    return declaredProcess(dpy(display), Window(window));
}

bool sameProgram(void *display, quint64 a, quint64 b)
{
    if (sameClient(a, b))
        return true;
    const qint64 first = processOf(display, a);
    return first && first == processOf(display, b);
}

} // namespace X11Windows
