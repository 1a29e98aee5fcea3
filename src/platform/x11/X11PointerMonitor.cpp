#include "platform/x11/X11PointerMonitor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

// Buttons 4 to 7 are the scroll wheel's steps, not presses.
bool isWheelButton(int button) { return button >= 4 && button <= 7; }

} // namespace

X11PointerMonitor::X11PointerMonitor(QObject *parent)
    : GlobalPointerMonitor(parent)
{
}

X11PointerMonitor::~X11PointerMonitor() { stop(); }

bool X11PointerMonitor::start()
{
    if (m_active)
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;

    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &m_xiOpcode, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        XCloseDisplay(display);
        return false;
    }
    const Window root = DefaultRootWindow(display);

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISelectEvents(display, root, &mask, 1);

    // Without XFixes a drag cannot be told from a click; every release then counts as a click.
    int fixesError = 0;
    if (XFixesQueryExtension(display, &m_fixesEventBase, &fixesError)) {
        m_dragAtom = XInternAtom(display, "XdndSelection", False);
        XFixesSelectSelectionInput(display, root, m_dragAtom, XFixesSetSelectionOwnerNotifyMask);
    } else {
        m_fixesEventBase = -1;
    }
    XFlush(display);

    m_display = display;
    m_root = root;
    m_active = true;
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11PointerMonitor::readEvents);
    return true;
}

void X11PointerMonitor::stop()
{
    if (!m_active)
        return;
    m_active = false;
    // stop() may run inside the notifier's own signal (a handler closes the panel).
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    XCloseDisplay(dpy(m_display));
    m_display = nullptr;
}

QPoint X11PointerMonitor::pointerPosition() const
{
    Window rootReturn = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int buttons = 0;
    XQueryPointer(dpy(m_display), m_root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons);
    // X reports device pixels; Qt's global positions are device independent.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    return QPoint(qRound(rootX / ratio), qRound(rootY / ratio));
}

void X11PointerMonitor::readEvents()
{
    // Signals may stop the monitor (a handler closes the panel): re-check after every event.
    while (m_active && XPending(dpy(m_display)) > 0) {
        XEvent ev;
        XNextEvent(dpy(m_display), &ev);
        if (m_fixesEventBase >= 0 && ev.type == m_fixesEventBase + XFixesSelectionNotify) {
            const auto *notify = reinterpret_cast<const XFixesSelectionNotifyEvent *>(&ev);
            if (notify->selection == m_dragAtom)
                ++m_dragChangeCount;
            continue;
        }
        if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != m_xiOpcode)
            continue;
        if (!XGetEventData(dpy(m_display), &ev.xcookie))
            continue;
        const int type = ev.xcookie.evtype;
        const auto *raw = static_cast<const XIRawEvent *>(ev.xcookie.data);
        const int button = raw->detail;
        XFreeEventData(dpy(m_display), &ev.xcookie);
        if (isWheelButton(button))
            continue;
        const QPoint pos = pointerPosition();
        if (type == XI_RawButtonPress) {
            if (button == 1)
                Q_EMIT leftButtonPressed(pos);
            else
                Q_EMIT otherButtonPressed(pos);
        } else if (type == XI_RawButtonRelease && button == 1) {
            Q_EMIT leftButtonReleased(pos);
        }
    }
}
