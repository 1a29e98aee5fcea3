#include "platform/x11/X11PrivateConnection.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

X11PrivateConnection::X11PrivateConnection(QObject *parent)
    : QObject(parent)
{
}

X11PrivateConnection::~X11PrivateConnection()
{
    delete m_notifier;
    if (m_display)
        XCloseDisplay(static_cast<Display *>(m_display));
}

bool X11PrivateConnection::open()
{
    if (m_display)
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The server then sends a held key as repeated presses with one release at the end, instead of
    // a release and a press per repeat.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    m_display = display;
    m_notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11PrivateConnection::eventsPending);
    return true;
}

void X11PrivateConnection::announceQueuedLater()
{
    if (m_display && XQLength(static_cast<Display *>(m_display)) > 0)
        QMetaObject::invokeMethod(this, &X11PrivateConnection::eventsPending, Qt::QueuedConnection);
}
