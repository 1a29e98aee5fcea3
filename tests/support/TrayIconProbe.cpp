/*
 * Answers each question over a new X connection. It walks the window tree below every top-level
 * window that does not belong to the process, looking for a viewable window whose _NET_WM_PID
 * equals the process id. iconGeometry then maps that window's origin to root coordinates. X errors
 * from windows that vanish mid-walk are ignored.
 */
#include "support/TrayIconProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace {

// Returning 0 discards the error, whereas the default handler would end the test process.
int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

unsigned long windowPid(Display *display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    unsigned long pid = 0;
    // Takes the value only from a single 32-bit CARDINAL, which Xlib returns as a long. Any other
    // answer leaves pid at 0.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && format == 32 && count == 1)
        pid = *reinterpret_cast<unsigned long *>(data);
    // The buffer belongs to Xlib and is freed whether or not its value was used.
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

// The tray icon's window of the process: shown, inside another program's window; None when there is none.
Window findIcon(Display *display, qint64 pid)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (const Window topLevel : childrenOf(display, DefaultRootWindow(display))) {
        // Skips the process's own top-level windows entirely. A window of the process counts only
        // when it sits inside another program's window, as an embedded tray icon does.
        if (windowPid(display, topLevel, pidAtom) == static_cast<unsigned long>(pid))
            continue;
        std::vector<Window> pending = childrenOf(display, topLevel);
        // This is a depth-first walk on an explicit stack. The children of a matching window that
        // is not viewable are still pushed, so a viewable match deeper down is found.
        while (!pending.empty()) {
            const Window window = pending.back();
            pending.pop_back();
            if (windowPid(display, window, pidAtom) == static_cast<unsigned long>(pid)) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
                    return window;
            }
            const std::vector<Window> below = childrenOf(display, window);
            pending.insert(pending.end(), below.begin(), below.end());
        }
    }
    return None;
}

// Runs query with a connection to the display; X errors are ignored, since windows come and go
// while the tree is walked.
template <typename Result, typename Query>
Result withDisplay(Result fallback, Query query)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return fallback;
    const auto previous = XSetErrorHandler(&ignoreXErrors);
    const Result result = query(display);
    // Flushes errors from the query's requests while ignoreXErrors is still installed, before the
    // previous handler is restored.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return result;
}

} // namespace

bool TrayIconProbe::shown(qint64 pid)
{
    return withDisplay(false, [pid](Display *display) { return findIcon(display, pid) != None; });
}

QRect TrayIconProbe::iconGeometry(qint64 pid)
{
    return withDisplay(QRect(), [pid](Display *display) {
        const Window icon = findIcon(display, pid);
        XWindowAttributes attributes;
        if (icon == None || !XGetWindowAttributes(display, icon, &attributes))
            return QRect();
        int x = 0;
        int y = 0;
        Window child = None;
        // Maps the icon's corner (0, 0) to the root window to get its screen position; the size
        // comes from its attributes.
        if (!XTranslateCoordinates(display, icon, DefaultRootWindow(display), 0, 0, &x, &y, &child))
            return QRect();
        return QRect(x, y, attributes.width, attributes.height);
    });
}
