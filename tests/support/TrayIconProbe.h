#pragma once

#include <QtGlobal>

// Asks the X server (DISPLAY) about the tray: whether a window of the process sits, shown,
// inside another program's window, which is what a tray host does with a tray icon. The
// process's own windows hang off the root window (the test display has no window manager).
namespace TrayIconProbe {

bool shown(qint64 pid);

} // namespace TrayIconProbe
