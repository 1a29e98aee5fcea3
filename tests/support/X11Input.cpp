/*
 * Finds a process's top-level windows on the X display and drives them with XTest's synthetic
 * input, using plain Xlib. The free functions open a connection per call through open(), so
 * nothing is shared between calls and each connection closes on return. WindowPing is the
 * exception: it keeps one connection across round trips so that the root-window events it selected
 * keep queuing there. Lookup runs through mappedWindows, which keeps the root's viewable children
 * whose _NET_WM_PID matches; findWindow then filters those by title. Calls that read or address a
 * window that may have vanished run under IgnoredXErrors or a local handler, so an error becomes
 * an empty or false result.
 */
#include "support/X11Input.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QElapsedTimer>

#include <memory>

#include <poll.h>

namespace {

// Deleter for DisplayPtr. unique_ptr skips it for a null pointer, so a failed XOpenDisplay is
// never passed to XCloseDisplay.
struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens the display that DISPLAY names. The result is null when no server answers, and every
// caller checks for that before use.
DisplayPtr open() { return DisplayPtr(XOpenDisplay(nullptr)); }

// While it lives, X errors on the display are ignored: other programs' windows come and go while
// the tree is walked, and Xlib's own handler would end the test at the first one gone.
class IgnoredXErrors
{
public:
    // The lambda captures nothing, so it converts to the plain function pointer XSetErrorHandler
    // takes. It returns 0 for each error, and the handler it replaces is kept. Declare it after
    // the DisplayPtr so that it is destroyed first, while the connection is still open.
    explicit IgnoredXErrors(Display *display)
        : m_display(display)
        , m_previous(XSetErrorHandler([](Display *, XErrorEvent *) { return 0; }))
    {
    }
    ~IgnoredXErrors()
    {
        // XSync makes the server report errors for every request sent so far, so they reach the
        // ignoring handler; restoring first would let an error still in flight reach the previous
        // one.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    // A copy would restore the previous handler twice.
    IgnoredXErrors(const IgnoredXErrors &) = delete;
    IgnoredXErrors &operator=(const IgnoredXErrors &) = delete;

private:
    Display *m_display;
    XErrorHandler m_previous;
};

// Reads one 32-bit item of the window's _NET_WM_PID as CARDINAL and compares it with pid. Xlib
// returns format-32 data as an array of long, so it is read as unsigned long. Anything but exactly
// one returned item counts as not ours.
bool ownedBy(Display *display, Window window, Atom pidAtom, qint64 pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    // Length 1 is counted in 32-bit units, so a single PID is asked for; delete is False, so
    // reading leaves the property in place.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            != Success
        || !data)
        return false;
    const bool ours = items == 1 && qint64(*reinterpret_cast<unsigned long *>(data)) == pid;
    // Freed only on this path: the early return had no buffer.
    XFree(data);
    return ours;
}

// Looks only at direct children of the root. That suffices on a display without a window manager,
// where a program's top-level windows are the root's children. Returns empty when the display, the
// atom or the tree query fails.
QList<Window> mappedWindows(qint64 pid)
{
    QList<Window> found;
    const DisplayPtr display = open();
    if (!display)
        return found;
    // only_if_exists is True: an atom no client ever interned cannot be on any window, so there is
    // nothing to find and the atom is not created.
    const Atom pidAtom = XInternAtom(display.get(), "_NET_WM_PID", True);
    if (pidAtom == None)
        return found;
    // Windows may vanish between XQueryTree and the attribute and property reads below.
    const IgnoredXErrors ignored(display.get());
    Window root = DefaultRootWindow(display.get());
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    // root serves as both the window queried and the slot for its root; the value comes back
    // unchanged.
    if (!XQueryTree(display.get(), root, &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // IsViewable needs the window and all its ancestors mapped. A failed read, such as for a
        // window already gone, also skips it.
        if (!XGetWindowAttributes(display.get(), children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (ownedBy(display.get(), children[i], pidAtom, pid))
            found.append(children[i]);
    }
    // XQueryTree can leave children null when the root has none.
    if (children)
        XFree(children);
    return found;
}

} // namespace

namespace X11Input {

// Reads WM_NAME with XFetchName and decodes the bytes as UTF-8. The result is empty when the
// display fails, the window is gone or it has no name.
QString windowTitle(quint64 window)
{
    const DisplayPtr display = open();
    if (!display)
        return {};
    const IgnoredXErrors ignored(display.get());
    QString title;
    char *name = nullptr;
    if (XFetchName(display.get(), Window(window), &name) && name) {
        title = QString::fromUtf8(name);
        XFree(name);
    }
    return title;
}

// Reads up to 16 atoms of _NET_WM_WINDOW_TYPE (the length is in 32-bit units) and names each one,
// in the property's own order. An atom whose name cannot be fetched is skipped. A missing atom or
// property gives an empty list.
QStringList windowTypes(quint64 window)
{
    QStringList types;
    const DisplayPtr display = open();
    if (!display)
        return types;
    const IgnoredXErrors ignored(display.get());
    const Atom typeAtom = XInternAtom(display.get(), "_NET_WM_WINDOW_TYPE", True);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (typeAtom == None
        || XGetWindowProperty(display.get(), Window(window), typeAtom, 0, 16, False, XA_ATOM, &type, &format, &items,
                              &after, &data)
            != Success
        || !data)
        return types;
    // Atom is Xlib's unsigned long, the width Xlib uses for format-32 items, so the buffer reads
    // directly as atoms.
    const auto *atoms = reinterpret_cast<const Atom *>(data);
    for (unsigned long i = 0; i < items; ++i) {
        if (char *name = XGetAtomName(display.get(), atoms[i])) {
            types.append(QString::fromLatin1(name));
            XFree(name);
        }
    }
    XFree(data);
    return types;
}

// Each title read opens a new connection after the list was taken, so a window gone meanwhile
// reads as an empty title. When several windows share the title, the first in XQueryTree's order
// wins, which is the bottom-most in stacking.
quint64 findWindow(qint64 pid, const QString &title)
{
    for (const Window window : mappedWindows(pid)) {
        if (windowTitle(window) == title)
            return window;
    }
    return 0;
}

// Widens each Window to quint64, so callers need no X headers.
QList<quint64> windows(qint64 pid)
{
    QList<quint64> found;
    for (const Window window : mappedWindows(pid))
        found.append(window);
    return found;
}

// Raises the window and sets the focus; XSync waits until the server has handled both, so any
// error is delivered before the local handler is removed. The handler is a captureless lambda, so
// it reports through a function-local static. RevertToParent hands focus to the parent, here the
// root, if the window later stops being viewable.
bool focus(quint64 window)
{
    const DisplayPtr display = open();
    // Window 0 is None in X and is never a target.
    if (!display || !window)
        return false;
    // A window that was unmapped meanwhile cannot take the focus: that is an answer, not the end of
    // the test (Xlib's own handler would exit).
    static bool failed = false;
    // The static outlives each call, so it is cleared before this one.
    failed = false;
    const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) {
        failed = true;
        return 0;
    });
    XRaiseWindow(display.get(), Window(window));
    XSetInputFocus(display.get(), Window(window), RevertToParent, CurrentTime);
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    return !failed;
}

// Looks the keysym up by name, then finds a keycode that produces it; with none, code is 0 and
// nothing is sent. No modifier is pressed. XSync pushes the press and the release to the server
// before the connection closes.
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

// Checks every character before sending any key, so nothing has been typed when it returns false.
// "Hello" fails at 'H'. A key counts only if its level-0 symbol in group 0 is exactly the wanted
// keysym, so a layout that puts a digit on a shifted level makes the text be refused rather than
// typed wrong.
bool typeText(const QString &text)
{
    const DisplayPtr display = open();
    if (!display)
        return false;
    QList<KeyCode> codes;
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' ';
        if (!plain)
            return false;
        // Letters and digits are their own keysym names, as in "a" or "7"; the space is named
        // "space". The range check above keeps the character within one ASCII byte.
        const QByteArray name = c == u' ' ? QByteArray("space") : QByteArray(1, char(c.unicode()));
        const KeySym sym = XStringToKeysym(name.constData());
        // XStringToKeysym gives NoSymbol for a name it does not know, and the keycode lookup is
        // then skipped.
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display.get(), sym);
        // The key must give the character without Shift.
        if (!code || XkbKeycodeToKeysym(display.get(), code, 0, 0) != sym)
            return false;
        codes.append(code);
    }
    // Each key is pressed and released before the next one. A single XSync then sends them all.
    for (const KeyCode code : std::as_const(codes)) {
        XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    }
    XSync(display.get(), False);
    return true;
}

// Extends typeText to all printable ASCII by pressing Shift_L around keys whose symbol sits on the
// shifted level. A character is taken unshifted if level 0 of its key gives the symbol, and
// shifted if level 1 does and a Shift key exists. Otherwise the whole text is refused before
// anything is sent. Example: '_' found on level 1 goes out as Shift down, key down, key up, Shift
// up.
bool typeKeys(const QString &text)
{
    const DisplayPtr display = open();
    if (!display)
        return false;
    // This is 0 when the keymap has no left Shift; any character that needs Shift then makes the
    // call fail.
    const KeyCode shift = XKeysymToKeycode(display.get(), XK_Shift_L);
    struct Stroke
    {
        KeyCode code;
        bool shifted;
    };
    QList<Stroke> strokes;
    for (const QChar c : text) {
        // Printable ASCII: the key symbol's number is the character's.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
        // So 'A' (0x41) becomes XK_A and ' ' (0x20) becomes XK_space.
        const KeySym sym = KeySym(c.unicode());
        const KeyCode code = XKeysymToKeycode(display.get(), sym);
        if (!code)
            return false;
        // Only group 0 is tried; levels in other groups never are.
        if (XkbKeycodeToKeysym(display.get(), code, 0, 0) == sym)
            strokes.append({code, false});
        else if (shift && XkbKeycodeToKeysym(display.get(), code, 0, 1) == sym)
            strokes.append({code, true});
        else
            return false;
    }
    // Shift is held only around the keys that need it, so it never carries into the next
    // character.
    for (const Stroke &stroke : std::as_const(strokes)) {
        if (stroke.shifted)
            XTestFakeKeyEvent(display.get(), shift, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), stroke.code, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), stroke.code, False, CurrentTime);
        if (stroke.shifted)
            XTestFakeKeyEvent(display.get(), shift, False, CurrentTime);
    }
    XSync(display.get(), False);
    return true;
}

// The size comes from the window's attributes, and the origin from translating the window's (0,0)
// into root coordinates. The result is therefore the inside of the window, without its border,
// placed on the screen. Any failure, including a window gone meanwhile, returns a null QRect.
QRect windowGeometry(quint64 window)
{
    const DisplayPtr display = open();
    if (!display || !window)
        return {};
    const IgnoredXErrors ignored(display.get());
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display.get(), Window(window), &attributes))
        return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    // XTranslateCoordinates returns false when the two windows are on different screens. The child
    // it reports is not used.
    if (!XTranslateCoordinates(display.get(), Window(window), DefaultRootWindow(display.get()), 0, 0, &x, &y, &child))
        return {};
    return QRect(x, y, attributes.width, attributes.height);
}

// Moves the pointer on its current screen (screen -1), then presses and releases button 1. XSync
// sends all three before the connection closes. Coordinates are used as root pixels with no
// scaling, unlike in XTestPointer.
bool click(QPoint position)
{
    const DisplayPtr display = open();
    if (!display)
        return false;
    XTestFakeMotionEvent(display.get(), -1, position.x(), position.y(), CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), 1, False, CurrentTime);
    XSync(display.get(), False);
    return true;
}

// Builds the WM_DELETE_WINDOW client message by hand and sends it to the window with an empty
// event mask, which delivers it to the window's owner. True means only that Xlib accepted the
// event. Whether the window still existed, or closed, is not known here; errors come back later to
// the ignoring handler.
bool closeWindow(quint64 window)
{
    const DisplayPtr display = open();
    if (!display || !window)
        return false;
    const IgnoredXErrors ignored(display.get());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    // only_if_exists is False: the atoms are created if no client has interned them yet, so the
    // message is always complete.
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display.get(), Window(window), False, NoEventMask, &event) != 0;
}

// Keeps the one connection a WindowPing uses for all of its pings, plus the two atoms that answers
// are matched against. It sits behind a pointer, so the header needs no Xlib types.
struct WindowPing::Connection
{
    DisplayPtr display;
    Atom protocols = None;
    Atom ping = None;
};

WindowPing::WindowPing(quint64 window)
    : m_connection(std::make_unique<Connection>())
    , m_window(window)
{
    m_connection->display = open();
    // On a failed open the atoms stay None, and roundTrip returns -1 at once.
    if (!m_connection->display)
        return;
    Display *display = m_connection->display.get();
    m_connection->protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    m_connection->ping = XInternAtom(display, "_NET_WM_PING", False);
    // The answer goes to the root window, to whoever listens for its changes or its children's
    // (programs send it with either mask).
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask | SubstructureNotifyMask);
    // Flushed now, so the selection is active when the constructor returns rather than with the
    // first ping.
    XFlush(display);
}

WindowPing::~WindowPing() = default;

// Sends one _NET_WM_PING and drains this connection's queue until a ClientMessage echoes the ping
// atom, serial and window, then returns the milliseconds since the send. Unrelated events are read
// and dropped. Between drains it polls the socket for up to 5 ms and then runs idle, so the
// timeout is checked about every 5 ms. Example: with timeoutMs 1000 and no answer, it returns -1
// after about a second.
qint64 WindowPing::roundTrip(int timeoutMs, const std::function<void()> &idle)
{
    Display *display = m_connection->display.get();
    if (!display || !m_window)
        return -1;
    // A small number as the ping's time: the program takes only times later than its own.
    const long serial = ++m_serial;
    {
        // Errors are ignored only while sending: a window that has vanished makes the ping go
        // nowhere, and the wait ends in -1.
        const IgnoredXErrors ignored(display);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(m_window);
        event.xclient.message_type = m_connection->protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(m_connection->ping);
        event.xclient.data.l[1] = serial;
        // The third slot carries the window itself, and the answer must echo it.
        event.xclient.data.l[2] = long(m_window);
        XSendEvent(display, Window(m_window), False, NoEventMask, &event);
        XFlush(display);
    }
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < timeoutMs) {
        // XPending also reads whatever the socket holds into the queue, so events that arrived
        // during poll are seen here.
        while (XPending(display)) {
            XEvent event{};
            XNextEvent(display, &event);
            // Matching on the serial and the window too keeps a late answer to an earlier,
            // timed-out ping, or an answer from another window, from counting for this one.
            if (event.type == ClientMessage && event.xclient.message_type == m_connection->protocols
                && Atom(event.xclient.data.l[0]) == m_connection->ping && event.xclient.data.l[1] == serial
                && quint64(event.xclient.data.l[2]) == m_window)
                return elapsed.elapsed();
        }
        // poll's result does not matter: whether data came or 5 ms passed, idle runs and the queue
        // is checked again.
        pollfd wait{ConnectionNumber(display), POLLIN, 0};
        (void)poll(&wait, 1, 5);
        if (idle)
            idle();
    }
    return -1;
}

} // namespace X11Input
