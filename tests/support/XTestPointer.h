#pragma once

#include <QPoint>

struct _XDisplay; // Xlib's Display, whose header stays out of the tests' Qt includes

// Pointer input through XTest on the caller's X connection, so it reaches the server exactly as a
// user's would. Points are in the windows' coordinates, scaled to the screen's pixels at a scale
// factor (the primary screen's). Each event is flushed at once.
namespace XTestPointer {

void moveTo(_XDisplay *display, QPoint p);
void button(_XDisplay *display, unsigned int which, bool down);
// Moves there, presses and releases the button.
void click(_XDisplay *display, QPoint p, unsigned int which = 1);

} // namespace XTestPointer
