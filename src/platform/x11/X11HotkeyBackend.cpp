#include "platform/x11/X11HotkeyBackend.h"

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11Windows.h"

#include <QPointer>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

// The modifiers a chord may hold; CapsLock and NumLock are never part of one.
constexpr unsigned int chordModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

} // namespace

X11HotkeyBackend::X11HotkeyBackend(QObject *parent)
    : GlobalHotkeyBackend(parent)
{
    connect(&m_connection, &X11PrivateConnection::eventsPending, this, &X11HotkeyBackend::readEvents);
}

// Closing the connection (m_connection goes with this) releases every grab it holds.
X11HotkeyBackend::~X11HotkeyBackend() = default;

bool X11HotkeyBackend::ensureConnection()
{
    if (m_connection.isOpen())
        return true;
    if (!m_connection.open())
        return false;
    Display *display = dpy(m_connection.display());
    XDisplayKeycodes(display, &m_minKeyCode, &m_maxKeyCode);
    m_root = DefaultRootWindow(display);
    return true;
}

unsigned int X11HotkeyBackend::numLockMask() const
{
    Display *display = dpy(m_connection.display());
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap *map = XGetModifierMapping(display);
    unsigned int mask = 0;
    if (map && numLock) {
        for (int mod = 0; mod < 8 && !mask; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numLock) {
                    mask = 1u << mod;
                    break;
                }
            }
        }
    }
    if (map)
        XFreeModifiermap(map);
    // A NumLock on one of the chord's own modifiers (or on CapsLock) would make variants collide.
    if (mask & (chordModifierMask | LockMask))
        return 0;
    return mask;
}

bool X11HotkeyBackend::grab(quint32 id, KeyChord chord)
{
    if (!ensureConnection())
        return false;
    ungrab(id);
    if ((chord.modifiers & ~chordModifierMask) != 0 || chord.keyCode < quint32(m_minKeyCode)
        || chord.keyCode > quint32(m_maxKeyCode))
        return false;
    // X lets a client grab the same chord twice without complaint; a chord is one id's alone.
    for (const Grab &held : std::as_const(m_grabs)) {
        if (held.chord == chord)
            return false;
    }

    Display *display = dpy(m_connection.display());
    const unsigned int numLock = numLockMask();
    QList<unsigned int> masks{chord.modifiers, chord.modifiers | LockMask};
    if (numLock)
        masks << (chord.modifiers | numLock) << (chord.modifiers | numLock | LockMask);

    bool refused = false;
    {
        // Another client holding the same grab answers BadAccess, which Xlib's default handler would
        // take for a reason to end the process.
        X11ErrorTrap trap(display, BadAccess, X_GrabKey);
        for (unsigned int mask : std::as_const(masks))
            XGrabKey(display, int(chord.keyCode), mask, m_root, False, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        refused = trap.caught();
    }
    if (refused) {
        // Some variants may have been granted; a chord that works only with CapsLock on is no use.
        ungrabMasks(chord.keyCode, masks);
        m_connection.announceQueuedLater();
        return false;
    }
    m_grabs.insert(id, Grab{chord, masks});
    m_connection.announceQueuedLater();
    return true;
}

void X11HotkeyBackend::ungrab(quint32 id)
{
    const auto it = m_grabs.constFind(id);
    if (it == m_grabs.constEnd())
        return;
    const Grab held = *it;
    m_grabs.erase(it);
    m_pressed.removeIf([id](const auto &entry) { return entry.value().id == id; });
    ungrabMasks(held.chord.keyCode, held.masks);
    m_connection.announceQueuedLater();
}

void X11HotkeyBackend::ungrabMasks(quint32 keyCode, const QList<unsigned int> &masks)
{
    Display *display = dpy(m_connection.display());
    // Releases only what this connection holds: grabs of other clients are left alone.
    for (unsigned int mask : masks)
        XUngrabKey(display, int(keyCode), mask, m_root);
    // Synchronously, so that another program may take the chord as soon as this returns.
    XSync(display, False);
}

void X11HotkeyBackend::readEvents()
{
    const QPointer<X11HotkeyBackend> self(this);
    while (m_connection.isOpen() && XPending(dpy(m_connection.display())) > 0) {
        XEvent ev;
        XNextEvent(dpy(m_connection.display()), &ev);
        if (ev.type != KeyPress && ev.type != KeyRelease)
            continue;
        const quint32 keyCode = ev.xkey.keycode;
        if (ev.type == KeyPress) {
            // A repeat of a held key, or a key pressed while our grab is active that is no chord.
            if (m_pressed.contains(keyCode))
                continue;
            const quint32 modifiers = ev.xkey.state & chordModifierMask;
            for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
                if (it->chord.keyCode == keyCode && it->chord.modifiers == modifiers) {
                    // The program the user was in when pressing the chord: what the chord's
                    // action may type into, and only while it keeps the focus.
                    m_pressed.insert(keyCode, Press{it.key(), X11Windows::focused(m_connection.display())});
                    break;
                }
            }
            continue;
        }
        const auto pressed = m_pressed.constFind(keyCode);
        if (pressed == m_pressed.constEnd())
            continue;
        const Press press = *pressed;
        m_pressed.erase(pressed);
        Q_EMIT activated(press.id, press.focus);
        if (!self)
            return;
    }
}
