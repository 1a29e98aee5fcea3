#include "ui/PanelGeometry.h"

#include <algorithm>

namespace PanelGeometry {

QRect frameUnderIcon(const QRect &anchor, const std::optional<QRect> &workArea)
{
    const QRect visible = workArea.value_or(anchor);
    const int width = panelSize.width();
    const int height = panelSize.height();
    // Exclusive right/bottom edges: QRect::right() and bottom() are one short of them.
    const int anchorRight = anchor.x() + anchor.width();
    const int anchorBottom = anchor.y() + anchor.height();
    const int visibleRight = visible.x() + visible.width();
    const int visibleBottom = visible.y() + visible.height();

    int x = anchorRight - width;
    int y = anchorBottom + margin;
    x = std::max(x, visible.x() + margin);
    x = std::min(x, visibleRight - width - margin);
    y = std::min(y, visibleBottom - height - margin);
    return QRect(x, y, width, height);
}

QRect centredFrame(const QRect &area)
{
    QRect frame(QPoint(0, 0), panelSize);
    frame.moveCenter(area.center());
    return frame;
}

} // namespace PanelGeometry
