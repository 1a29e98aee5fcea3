#include "platform/KeySynth.h"

#include "platform/x11/X11KeySynth.h"

#include <QGuiApplication>

namespace {

// Wayland and the offscreen platform: no synthetic input.
class NullKeySynth : public KeySynth
{
public:
    quint64 focusedWindow() override { return 0; }
    bool sendChord(quint32, char32_t, quint64) override { return false; }
};

} // namespace

std::unique_ptr<KeySynth> KeySynth::createDefault()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<X11KeySynth>();
    return std::make_unique<NullKeySynth>();
}
