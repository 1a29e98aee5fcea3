#pragma once

#include "platform/x11/X11PrivateConnection.h"

#include <QObject>

class QTimer;

// Holds the whole keyboard for a window that must not take the focus (an active keyboard grab on
// the root window, over a private connection to the display named by $DISPLAY): while held, every
// key press comes here instead of the focused program, and the focus itself does not move.
// release() gives the keyboard back at once, before it returns, so a synthetic keystroke sent
// right after reaches the focused program. While held it watches the focus: when another window
// takes it (the user clicked there, a window manager moved it), focusMoved() tells the holder,
// which must let go: the keys are the other window's now.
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
    // Whether any grab of this process holds the keyboard now: a synthetic key would come back
    // here instead of reaching the program with the focus.
    static bool anyHeld() { return s_held > 0; }

Q_SIGNALS:
    // The Qt key of the key symbol the press types in the current layout and group (Qt::Key_unknown
    // for keys outside the few a list is driven by: arrows, Return, Enter, Delete, Escape, Tab,
    // Home, End, Page Up and Down, letters and digits), the X keycode (the key's place) and the
    // core modifier state.
    void keyPressed(int key, quint32 keyCode, quint32 state);
    void focusMoved();

private:
    void readEvents();
    void checkFocus();

    X11PrivateConnection m_connection;
    QTimer *m_focusWatch = nullptr;
    unsigned long m_focusAtGrab = 0;
    bool m_held = false;
    static inline int s_held = 0; // main thread only
};
