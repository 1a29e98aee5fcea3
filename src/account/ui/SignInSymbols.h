#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>

class QPainter;

// The symbols of the sign-in views, drawn in code so that they look the same on every desktop and
// need no icon theme. Each is scaled to fit the rectangle (keeping its proportions) and centred in it.
namespace SignInSymbols {

// The sizes the views give them, in logical pixels.
inline constexpr QSizeF kAppleMarkSize{14, 17};
inline constexpr QSizeF kEnvelopeSize{20, 15};
inline constexpr QSizeF kWifiSlashSize{32, 26};
inline constexpr QSizeF kSpinnerSize{16, 16};

void drawAppleMark(QPainter &p, const QRectF &rect, const QColor &colour);
// A closed envelope, filled, its flap cut out as a thin V.
void drawEnvelope(QPainter &p, const QRectF &rect, const QColor &colour);
// The Wi-Fi fan crossed out by a diagonal stroke.
void drawWifiSlash(QPainter &p, const QRectF &rect, const QColor &colour);
// The small indeterminate progress indicator at a rotation step of 0 to 11.
void drawSpinner(QPainter &p, const QRectF &rect, const QColor &colour, int step);

} // namespace SignInSymbols
