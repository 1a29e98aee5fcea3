#include "platform/x11/X11KeyboardGrab.h"

#include <QPointer>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

// How often the focus is asked for while the keyboard is held; a round trip to the server only.
constexpr int kFocusWatchMs = 40;

unsigned long inputFocus(Display *display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

int qtKey(KeySym sym)
{
    if (sym >= XK_a && sym <= XK_z)
        return Qt::Key_A + int(sym - XK_a);
    if (sym >= XK_A && sym <= XK_Z)
        return Qt::Key_A + int(sym - XK_A);
    if (sym >= XK_0 && sym <= XK_9)
        return Qt::Key_0 + int(sym - XK_0);
    switch (sym) {
    case XK_Up:
    case XK_KP_Up: return Qt::Key_Up;
    case XK_Down:
    case XK_KP_Down: return Qt::Key_Down;
    case XK_Return: return Qt::Key_Return;
    case XK_KP_Enter: return Qt::Key_Enter;
    case XK_Delete:
    case XK_KP_Delete: return Qt::Key_Delete;
    case XK_Escape: return Qt::Key_Escape;
    case XK_Tab: return Qt::Key_Tab;
    case XK_ISO_Left_Tab: return Qt::Key_Backtab;
    case XK_Home:
    case XK_KP_Home: return Qt::Key_Home;
    case XK_End:
    case XK_KP_End: return Qt::Key_End;
    case XK_Page_Up:
    case XK_KP_Page_Up: return Qt::Key_PageUp;
    case XK_Page_Down:
    case XK_KP_Page_Down: return Qt::Key_PageDown;
    default: return Qt::Key_unknown;
    }
}

} // namespace

X11KeyboardGrab::X11KeyboardGrab(QObject *parent)
    : QObject(parent)
    , m_focusWatch(new QTimer(this))
{
    connect(&m_connection, &X11PrivateConnection::eventsPending, this, &X11KeyboardGrab::readEvents);
    m_focusWatch->setInterval(kFocusWatchMs);
    connect(m_focusWatch, &QTimer::timeout, this, &X11KeyboardGrab::checkFocus);
}

// Closing the connection (m_connection goes with this) ends its grab.
X11KeyboardGrab::~X11KeyboardGrab()
{
    if (m_held)
        --s_held;
}

bool X11KeyboardGrab::grab()
{
    if (m_held)
        return true;
    if (!m_connection.open())
        return false;
    Display *display = dpy(m_connection.display());
    m_held = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime)
        == GrabSuccess;
    if (m_held) {
        ++s_held;
        m_focusAtGrab = inputFocus(display);
        m_focusWatch->start();
    }
    return m_held;
}

void X11KeyboardGrab::release()
{
    m_focusWatch->stop();
    if (!m_held)
        return;
    m_held = false;
    --s_held;
    Display *display = dpy(m_connection.display());
    XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    // Presses read during the sync belong to the time the grab was held.
    m_connection.announceQueuedLater();
}

void X11KeyboardGrab::checkFocus()
{
    if (!m_held || inputFocus(dpy(m_connection.display())) == m_focusAtGrab)
        return;
    Q_EMIT focusMoved();
}

void X11KeyboardGrab::readEvents()
{
    const QPointer<X11KeyboardGrab> self(this);
    while (m_connection.isOpen() && XPending(dpy(m_connection.display())) > 0) {
        XEvent ev;
        XNextEvent(dpy(m_connection.display()), &ev);
        // Another layout (or a changed one): the symbols are looked up in it from now on.
        if (ev.type == MappingNotify)
            XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.type != KeyPress || !m_held)
            continue;
        // The symbol the layout gives the key with these modifiers and this group.
        KeySym sym = NoSymbol;
        char text[8];
        XLookupString(&ev.xkey, text, sizeof text, &sym, nullptr);
        Q_EMIT keyPressed(qtKey(sym), ev.xkey.keycode, ev.xkey.state);
        if (!self)
            return;
    }
}
