#include "platform/x11/X11KeySynth.h"

#include "platform/x11/X11KeyboardGrab.h"
#include "platform/x11/X11Windows.h"

#include <QList>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>

namespace {

Display *dpy(void *display) { return static_cast<Display *>(display); }

struct ModifierKey
{
    unsigned int mask;
    KeySym keysym;
};

// The key that stands for each modifier of a chord.
constexpr std::array<ModifierKey, 4> modifierKeys{{
    {ControlMask, XK_Control_L},
    {ShiftMask, XK_Shift_L},
    {Mod1Mask, XK_Alt_L},
    {Mod4Mask, XK_Super_L},
}};

} // namespace

X11KeySynth::~X11KeySynth()
{
    if (m_display)
        XCloseDisplay(dpy(m_display));
}

bool X11KeySynth::ensureConnection()
{
    if (m_display)
        return true;
    if (m_failed)
        return false;
    Display *display = XOpenDisplay(nullptr);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (display && !XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        display = nullptr;
    }
    m_failed = !display;
    m_display = display;
    return display;
}

quint64 X11KeySynth::focusedWindow()
{
    if (!ensureConnection())
        return 0;
    return X11Windows::focused(m_display);
}

quint64 X11KeySynth::windowUnderPointer()
{
    if (!ensureConnection())
        return 0;
    return X11Windows::underPointer(m_display);
}

KeySynth::Program X11KeySynth::programOf(quint64 window)
{
    if (!window || !ensureConnection())
        return Program::other;
    const X11Windows::Class found = X11Windows::classOf(m_display, window);
    return programOfClass(found.instance, found.className);
}

bool X11KeySynth::sameProgram(quint64 a, quint64 b)
{
    if (!a || !b || !ensureConnection())
        return false;
    return X11Windows::sameProgram(m_display, a, b);
}

bool X11KeySynth::sendChord(quint32 modifiers, char32_t character, quint64 onlyTo)
{
    if (!ensureConnection())
        return false;
    Display *display = dpy(m_display);
    // Asked of the server right before the keys go out, on the connection that sends them. While
    // this program holds the keyboard (the history panel) the keys would come back to it.
    if (X11KeyboardGrab::anyHeld() || (onlyTo && focusedWindow() != onlyTo))
        return false;
    // Latin-1 characters have the keysym of the same value; the layout decides which key types it.
    const KeyCode key = character < 0x100 || character == insertKey ? XKeysymToKeycode(display, KeySym(character)) : 0;
    if (!key)
        return false;
    QList<KeyCode> chordModifiers;
    for (const ModifierKey &modifier : modifierKeys) {
        if (!(modifiers & modifier.mask))
            continue;
        const KeyCode code = XKeysymToKeycode(display, modifier.keysym);
        if (!code)
            return false;
        chordModifiers.append(code);
    }

    // Every modifier key still down (the shortcut's Shift and Super while the user lets go) would
    // join the chord and could fire the shortcut again: release them first.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    if (XModifierKeymap *map = XGetModifierMapping(display)) {
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            if (code && (keys[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
        XFreeModifiermap(map);
    }

    for (KeyCode code : std::as_const(chordModifiers))
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    for (auto it = chordModifiers.crbegin(); it != chordModifiers.crend(); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    return true;
}
