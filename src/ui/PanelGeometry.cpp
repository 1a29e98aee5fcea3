#include "ui/PanelGeometry.h"

#include <algorithm>

namespace PanelGeometry {

namespace {

// Moves `frame` inside `area` with the margin to spare; the left and top edges win when it is larger.
QRect keptInside(QRect frame, const QRect &area)
{
    // Exclusive right/bottom edges: QRect::right() and bottom() are one short of them.
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    frame.moveLeft(std::min(frame.x(), areaRight - frame.width() - margin));
    frame.moveLeft(std::max(frame.x(), area.x() + margin));
    frame.moveTop(std::min(frame.y(), areaBottom - frame.height() - margin));
    frame.moveTop(std::max(frame.y(), area.y() + margin));
    return frame;
}

} // namespace

QSize fittedSize(const QRect &workArea)
{
    const int width = std::clamp(workArea.width() - 2 * margin, minimumSize.width(), panelSize.width());
    const int height = std::clamp(workArea.height() - 2 * margin, minimumSize.height(), panelSize.height());
    return {width, height};
}

QRect frameBesideIcon(const QRect &anchor, const QRect &workArea)
{
    const int anchorRight = anchor.x() + anchor.width();
    const int anchorBottom = anchor.y() + anchor.height();
    // The bar holding the icon is on the side of the screen the icon is on; the panel opens away
    // from it, towards the middle.
    const bool barAtTop = anchor.center().y() < workArea.center().y();
    // A tray that reserves no space (trayer) lies inside the work area: the panel fits the room
    // beside the icon, or it would be pushed back over it.
    QRect room = workArea;
    if (barAtTop)
        room.setTop(std::max(workArea.top(), anchorBottom));
    else
        room.setBottom(std::min(workArea.bottom(), anchor.top() - 1));
    const QSize size = fittedSize(room);
    const int y = barAtTop ? anchorBottom + margin : anchor.y() - margin - size.height();
    return keptInside(QRect(QPoint(anchorRight - size.width(), y), size), workArea);
}

QRect iconAround(QPoint spot) { return {spot - QPoint(iconSpan / 2, iconSpan / 2), QSize(iconSpan, iconSpan)}; }

QRect topRightFrame(const QRect &workArea)
{
    const QSize size = fittedSize(workArea);
    const QPoint topRight(workArea.x() + workArea.width() - margin - size.width(), workArea.y() + margin);
    return keptInside(QRect(topRight, size), workArea);
}

} // namespace PanelGeometry
