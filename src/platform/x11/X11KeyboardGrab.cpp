#include "platform/x11/X11KeyboardGrab.h"

#include <QPointer>

#include <X11/Xlib.h>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

} // namespace

X11KeyboardGrab::X11KeyboardGrab(QObject *parent)
    : QObject(parent)
{
    connect(&m_connection, &X11PrivateConnection::eventsPending, this, &X11KeyboardGrab::readEvents);
}

// Closing the connection (m_connection goes with this) ends its grab.
X11KeyboardGrab::~X11KeyboardGrab() = default;

bool X11KeyboardGrab::grab()
{
    if (m_held)
        return true;
    if (!m_connection.open())
        return false;
    Display *display = dpy(m_connection.display());
    m_held = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime)
        == GrabSuccess;
    return m_held;
}

void X11KeyboardGrab::release()
{
    if (!m_held)
        return;
    m_held = false;
    Display *display = dpy(m_connection.display());
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    // Presses read during the sync belong to the time the grab was held.
    m_connection.announceQueuedLater();
}

void X11KeyboardGrab::readEvents()
{
    const QPointer<X11KeyboardGrab> self(this);
    while (m_connection.isOpen() && XPending(dpy(m_connection.display())) > 0) {
        XEvent ev;
        XNextEvent(dpy(m_connection.display()), &ev);
        if (ev.type != KeyPress || !m_held)
            continue;
        Q_EMIT keyPressed(ev.xkey.keycode, ev.xkey.state);
        if (!self)
            return;
    }
}
