#pragma once

#include <QString>
#include <QtGlobal>

// What the other programs' windows on an X display are, read over a connection the caller holds
// (a Display*, kept opaque so Xlib's macros stay out of the headers).
namespace X11Windows {

// The window that takes the keyboard now: the focus window, or, where the focus is PointerRoot (no
// window manager: the focus follows the pointer), the top-level window under the pointer. 0 when
// there is none.
quint64 focused(void *display);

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

} // namespace X11Windows
