#pragma once

#include "platform/GlobalHotkeyBackend.h"

#include <QHash>
#include <QList>

class QSocketNotifier;

// Global shortcuts on X11: passive key grabs (XGrabKey) on the root window over a private
// connection to the display named by $DISPLAY, so Qt's own connection is left alone. Each chord is
// grabbed with and without CapsLock and NumLock, which X counts as modifiers. A press is reported
// when its key is released: the server ends our grab at that release, so keystrokes that the
// receiver then synthesises reach the focused window. Auto-repeat is detectable on this connection,
// so a held key is one press.
class X11HotkeyBackend : public GlobalHotkeyBackend
{
    Q_OBJECT

public:
    explicit X11HotkeyBackend(QObject *parent = nullptr);
    ~X11HotkeyBackend() override;

    bool grab(quint32 id, KeyChord chord) override;
    void ungrab(quint32 id) override;

private:
    struct Grab
    {
        KeyChord chord;
        QList<unsigned int> masks; // the chord's modifiers with each lock combination
    };

    bool ensureConnection();
    unsigned int numLockMask() const;
    void ungrabMasks(quint32 keyCode, const QList<unsigned int> &masks);
    // Events Xlib already read from the socket (during an XSync) do not wake the notifier.
    void readQueuedLater();
    void readEvents();

    void *m_display = nullptr; // Display*, kept opaque so Xlib's macros stay out of this header
    unsigned long m_root = 0;
    int m_minKeyCode = 0;
    int m_maxKeyCode = 0;
    QSocketNotifier *m_notifier = nullptr;
    QHash<quint32, Grab> m_grabs;
    // Keys whose grabbed press awaits its release: keycode to id.
    QHash<quint32, quint32> m_pressed;
};
