#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// Synthetic key presses into the focused window of another program, and what is known of that
// window's program. A chord is given by the character its key types in the current keyboard layout
// (or insertKey) and the X core modifier mask to hold (ShiftMask, ControlMask, Mod1Mask for Alt,
// Mod4Mask for Super). Main thread only.
class KeySynth
{
public:
    // The Insert key, which types no character.
    static constexpr char32_t insertKey = 0xff63;

    // How a program takes copy and paste keys. In a terminal emulator Ctrl+C interrupts the
    // running command: the selection is its primary selection, and it pastes with its own key.
    enum class Program {
        other,                  // Ctrl+C and Ctrl+V
        terminal,               // pastes the clipboard with Ctrl+Shift+V
        terminalPastingPrimary, // pastes the primary selection with Shift+Insert (xterm, rxvt, st)
    };

    virtual ~KeySynth() = default;

    // The window that has the keyboard focus now (where the focus follows the pointer, the
    // program's window under the pointer, which the keys go to); 0 when it cannot be told.
    virtual quint64 focusedWindow() = 0;
    // The program's window under the pointer; 0 when it cannot be told.
    virtual quint64 windowUnderPointer() = 0;
    // The program of the window, told by the WM_CLASS of the window or of its nearest ancestor that
    // has one.
    virtual Program programOf(quint64 window) = 0;
    // Whether both windows belong to the same program: on X11 the same client connection or the
    // same process (a program may own a selection through a second connection). False when either
    // is 0.
    virtual bool sameProgram(quint64 a, quint64 b) = 0;
    // The kind of program with that WM_CLASS instance and class name.
    static Program programOfClass(const QString &instance, const QString &className);
    // Releases the modifiers that are still held down (the keys of the shortcut that led here),
    // then presses the modifiers, presses and releases the key, and releases the modifiers. When
    // `onlyTo` is not 0 the chord is posted only while that window has the focus: keys meant for
    // one program must not land in another that took the focus meanwhile. Nothing is posted while
    // this program holds the keyboard (the history panel's grab). False when nothing was posted: no
    // display, no key types the character, the keyboard held here, or the focus moved.
    virtual bool sendChord(quint32 modifiers, char32_t character, quint64 onlyTo) = 0;

    // XTest on X11 (the xcb platform with a display); elsewhere one that posts nothing.
    static std::unique_ptr<KeySynth> createDefault();
};
