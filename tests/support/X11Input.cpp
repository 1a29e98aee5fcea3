#include "support/X11Input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace {

struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open() { return DisplayPtr(XOpenDisplay(nullptr)); }

bool ownedBy(Display *display, Window window, Atom pidAtom, qint64 pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            != Success
        || !data)
        return false;
    const bool ours = items == 1 && qint64(*reinterpret_cast<unsigned long *>(data)) == pid;
    XFree(data);
    return ours;
}

} // namespace

namespace X11Input {

quint64 findWindow(qint64 pid, const QString &title)
{
    const DisplayPtr display = open();
    if (!display)
        return 0;
    const Atom pidAtom = XInternAtom(display.get(), "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Window root = DefaultRootWindow(display.get());
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display.get(), root, &root, &parent, &children, &count))
        return 0;
    quint64 found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display.get(), children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (!ownedBy(display.get(), children[i], pidAtom, pid))
            continue;
        char *name = nullptr;
        if (XFetchName(display.get(), children[i], &name) && name) {
            if (QString::fromUtf8(name) == title)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

bool focus(quint64 window)
{
    const DisplayPtr display = open();
    if (!display || !window)
        return false;
    XRaiseWindow(display.get(), Window(window));
    XSetInputFocus(display.get(), Window(window), RevertToParent, CurrentTime);
    XSync(display.get(), False);
    return true;
}

bool pressKey(const char *keysym)
{
    const DisplayPtr display = open();
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display.get(), XStringToKeysym(keysym));
    if (!code)
        return false;
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

} // namespace X11Input
