// The Auto Plumet history panel with a full listing (50 entries): from the first show(), which
// builds the panel, to the end of the first paint pass that puts the entries on screen (target:
// 100 ms or less, wall and CPU), and a second showing.
//
// Qt's accessibility bridge connects to the session bus the first time a widget of the process
// reports a change: here the panel's first label, in the program the tray icon at start-up. A
// desktop always has a session bus; without one, libdbus autolaunches a bus on X11 (dbus-launch,
// then a dbus-daemon) while the main thread waits, 50-200 ms that no user sees. So on a display
// the benchmark runs inside a session bus: the caller's, else a private one. The panel is still
// the first widget here, so its first showing pays the bridge's connection (a few ms).
#include "autoplumet/AutoPlumetPanelController.h"
#include "autoplumet/AutoPlumetRow.h"
#include "foundation/DeviceService.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/AutoPlumetRig.h"
#include "support/PrivateSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <optional>

namespace {

// CPU time of the main thread in milliseconds: on a busy machine the wall time includes waiting
// for a core, this does not.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Ends its event loop at the end of the first paint pass inside the panel's window that puts the
// list on screen: every row in the visible part of the list painted in that pass, and rows down to
// the bottom of that part (or the last entry). The first paint event opens a pass; a zero timer
// runs once the pass, children and flush included, is over. A pass that painted less (the window
// before its rows are laid out) does not count, and the wait goes on to the next one.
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
        m_passes = 0;
        m_rowsShown = 0;
        m_painted.clear();
        m_cpuBefore = threadCpuMs();
    }
    // The time of the frame in ms, or -1 when none came within ten seconds.
    double waitForFrame()
    {
        if (m_paintedAt < 0) {
            QEventLoop loop;
            m_loop = &loop;
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            m_loop = nullptr;
        }
        m_armed = false;
        return m_paintedAt;
    }
    // The main thread's CPU time from arm() to the frame.
    double cpuMs() const { return m_cpuMs; }
    // Paint passes in the window up to the timed one, that one included.
    int passes() const { return m_passes; }
    // Rows on screen in the timed frame.
    int rowsShown() const { return m_rowsShown; }
    QElapsedTimer *clock = nullptr;
    // The id of the list's last entry: with it on screen, the list may end above the bottom.
    QString lastId;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_armed && event->type() == QEvent::Paint && watched->isWidgetType() && m_controller.window()
            && static_cast<QWidget *>(watched)->window() == m_controller.window()) {
            if (m_painted.isEmpty())
                QTimer::singleShot(0, this, [this] { passEnded(); });
            m_painted.insert(static_cast<const QWidget *>(watched));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void passEnded()
    {
        ++m_passes;
        const double at = clock->nsecsElapsed() / 1e6;
        const double cpuAt = threadCpuMs();
        const std::optional<int> shown = listShown();
        m_painted.clear();
        if (!m_armed || !shown)
            return;
        m_armed = false;
        m_paintedAt = at;
        m_cpuMs = cpuAt - m_cpuBefore;
        m_rowsShown = *shown;
        if (m_loop)
            m_loop->quit();
    }
    // The rows on screen when the visible part of the list was painted whole in this pass.
    std::optional<int> listShown() const
    {
        const AutoPlumetView *view = m_controller.view();
        if (!view || !view->isVisible() || !view->scrollArea()->isVisible())
            return std::nullopt;
        const QWidget *viewport = view->scrollArea()->viewport();
        const QList<AutoPlumetRow *> rows = view->rows();
        int shown = 0;
        int lowest = -1;
        bool lastShown = false;
        for (const AutoPlumetRow *row : rows) {
            const QRect place(row->mapTo(viewport, QPoint(0, 0)), row->size());
            if (!row->isVisible() || !place.intersects(viewport->rect()))
                continue;
            if (!m_painted.contains(row))
                return std::nullopt;
            ++shown;
            lowest = std::max(lowest, place.bottom());
            lastShown = lastShown || row->item().id == lastId;
        }
        if (shown == 0 || (lowest < viewport->height() - 1 && !lastShown))
            return std::nullopt;
        return shown;
    }

    AutoPlumetPanelController &m_controller;
    QEventLoop *m_loop = nullptr;
    bool m_armed = false;
    double m_paintedAt = -1;
    double m_cpuBefore = 0;
    double m_cpuMs = 0;
    int m_passes = 0;
    int m_rowsShown = 0;
    QSet<const QWidget *> m_painted;
};

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Set before anything in the process reaches for the bus (nothing has so far).
    std::optional<PrivateSession> session;
    QString bus = QStringLiteral("the caller's session bus");
    if (QGuiApplication::platformName() == QLatin1String("xcb")
        && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        session.emplace();
        if (!session->startBus()) {
            std::fprintf(stderr, "bench_autoplumetpanel: no session bus: %s\n", qPrintable(session->error()));
            return 1;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", session->busAddress().toUtf8());
        bus = QStringLiteral("a private session bus");
    } else if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        bus = QStringLiteral("no display");
    }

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
    AutoPlumetPanelController controller(&subscription, rig.autoPlumet.get());

    PaintWatch watch(controller);
    watch.lastId = rig.autoPlumet->items().constLast().id;
    app.installEventFilter(&watch);
    QElapsedTimer timer;
    watch.clock = &timer;
    timer.start();
    watch.arm();
    controller.show();
    const double firstMs = watch.waitForFrame();
    const double firstCpuMs = watch.cpuMs();
    const int firstPasses = watch.passes();
    const int firstRows = watch.rowsShown();
    const qsizetype rowsBuilt = controller.view()->rows().size();

    controller.closePanel();
    QCoreApplication::processEvents();
    timer.restart();
    watch.arm();
    controller.show();
    const double againMs = watch.waitForFrame();
    const double againCpuMs = watch.cpuMs();
    if (firstMs < 0 || againMs < 0) {
        std::fprintf(stderr, "bench_autoplumetpanel: the list was not painted within 10 s\n");
        return 1;
    }

    std::printf("Auto Plumet panel, 50 entries (%s, %s)\n", qPrintable(QGuiApplication::platformName()),
                qPrintable(bus));
    std::printf("  first show() to the frame with the list: %.1f ms wall, %.1f ms CPU (target 100 ms both: %s)\n",
                firstMs, firstCpuMs, firstMs <= 100 && firstCpuMs <= 100 ? "met" : "MISSED");
    std::printf("  rows on screen in it / built / passes:   %d / %lld / %d\n", firstRows, qint64(rowsBuilt),
                firstPasses);
    std::printf("  second show() to the frame with the list: %.1f ms wall, %.1f ms CPU\n", againMs, againCpuMs);
    return 0;
}
