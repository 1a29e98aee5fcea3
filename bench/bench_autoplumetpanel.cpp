// The Auto Plumet history panel with a full listing (50 entries): the first show(), which builds
// the panel, to its first painted frame (target: 100 ms or less), and a second showing.
#include "autoplumet/AutoPlumetPanelController.h"
#include "foundation/DeviceService.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/AutoPlumetRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

// Ends its event loop once the first frame inside the panel's window is painted: the first paint
// event starts the frame, and a zero timer runs once that paint pass, children included, is over.
// (Polling with processEvents(flags, 50) instead would count up to 50 ms of idle waiting after it.)
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(AutoPlumetPanelController &controller)
        : m_controller(controller)
    {
    }
    // Arms the watch; the clock runs from here.
    void arm()
    {
        m_armed = true;
        m_paintedAt = -1;
    }
    double waitForFrame()
    {
        if (m_paintedAt < 0) {
            QEventLoop loop;
            m_loop = &loop;
            loop.exec();
            m_loop = nullptr;
        }
        return m_paintedAt;
    }
    QElapsedTimer *clock = nullptr;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_armed && event->type() == QEvent::Paint && watched->isWidgetType() && m_controller.window()
            && static_cast<QWidget *>(watched)->window() == m_controller.window()) {
            m_armed = false;
            QTimer::singleShot(0, this, [this] {
                m_paintedAt = clock->nsecsElapsed() / 1e6;
                if (m_loop)
                    m_loop->quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    AutoPlumetPanelController &m_controller;
    QEventLoop *m_loop = nullptr;
    bool m_armed = false;
    double m_paintedAt = -1;
};

// CPU time of the main thread in milliseconds: on a busy machine the wall time includes waiting
// for a core, this does not.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AutoPlumetRig rig;
    for (int i = 0; i < 50; ++i)
        rig.seed(QStringLiteral("e%1").arg(i), QStringLiteral("text"),
                 QStringLiteral("Entry %1 with a preview long enough to wrap onto a second line of the row").arg(i));
    rig.refresh();
    if (rig.autoPlumet->items().size() != 50) {
        std::fprintf(stderr, "bench_autoplumetpanel: the listing did not arrive\n");
        return 1;
    }
    DeviceService device;
    SubscriptionService subscription(&device);
    AutoPlumetPanelController controller;
    controller.setSubscription(&subscription);
    controller.setAutoPlumet(rig.autoPlumet.get());

    PaintWatch watch(controller);
    app.installEventFilter(&watch);
    QElapsedTimer timer;
    watch.clock = &timer;
    timer.start();
    double cpuBefore = threadCpuMs();
    watch.arm();
    controller.show();
    const double firstMs = watch.waitForFrame();
    const double firstCpuMs = threadCpuMs() - cpuBefore;

    controller.closePanel();
    QCoreApplication::processEvents();
    timer.restart();
    cpuBefore = threadCpuMs();
    watch.arm();
    controller.show();
    const double againMs = watch.waitForFrame();
    const double againCpuMs = threadCpuMs() - cpuBefore;

    std::printf("Auto Plumet panel, 50 entries (%s)\n", qPrintable(QGuiApplication::platformName()));
    std::printf("  first show() to first painted frame: %.1f ms wall, %.1f ms CPU (target 100 ms both: %s)\n", firstMs,
                firstCpuMs, firstMs <= 100 && firstCpuMs <= 100 ? "met" : "MISSED");
    std::printf("  rows built at first show:            %lld\n", qint64(controller.view()->rows().size()));
    std::printf("  second show() to painted frame:      %.1f ms wall, %.1f ms CPU\n", againMs, againCpuMs);
    return 0;
}
