/*
 * Sends synthetic pointer motion and button events through XTest on the caller's connection.
 * Points are scaled by the primary screen's device pixel ratio: at ratio 2, point (10, 7) becomes
 * pixel (20, 14). click is moveTo, then press, then release, each flushed at once.
 */
#include "support/XTestPointer.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace XTestPointer {

void moveTo(Display *display, QPoint p)
{
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    XTestFakeMotionEvent(display, -1, qRound(p.x() * ratio), qRound(p.y() * ratio), 0);
    XFlush(display);
}

void button(Display *display, unsigned int which, bool down)
{
    XTestFakeButtonEvent(display, which, down ? True : False, 0);
    XFlush(display);
}

void click(Display *display, QPoint p, unsigned int which)
{
    moveTo(display, p);
    button(display, which, true);
    button(display, which, false);
}

} // namespace XTestPointer
