#pragma once

#include "platform/KeySynth.h"

#include <QList>
#include <QPair>

#include <functional>

// Records the chords posted; onChord lets a test play the focused program's reaction.
class FakeKeySynth : public KeySynth
{
public:
    quint64 focusedWindow() override { return focus; }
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
    int refused = 0;
};
