#pragma once

#include "platform/GlobalHotkeyBackend.h"

#include <QHash>
#include <QList>

// Global shortcuts driven by the test. Grabs follow the X rules: a chord another program holds
// (takeElsewhere) is refused, as is a chord that another id of ours holds. press() stands for the
// user pressing and releasing a chord in the window `focus`; fire() for an event that arrives
// for an id whatever it holds now (a late one).
class FakeHotkeyBackend : public GlobalHotkeyBackend
{
    Q_OBJECT

public:
    using GlobalHotkeyBackend::GlobalHotkeyBackend;

    bool grab(quint32 id, KeyChord chord) override
    {
        ungrab(id);
        if (!m_available || m_elsewhere.contains(chord))
            return false;
        for (const KeyChord &held : std::as_const(m_grabs)) {
            if (held == chord)
                return false;
        }
        m_grabs.insert(id, chord);
        ++m_grabCount;
        return true;
    }
    void ungrab(quint32 id) override { m_grabs.remove(id); }

    // The chord held for each id now.
    const QHash<quint32, KeyChord> &grabs() const { return m_grabs; }
    // Successful grabs so far.
    int grabCount() const { return m_grabCount; }

    void takeElsewhere(KeyChord chord) { m_elsewhere.append(chord); }
    // Every grab fails from now on (no display).
    void setAvailable(bool available) { m_available = available; }

    // Reports the press to the id holding the chord; false when none holds it.
    bool press(KeyChord chord, quint64 focus = 0x400001)
    {
        for (auto it = m_grabs.cbegin(); it != m_grabs.cend(); ++it) {
            if (it.value() == chord) {
                Q_EMIT activated(it.key(), focus);
                return true;
            }
        }
        return false;
    }
    void fire(quint32 id) { Q_EMIT activated(id, 0); }

private:
    QHash<quint32, KeyChord> m_grabs;
    QList<KeyChord> m_elsewhere;
    bool m_available = true;
    int m_grabCount = 0;
};
