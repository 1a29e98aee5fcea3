#pragma once

#include "platform/x11/X11PrivateConnection.h"

#include <QObject>

// Holds the whole keyboard for a window that must not take the focus (an active keyboard grab on
// the root window, over a private connection to the display named by $DISPLAY): while held, every
// key press comes here instead of the focused program, and the focus itself does not move.
// release() gives the keyboard back at once, before it returns, so a synthetic keystroke sent
// right after reaches the focused program.
class X11KeyboardGrab : public QObject
{
    Q_OBJECT

public:
    explicit X11KeyboardGrab(QObject *parent = nullptr);
    ~X11KeyboardGrab() override;

    // False when there is no display or another client holds the keyboard.
    bool grab();
    void release();
    bool isHeld() const { return m_held; }

Q_SIGNALS:
    // An X keycode and the core modifier state of the press.
    void keyPressed(quint32 keyCode, quint32 state);

private:
    void readEvents();

    X11PrivateConnection m_connection;
    bool m_held = false;
};
