// The Auto Plumet history panel with a full listing (50 entries): the first show(), which builds
// the panel, to its first painted frame (target: 100 ms or less), and a second showing.
#include "autoplumet/AutoPlumetPanelController.h"
#include "foundation/DeviceService.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/AutoPlumetRig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>

namespace {

// Notices the first paint inside the panel's window after it is armed.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(AutoPlumetPanelController &controller)
        : m_controller(controller)
    {
    }
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() && m_controller.window()
            && static_cast<QWidget *>(watched)->window() == m_controller.window())
            painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    AutoPlumetPanelController &m_controller;
};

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
    timer.start();
    controller.show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double firstMs = timer.nsecsElapsed() / 1e6;

    controller.closePanel();
    QCoreApplication::processEvents();
    watch.painted = false;
    timer.restart();
    controller.show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double againMs = timer.nsecsElapsed() / 1e6;

    std::printf("Auto Plumet panel, 50 entries (%s)\n", qPrintable(QGuiApplication::platformName()));
    std::printf("  first show() to first painted frame: %.1f ms (target 100 ms)\n", firstMs);
    std::printf("  rows built at first show:            %lld\n", qint64(controller.view()->rows().size()));
    std::printf("  second show() to painted frame:      %.1f ms\n", againMs);
    return 0;
}
