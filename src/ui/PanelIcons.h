#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The panel's glyphs, drawn with QPainter so they look the same on every desktop and need no icon
// theme. Each draws into the given rectangle, scaled to it.
namespace PanelIcons {

// "PlumettaLogo": three stacked paper notes.
void drawLogo(QPainter &p, const QRectF &rect);
// The tray icon: the logo at 18 × 18 with sharper copies for high-density screens.
QIcon logoIcon();

void drawCloudCheck(QPainter &p, const QRectF &rect, const QColor &color);
void drawCloudExclamation(QPainter &p, const QRectF &rect, const QColor &color);
void drawStar(QPainter &p, const QRectF &rect, const QColor &color, bool filled);
void drawPaperclip(QPainter &p, const QRectF &rect, const QColor &color);
void drawArrowClockwise(QPainter &p, const QRectF &rect, const QColor &color);
void drawPlus(QPainter &p, const QRectF &rect, const QColor &color);
void drawEllipsis(QPainter &p, const QRectF &rect, const QColor &color);
void drawTrash(QPainter &p, const QRectF &rect, const QColor &color);
// The small indeterminate progress indicator, at a rotation step of 0 to 11.
void drawSpinner(QPainter &p, const QRectF &rect, const QColor &color, int step);

// The same glyphs as icons (for menus), `size` pixels square.
QIcon trashIcon(int size, const QColor &color);

} // namespace PanelIcons
