#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the panel opens, in global (screen) coordinates with y growing downwards.
namespace PanelGeometry {

inline constexpr QSize panelSize{360, 520};
// Gap between the tray icon and the panel, and the least margin to the edges of the work area.
inline constexpr int margin = 4;
// The side of the square taken for the tray icon where the tray reports no rectangle for it (a
// status-notifier host): the spot clicked, as wide as a common tray icon.
inline constexpr int iconSpan = 24;
// The least size the panel is shrunk to on a small work area.
inline constexpr QSize minimumSize{240, 240};

// The panel's size on `workArea`: 360 × 520, shrunk so that 4 pixels stay free on every side of a
// smaller area (the list scrolls), but not below minimumSize.
QSize fittedSize(const QRect &workArea);
// The panel's frame beside a tray icon whose screen rectangle is `anchor`: right edges aligned,
// 4 pixels below the icon when it lies in the upper half of `workArea` (a bar at the top), 4 pixels
// above it otherwise (a bar at the bottom), shortened to the room between the icon and the far edge
// of the work area (a tray that reserves no space lies inside it); then kept wholly inside the work
// area with 4 pixels to spare (the left and top edges win on an area smaller than minimumSize).
QRect frameBesideIcon(const QRect &anchor, const QRect &workArea);
// The square taken for an icon the tray reports no rectangle for, centred on the spot clicked.
QRect iconAround(QPoint spot);
// The panel at the top right of `workArea`, where nothing tells where the icon is.
QRect topRightFrame(const QRect &workArea);

} // namespace PanelGeometry
