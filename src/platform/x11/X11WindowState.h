#pragma once

#include <QtGlobal>

// Window-manager states of a native X11 window (EWMH _NET_WM_STATE). Does nothing when not running
// on X11.
namespace X11WindowState {

// Keeps the window out of task bars and pagers. On a window that is not mapped the states go into
// its property, which the window manager reads when it maps it; a mapped one asks the window
// manager. Call it before each showing: a window manager drops the property of a withdrawn window.
void skipTaskbarAndPager(quintptr windowId);
// Asks the window manager for the same states, mapped or not; call it right after asking for the
// window to be shown. A window manager that withdraws the window from its last showing only now
// (it is busy, and handles events in their order) drops the property written before the mapping,
// then manages the window without it; it handles this request once it manages the window again.
void requestSkipTaskbarAndPager(quintptr windowId);

} // namespace X11WindowState
