#pragma once

#include <QtGlobal>

// Window-manager states of a native X11 window (EWMH _NET_WM_STATE). Does nothing when not running
// on X11.
namespace X11WindowState {

// Keeps the window out of task bars and pagers. On a window that is not mapped the states go into
// its property, which the window manager reads when it maps it; a mapped one asks the window
// manager. Call it before each showing: a window manager drops the property of a withdrawn window.
void skipTaskbarAndPager(quintptr windowId);

} // namespace X11WindowState
