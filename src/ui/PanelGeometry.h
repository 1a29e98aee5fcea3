#pragma once

#include <QRect>
#include <QSize>

#include <optional>

// Where the panel opens, in global (screen) coordinates with y growing downwards.
namespace PanelGeometry {

inline constexpr QSize panelSize{360, 520};
// Gap between the tray icon and the panel, and the least margin to the edges of the work area.
inline constexpr int margin = 4;

// The panel's frame under a tray icon whose screen rectangle is `anchor`: right edges aligned, top
// 4 pixels below the icon; then kept 4 pixels inside the left and right edges of `workArea` (the
// right one wins on a screen too narrow for both) and raised so its bottom stays 4 pixels above the
// work area's bottom. The top is not limited. Without a work area the anchor itself stands in.
QRect frameUnderIcon(const QRect &anchor, const std::optional<QRect> &workArea);
// The panel centred in `area` (the fallback when the tray reports no icon position).
QRect centredFrame(const QRect &area);

} // namespace PanelGeometry
