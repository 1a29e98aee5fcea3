#pragma once

#include "platform/KeySynth.h"

#include <QHash>
#include <QList>
#include <QPair>

#include <functional>

// Records the chords posted; onChord lets a test play the focused program's reaction. Windows of
// one program share the bits above the lowest 21, as X numbers them.
class FakeKeySynth : public KeySynth
{
public:
    quint64 focusedWindow() override { return focus; }
    Program programOf(quint64 window) override { return programs.value(window, Program::other); }
    bool sameProgram(quint64 a, quint64 b) override { return a && b && (a >> 21) == (b >> 21); }
    bool sendChord(quint32 modifiers, char32_t character, quint64 onlyTo) override
    {
        if (onlyTo && onlyTo != focus) {
            ++refused;
            return false;
        }
        chords.append({modifiers, character});
        if (onChord)
            onChord(modifiers, character);
        return true;
    }

    QList<QPair<quint32, char32_t>> chords;
    std::function<void(quint32, char32_t)> onChord;
    // The window with the focus, as the chord's receiver sees it; chords for another are refused.
    quint64 focus = 0x400001;
    // Windows of terminals.
    QHash<quint64, Program> programs;
    int refused = 0;
};
