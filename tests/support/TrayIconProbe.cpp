#include "support/TrayIconProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace {

int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

unsigned long windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    unsigned long pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32 && count == 1)
        pid = *reinterpret_cast<unsigned long *>(data);
    if (data)
        XFree(data);
    return pid;
}

std::vector<Window> childrenOf(Display *display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
        out.assign(children, children + count);
        XFree(children);
    }
    return out;
}

} // namespace

bool TrayIconProbe::shown(qint64 pid)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Windows come and go while the tree is walked.
    const auto previous = XSetErrorHandler(&ignoreXErrors);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    bool shown = false;
    for (const Window topLevel : childrenOf(display, DefaultRootWindow(display))) {
        if (windowPid(display, topLevel, pidAtom) == static_cast<unsigned long>(pid))
            continue;
        std::vector<Window> pending = childrenOf(display, topLevel);
        while (!pending.empty() && !shown) {
            const Window window = pending.back();
            pending.pop_back();
            if (windowPid(display, window, pidAtom) == static_cast<unsigned long>(pid)) {
                XWindowAttributes attributes;
                shown = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
            }
            const std::vector<Window> below = childrenOf(display, window);
            pending.insert(pending.end(), below.begin(), below.end());
        }
        if (shown)
            break;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return shown;
}

