#pragma once

#include "autoplumet/Hotkey.h"
#include "platform/GlobalHotkeyBackend.h"

#include <QLatin1String>
#include <Qt>

#include <array>
#include <optional>

// The one table between stored bindings and this desktop's keys. A stored key code names a key
// position (8 is the key labelled C on a US keyboard), so a binding means the same key whatever the
// layout; on X11 that position is the Linux input code + 8. Every key code with a position on a
// PC keyboard is in the table; those without a name of their own here are shown "Key N". A code
// with no position at all names no key that could be pressed, and cannot be bound.
// The modifier bits stand for Super (command), Shift, Alt (option) and Ctrl (control).
namespace HotkeyKeys {

struct Key
{
    quint32 code;       // stored key code
    quint32 x11KeyCode; // X keycode of the same position
    QLatin1String name; // shown to the user
};

struct Modifier
{
    quint32 mask;    // Hotkey modifier bit
    quint32 x11Mask; // X core modifier mask
    QLatin1String name;
    Qt::KeyboardModifier qt; // Qt's name for it (Super is Meta)
};

inline constexpr quint32 codeS = 1;
inline constexpr quint32 codeC = 8;
inline constexpr quint32 codeV = 9;
inline constexpr quint32 codeInsert = 114;

// The key with that stored code, or with that X keycode; nullptr when the table has none.
const Key *find(quint32 code);
const Key *findX11(quint32 x11KeyCode);
// Ctrl, Alt, Shift, Super: the order in which they are shown.
const std::array<Modifier, 4> &modifiers();

// The X chord of a binding; nothing when its key is not in the table. Modifier bits other than the
// four are dropped.
std::optional<KeyChord> x11Chord(const Hotkey &hotkey);
// The binding of a key pressed on X11 (keycode and the event's modifier state); nothing when the
// key is not in the table. Locks and other modifiers do not count.
std::optional<Hotkey> fromX11(quint32 x11KeyCode, quint32 x11State);

// The modifier bits of Qt's modifiers; others are dropped.
quint32 maskFromQt(Qt::KeyboardModifiers modifiers);
// The key that types a Qt key on a US layout (Shift+1's "!" is the 1 key, Backtab is Tab); nullptr
// when the table has none. For key events that carry no X keycode.
const Key *findQtKey(int qtKey);

// The binding in the notation of the desktop's shortcut portal: modifiers (CTRL, ALT, SHIFT, LOGO)
// and the key's keysym name joined by "+" ("SHIFT+LOGO+s"); empty when the key has no such name here.
QString portalTrigger(const Hotkey &hotkey);

// What Linux applications take as copy and paste: Ctrl+C and Ctrl+V.
Hotkey syntheticCopy();
Hotkey syntheticPaste();
// What terminal emulators take as paste: Ctrl+Shift+V (the clipboard) or, in those of the xterm
// line, Shift+Insert (the primary selection).
Hotkey terminalPaste();
Hotkey terminalPastePrimary();

} // namespace HotkeyKeys
