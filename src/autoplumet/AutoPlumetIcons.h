#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The Auto Plumet glyphs, drawn with QPainter like the panel's own so they need no icon theme.
// Each draws into the given rectangle, scaled to it.
namespace AutoPlumetIcons {

// A clipboard with a sheet on it: the feature's mark.
void drawClipboard(QPainter &p, const QRectF &rect, const QColor &color);
// A shield with a padlock: the Accessibility prompt.
void drawLockShield(QPainter &p, const QRectF &rect, const QColor &color);
// Row icons by content type.
void drawPhoto(QPainter &p, const QRectF &rect, const QColor &color);
void drawDocument(QPainter &p, const QRectF &rect, const QColor &color);
void drawTextLines(QPainter &p, const QRectF &rect, const QColor &color);
// A sheet with a downward arrow: "Paste at cursor".
void drawPasteArrow(QPainter &p, const QRectF &rect, const QColor &color);
// A counter-clockwise arrow: "Reset to default".
void drawArrowCounterClockwise(QPainter &p, const QRectF &rect, const QColor &color);
// A filled circle with a check mark cut out: "Granted".
void drawCheckmarkCircle(QPainter &p, const QRectF &rect, const QColor &color);

} // namespace AutoPlumetIcons
