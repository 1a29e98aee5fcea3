#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

// The light palette of the windows whose look is fixed (the first-run gate, Settings): dark ink on
// a light page whatever the desktop's palette is, so no text of theirs turns light on light.
namespace FixedPalette {

// Ink on `window`, white fields and buttons, a grey secondary text (PlaceholderText) readable on
// `window`, and a red for destructive actions' text.
QPalette light(const QColor &window);

// The red text of a button that destroys something, readable on the light palette's buttons.
QColor destructiveText();

// Gives a dialog or other window that `parent` opens the palette of its parent; a window does
// not inherit one by itself.
void inherit(QWidget *window);

} // namespace FixedPalette
