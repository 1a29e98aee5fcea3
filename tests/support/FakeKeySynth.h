#pragma once

#include "platform/KeySynth.h"

#include <QHash>
#include <QList>
#include <QPair>

#include <functional>

// Records the chords posted; onChord lets a test play the focused program's reaction. Windows of
// one connection share the bits above the lowest 21, as X numbers them; `processes` puts windows of
// other connections into the program of a window.
class FakeKeySynth : public KeySynth
{
public:
    quint64 focusedWindow() override { return focus; }
    quint64 windowUnderPointer() override { return pointer; }
    Program programOf(quint64 window) override { return programs.value(window, Program::other); }
    bool sameProgram(quint64 a, quint64 b) override
    {
        if (!a || !b)
            return false;
        const auto program = [this](quint64 w) { return processes.value(w, qint64(w >> 21)); };
        return program(a) == program(b);
    }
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
    // Windows of a second connection, with the window (>> 21) of the program they belong to.
    QHash<quint64, qint64> processes;
    // The window under the pointer.
    quint64 pointer = 0;
    int refused = 0;
};
