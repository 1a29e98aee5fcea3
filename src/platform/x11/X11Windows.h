#pragma once

#include <QString>
#include <QtGlobal>

// What the other programs' windows on an X display are, read over a connection the caller holds
// (a Display*, kept opaque so Xlib's macros stay out of the headers). Main thread only.
namespace X11Windows {

// The window that takes the keyboard now: the focus window, or, where the focus is PointerRoot or
// the root (no window manager, or one that left the focus there), the program's window under the
// pointer, where the keys go then. 0 when there is none.
quint64 focused(void *display);

// The program's window under the pointer: inside a window manager's frame, the window it manages
// (the outermost one under the pointer that carries WM_STATE), else the top-level window. 0 when
// the pointer is over the root alone.
quint64 underPointer(void *display);

struct Class
{
    QString instance;
    QString className;
};
// The WM_CLASS of the window, or of its nearest ancestor that has one (a terminal's focus may be
// on a child of its top-level window); empty when none has.
Class classOf(void *display, quint64 window);

// Whether both windows were made by the same client connection: their resource ids share the
// client's base. False when either is 0.
bool sameClient(quint64 a, quint64 b);

// The process that made the window, as the server knows it (the X Resource extension's client
// PID, for local clients), else the _NET_WM_PID of the window or of its nearest ancestor that has
// one; 0 when neither tells.
qint64 processOf(void *display, quint64 window);

// Whether both windows belong to one program: the same client connection, or the same process
// (a program may own a selection through a second connection, as Alacritty does).
bool sameProgram(void *display, quint64 a, quint64 b);

} // namespace X11Windows
