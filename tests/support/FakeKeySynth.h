#pragma once

#include "platform/KeySynth.h"

#include <QList>
#include <QPair>

#include <functional>

// Records the chords posted; onChord lets a test play the focused program's reaction.
class FakeKeySynth : public KeySynth
{
public:
    bool sendChord(quint32 modifiers, char32_t character) override
    {
        chords.append({modifiers, character});
        if (onChord)
            onChord(modifiers, character);
        return true;
    }

    QList<QPair<quint32, char32_t>> chords;
    std::function<void(quint32, char32_t)> onChord;
};
