/*
 * Prepares the test's X display the way a desktop looks: it starts openbox or xfwm4 as a child
 * process, docks a bar window that reserves a screen strip, and lets tests pause or drain the
 * window manager. Every call goes through the one connection opened in the constructor.
 * startWindowManager polls root properties until the manager is up and then re-docks a bar that
 * was already there. dock() sets the dock type and strut properties and maps the bar again until
 * the manager lists it. holdWindowManager sends SIGSTOP or SIGCONT, and settleWindowManager waits
 * on a frame-extents round trip.
 */
#include "support/DesktopBar.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

#include <signal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The header keeps the connection as void *; this casts it back to Xlib's Display.
Display *dpy(void *display) { return static_cast<Display *>(display); }

bool rootHas(Display *display, const char *property, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    // Asks for one item of exactly `type`. A property that is missing or of another type gives
    // count 0, so both count as absent.
    const bool found = XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, property, False), 0,
                                          1, False, type, &actual, &format, &count, &remaining, &data)
            == Success
        && count == 1;
    if (data)
        XFree(data);
    return found;
}

// Openbox names itself first and sets the work area once it manages the screen: a dock mapped
// before that would be missed.
bool windowManagerRunning(Display *display)
{
    return rootHas(display, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) && rootHas(display, "_NET_WORKAREA", XA_CARDINAL);
}

} // namespace

DesktopBar::DesktopBar()
    : m_display(XOpenDisplay(nullptr))
{
}

DesktopBar::~DesktopBar()
{
    // The bar goes first while the connection is open, then the window manager (whose cleanup also
    // needs the connection), and only then is the display closed.
    removeBar();
    stopWindowManager();
    if (m_display)
        XCloseDisplay(dpy(m_display));
}

void DesktopBar::stopWindowManager()
{
    if (m_windowManager) {
        // Terminate first, kill only if it has not exited within 5 s, then wait again so the
        // process is reaped before the QProcess is dropped.
        m_windowManager->terminate();
        if (!m_windowManager->waitForFinished(5000))
            m_windowManager->kill();
        m_windowManager->waitForFinished(5000);
        m_windowManager.reset();
    }
    if (m_display) {
        // The window manager's check window outlives it on the root: clear it for the next one.
        XDeleteProperty(dpy(m_display), DefaultRootWindow(dpy(m_display)),
                        XInternAtom(dpy(m_display), "_NET_SUPPORTING_WM_CHECK", False));
        XDeleteProperty(dpy(m_display), DefaultRootWindow(dpy(m_display)),
                        XInternAtom(dpy(m_display), "_NET_WORKAREA", False));
        XSync(dpy(m_display), False);
    }
}

bool DesktopBar::startWindowManager(WindowManager manager)
{
    if (!m_display)
        return false;
    // Read before removeBar() sets m_bar to 0. The stored m_edge and m_geometry height are then
    // used to dock again under the new manager.
    const bool docked = m_bar != 0;
    removeBar();
    // What a window manager of an earlier run (or this bar's last one) left on the root would pass
    // for this one.
    stopWindowManager();
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (manager == WindowManager::Xfwm4)
        m_windowManager->start(QStringLiteral("xfwm4"),
                               {QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable")});
    else
        m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // On failure the QProcess is kept, so stopWindowManager later terminates whatever did start.
    if (!m_windowManager->waitForStarted(5000))
        return false;
    // Polls every 20 ms for up to 10 s, and gives up early once the process has exited.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (windowManagerRunning(dpy(m_display))) {
            if (docked)
                dock(m_edge, m_geometry.height());
            return true;
        }
        if (m_windowManager->state() == QProcess::NotRunning)
            return false;
        QThread::msleep(20);
    }
    return false;
}

bool DesktopBar::holdWindowManager(bool hold)
{
    if (!m_windowManager || m_windowManager->state() != QProcess::Running)
        return false;
    // Flushes requests already queued so they reach the server before the manager is stopped; they
    // then wait for it in order.
    XSync(dpy(m_display), False);
    return ::kill(pid_t(m_windowManager->processId()), hold ? SIGSTOP : SIGCONT) == 0;
}

bool DesktopBar::settleWindowManager()
{
    Display *display = dpy(m_display);
    if (!display)
        return false;
    // A 1x1 window that is never mapped. It serves only to receive the manager's
    // _NET_FRAME_EXTENTS answer.
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = probe;
    event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    event.xclient.format = 32;
    // The request goes to the root with the substructure masks, as window managers expect for
    // client messages. Because the manager handles events in order, an answer shows that
    // everything sent earlier has been handled.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    bool answered = false;
    for (const QDeadlineTimer deadline(10000); !answered && !deadline.hasExpired();) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        XGetWindowProperty(display, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data);
        // Four cardinals (left, right, top, bottom) mean the manager answered. The loop polls
        // every 10 ms for up to 10 s.
        answered = data && count == 4;
        if (data)
            XFree(data);
        if (!answered)
            QThread::msleep(10);
    }
    // The probe is destroyed whether or not an answer came.
    XDestroyWindow(display, probe);
    XSync(display, False);
    return answered;
}

void DesktopBar::dock(Edge edge, int thickness)
{
    removeBar();
    m_edge = edge;
    Display *display = dpy(m_display);
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    // For example, on a 1920x1080 screen with thickness 30: Top gives (0,0,1920,30) and Bottom
    // gives (0,1050,1920,30).
    m_geometry = edge == Edge::Top ? QRect(0, 0, width, thickness) : QRect(0, height - thickness, width, thickness);
    const Window bar = XCreateSimpleWindow(display, DefaultRootWindow(display), m_geometry.x(), m_geometry.y(),
                                           unsigned(width), unsigned(thickness), 0, 0, 0x303030);
    const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display, bar, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&dock), 1);
    // left, right, top, bottom, then the start and end of each strip.
    long strut[12] = {};
    // For Top, index 2 is the top strut and index 9 is top_end_x, so 30 pixels are reserved across
    // x 0 to 1919. For Bottom, indices 3 and 11 are used the same way.
    if (edge == Edge::Top) {
        strut[2] = thickness;
        strut[9] = width - 1;
    } else {
        strut[3] = thickness;
        strut[11] = width - 1;
    }
    XChangeProperty(display, bar, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(strut), 12);
    // Also sets the legacy strut, which uses only the first four entries of the same array.
    XChangeProperty(display, bar, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(strut), 4);
    // Clicks on the bar are the bar's, as a panel's are: on the root window they would open the
    // window manager's desktop menu.
    XSelectInput(display, bar, ButtonPressMask | ButtonReleaseMask);
    XMapWindow(display, bar);
    XSync(display, False);
    // Stored before the wait so removeBar() can destroy the bar even if the manager never lists
    // it.
    m_bar = bar;
    // A map that crossed the window manager's start is never managed, and its strut never counts:
    // map it again until the window manager lists it.
    for (int attempt = 0; attempt < 100 && !managed(bar); ++attempt) {
        QThread::msleep(50);
        if (attempt % 20 == 19) {
            XUnmapWindow(display, bar);
            XMapWindow(display, bar);
            XSync(display, False);
        }
    }
}

bool DesktopBar::managed(unsigned long window) const
{
    Display *display = dpy(m_display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    bool listed = false;
    // Reads up to 4096 windows. With no client list, or a failed read, the window counts as
    // unmanaged.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0,
                           4096, False, XA_WINDOW, &type, &format, &count, &remaining, &data)
            == Success
        && data) {
        const auto *windows = reinterpret_cast<const Window *>(data);
        // Xlib returns format-32 data as an array of long, so it can be searched as Window values.
        listed = std::find(windows, windows + count, Window(window)) != windows + count;
        XFree(data);
    }
    return listed;
}

void DesktopBar::removeBar()
{
    // Nothing to do when no bar is docked or the display never opened.
    if (!m_bar || !m_display)
        return;
    XDestroyWindow(dpy(m_display), Window(m_bar));
    XSync(dpy(m_display), False);
    // Zero marks the bar as not docked, which window() reports and startWindowManager checks.
    m_bar = 0;
}
