#pragma once

#include <QRect>
#include <QtGlobal>

// Asks the X server (DISPLAY) about the tray: whether a window of the process sits, shown,
// inside another program's window, which is what a tray host does with a tray icon. The
// process's own windows hang off the root window (the test display has no window manager).
namespace TrayIconProbe {

bool shown(qint64 pid);
// Where that window is on the screen, in root coordinates; empty when it is not shown.
QRect iconGeometry(qint64 pid);

} // namespace TrayIconProbe
