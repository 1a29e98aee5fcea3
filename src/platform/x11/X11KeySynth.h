#pragma once

#include "platform/KeySynth.h"

// Key presses through the XTEST extension, over a private connection to the display named by
// $DISPLAY (opened on first use), so Qt's own connection is left alone. Events are flushed to the
// server before sendChord returns.
class X11KeySynth : public KeySynth
{
public:
    X11KeySynth() = default;
    ~X11KeySynth() override;
    X11KeySynth(const X11KeySynth &) = delete;
    X11KeySynth &operator=(const X11KeySynth &) = delete;

    quint64 focusedWindow() override;
    quint64 windowUnderPointer() override;
    Program programOf(quint64 window) override;
    bool sameProgram(quint64 a, quint64 b) override;
    bool sendChord(quint32 modifiers, char32_t character, quint64 onlyTo) override;

private:
    bool ensureConnection();

    void *m_display = nullptr; // Display*, kept opaque so Xlib's macros stay out of this header
    bool m_failed = false;
};
