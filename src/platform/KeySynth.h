#pragma once

#include <QtGlobal>

#include <memory>

// Synthetic key presses into the focused window of another program. A chord is given by the
// character its key types in the current keyboard layout and the X core modifier mask to hold
// (ShiftMask, ControlMask, Mod1Mask for Alt, Mod4Mask for Super). Main thread only.
class KeySynth
{
public:
    virtual ~KeySynth() = default;

    // The window that has the keyboard focus now; 0 when it cannot be told.
    virtual quint64 focusedWindow() = 0;
    // Releases the modifiers that are still held down (the keys of the shortcut that led here),
    // then presses the modifiers, presses and releases the key, and releases the modifiers. When
    // `onlyTo` is not 0 the chord is posted only while that window has the focus: keys meant for
    // one program must not land in another that took the focus meanwhile. False when nothing was
    // posted: no display, no key types the character, or the focus moved.
    virtual bool sendChord(quint32 modifiers, char32_t character, quint64 onlyTo) = 0;

    // XTest on X11 (the xcb platform with a display); elsewhere one that posts nothing.
    static std::unique_ptr<KeySynth> createDefault();
};
