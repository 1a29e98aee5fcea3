/*
 * Chooses the global pointer monitor: X11 only when Qt runs on xcb with DISPLAY set, else nullptr.
 */
#include "platform/GlobalPointerMonitor.h"

#include "platform/x11/X11PointerMonitor.h"

#include <QGuiApplication>

std::unique_ptr<GlobalPointerMonitor> GlobalPointerMonitor::createDefault(QObject *parent)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<X11PointerMonitor>(parent);
    return nullptr;
}
