#pragma once

#include "platform/GlobalHotkeyBackend.h"
#include "platform/x11/X11PrivateConnection.h"

#include <QHash>
#include <QList>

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
    void readEvents();

    X11PrivateConnection m_connection;
    unsigned long m_root = 0;
    int m_minKeyCode = 0;
    int m_maxKeyCode = 0;
    QHash<quint32, Grab> m_grabs;
    struct Press
    {
        quint32 id = 0;
        quint64 focus = 0; // the window with the focus at the press
    };
    // Keys whose grabbed press awaits its release, by keycode.
    QHash<quint32, Press> m_pressed;
};
