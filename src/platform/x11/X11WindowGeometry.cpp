#include "platform/x11/X11WindowGeometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <X11/Xlib.h>

namespace X11WindowGeometry {

QRect rootGeometry(quintptr windowId)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display || windowId == 0)
        return {};
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (!XGetGeometry(display, Window(windowId), &root, &x, &y, &width, &height, &border, &depth))
        return {};
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, Window(windowId), root, 0, 0, &rootX, &rootY, &child))
        return {};
    // X counts device pixels; Qt's global coordinates are device independent (scale 2: half).
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QPoint topLeft(qRound(rootX / ratio), qRound(rootY / ratio));
    const QPoint bottomRight(qRound((rootX + int(width)) / ratio), qRound((rootY + int(height)) / ratio));
    return QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
}

} // namespace X11WindowGeometry
