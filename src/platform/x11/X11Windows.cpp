#include "platform/x11/X11Windows.h"

#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <xcb/xcb.h>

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
    Window rootReturn = None;
    Window child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(dpy(display), root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask))
        return 0;
    return child;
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
        Window root = None;
        Window parent = None;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy(display), current, &root, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == root)
            break;
        current = parent;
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

} // namespace X11Windows
