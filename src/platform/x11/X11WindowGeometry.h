#pragma once

#include <QRect>

// Where a native X11 window really is on the screen, asked of the X server. Qt's own idea of a
// window's position goes stale when another client reparents the window, as a tray host does with
// the icons it embeds. In Qt's device-independent global coordinates, as its own are. Empty when
// not running on X11 or the window is unknown.
namespace X11WindowGeometry {

QRect rootGeometry(quintptr windowId);

} // namespace X11WindowGeometry
