#include "platform/x11/X11KeyboardGrab.h"

#include <QPointer>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

} // namespace

X11KeyboardGrab::X11KeyboardGrab(QObject *parent)
    : QObject(parent)
{
}

X11KeyboardGrab::~X11KeyboardGrab()
{
    // Closing the connection ends its grab.
    delete m_notifier;
    if (m_display)
        XCloseDisplay(dpy(m_display));
}

bool X11KeyboardGrab::ensureConnection()
{
    if (m_display)
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    m_display = display;
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyboardGrab::readEvents);
    return true;
}

bool X11KeyboardGrab::grab()
{
    if (m_held)
        return true;
    if (!ensureConnection())
        return false;
    Display *display = dpy(m_display);
    m_held = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime)
        == GrabSuccess;
    return m_held;
}

void X11KeyboardGrab::release()
{
    if (!m_held)
        return;
    m_held = false;
    XUngrabKeyboard(dpy(m_display), CurrentTime);
    XSync(dpy(m_display), False);
    // Presses read during the sync belong to the time the grab was held.
    if (XQLength(dpy(m_display)) > 0)
        QMetaObject::invokeMethod(this, &X11KeyboardGrab::readEvents, Qt::QueuedConnection);
}

void X11KeyboardGrab::readEvents()
{
    const QPointer<X11KeyboardGrab> self(this);
    while (m_display && XPending(dpy(m_display)) > 0) {
        XEvent ev;
        XNextEvent(dpy(m_display), &ev);
        if (ev.type != KeyPress || !m_held)
            continue;
        Q_EMIT keyPressed(ev.xkey.keycode, ev.xkey.state);
        if (!self)
            return;
    }
}
