/*
 * Chooses the global hotkey backend: X11 only when Qt runs on xcb with DISPLAY set, else nullptr.
 */
#include "platform/GlobalHotkeyBackend.h"

#include "platform/x11/X11HotkeyBackend.h"

#include <QGuiApplication>

std::unique_ptr<GlobalHotkeyBackend> GlobalHotkeyBackend::createDefault(QObject *parent)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<X11HotkeyBackend>(parent);
    return nullptr;
}
