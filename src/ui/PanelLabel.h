#pragma once

class QColor;
class QFont;
class QLabel;
class QString;
class QWidget;

// A label of the panels' look: its font and text colour set, nothing else.
QLabel *makeLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);
// Keeps the label's text at the leading edge of the label's layout direction (the right edge, right
// to left), now and when the direction changes. A label otherwise aligns by its text's own
// direction, so an English text stays on the left of a mirrored window.
void alignLeading(QLabel *label);
