// Global shortcuts on the X server named by $DISPLAY (run it under Xvfb, or on a desktop where
// Shift+Super+C is free): time from the release of the chord's key, sent with XTest, to the
// action's delivery.
#include "autoplumet/HotkeyAction.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void key(Display *display, unsigned int code, bool down)
{
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XFlush(display);
}

double percentile(std::vector<qint64> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return double(samples[size_t(fraction * double(samples.size() - 1))]);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_hotkeys: needs an X display (DISPLAY is not set)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    TestEnvironment env; // default bindings

    Display *input = XOpenDisplay(nullptr);
    if (!input) {
        std::fprintf(stderr, "bench_hotkeys: cannot open the display\n");
        return 1;
    }
    const unsigned int shift = XKeysymToKeycode(input, XK_Shift_L);
    const unsigned int super = XKeysymToKeycode(input, XK_Super_L);
    const unsigned int c = HotkeyKeys::x11Chord(defaultHotkey(HotkeyAction::altCopy))->keyCode;

    HotkeyManager manager;
    int fired = 0;
    manager.onAction = [&](HotkeyAction) { ++fired; };
    manager.start();
    if (!manager.lastRegistrationError().isEmpty()) {
        std::fprintf(stderr, "bench_hotkeys: Shift+Super+C is held by another program\n");
        return 1;
    }

    const int presses = 200;
    std::vector<qint64> samples;
    samples.reserve(presses);
    int lost = 0;
    QElapsedTimer timer;
    for (int i = 0; i < presses + 10; ++i) { // the first ten warm up
        key(input, shift, true);
        key(input, super, true);
        key(input, c, true);
        XSync(input, False);
        QCoreApplication::processEvents();
        const int before = fired;
        timer.start();
        key(input, c, false);
        while (fired == before && timer.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        const qint64 ns = timer.nsecsElapsed();
        key(input, super, false);
        key(input, shift, false);
        XSync(input, False);
        if (fired == before)
            ++lost;
        else if (i >= 10)
            samples.push_back(ns);
    }
    XCloseDisplay(input);
    if (samples.empty()) {
        std::fprintf(stderr, "bench_hotkeys: no press was delivered\n");
        return 1;
    }
    std::printf("Shortcut release to action, %zu presses: median %.2f ms (target <= 20 ms), 95th percentile "
                "%.2f ms, max %.2f ms; %d not delivered within 1 s\n",
                samples.size(), percentile(samples, 0.5) / 1e6, percentile(samples, 0.95) / 1e6,
                percentile(samples, 1.0) / 1e6, lost);
    return lost == 0 ? 0 : 1;
}
