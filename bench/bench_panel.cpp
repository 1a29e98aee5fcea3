// The note panel with a full store (9,999 notes) of an active account: installing the tray icon,
// the first opening (the panel is built then) from show() to the first painted frame, the cost of
// one edit while it is open (the list re-sorted and painted, and the time until the store's worker
// has serialised and written the notes file), a scroll to the end, and the resident memory before
// and with the panel open.
// On the display in DISPLAY (the frames a user would wait for); without one, off screen.
#include "notes/PlumetStore.h"
#include "panel/MenuBarPanelController.h"
#include "panel/MenuBarView.h"
#include "panel/PlumetListView.h"
#include "support/TestEnvironment.h"
#include "ui/MenuBarPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <ctime>

namespace {

// Resident memory of this process in KiB, from /proc.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// CPU time of the main thread in milliseconds: on a busy machine the wall time includes waiting
// for a core, this does not.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Notices the first paint of a widget after it is armed.
class PaintWatch : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return QObject::eventFilter(watched, event);
    }
};

QList<Plumet> notes(int count)
{
    QList<Plumet> list;
    list.reserve(count);
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        Plumet p;
        p.id = QUuid::createUuid();
        p.title = i % 3 ? QStringLiteral("Note number %1").arg(i) : QString();
        p.text = QStringLiteral("Line one of note %1\nline two").arg(i);
        p.createdAt = base.addSecs(-i);
        p.updatedAt = p.createdAt;
        p.pinned = i % 50 == 0;
        p.syncState = Plumet::SyncState(i % 4);
        list << p;
    }
    return list;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QApplication app(argc, argv);
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    QApplication::setQuitOnLastWindowClosed(false);
    TestEnvironment env;

    const int count = 9999;
    PlumetStore store;
    // With an account, as a user has one: every edit then writes the notes file.
    store.activate(QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"));
    store.mergeFromServer(notes(count), {}, {});
    store.finishPendingSaves();
    const long rssBefore = residentKiB();

    PanelServices services;
    services.store = &store;
    MenuBarPanelController controller(std::move(services));
    QElapsedTimer timer;
    timer.start();
    controller.install();
    const double buildMs = timer.nsecsElapsed() / 1e6;

    // The view exists only once show() has built it: watch for the first paint of the view.
    PaintWatch watch;
    QObject::connect(&controller, &MenuBarPanelController::panelShown, &controller,
                     [&] { controller.view()->installEventFilter(&watch); });
    timer.restart();
    const double cpuBefore = threadCpuMs();
    controller.show();
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double firstFrameMs = timer.nsecsElapsed() / 1e6;
    const double firstFrameCpuMs = threadCpuMs() - cpuBefore;
    QCoreApplication::processEvents();
    const long rssOpen = residentKiB();

    // One edit while the panel is open: pin a note, which re-sorts the whole list.
    watch.painted = false;
    timer.restart();
    const double pinCpuBefore = threadCpuMs();
    store.togglePin(store.plumets().at(count / 2).id);
    const double pinStoreCpuMs = threadCpuMs() - pinCpuBefore;
    while (!watch.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double pinMs = timer.nsecsElapsed() / 1e6;
    const double pinCpuMs = threadCpuMs() - pinCpuBefore;
    store.finishPendingSaves();
    const double pinOnDiskMs = timer.nsecsElapsed() / 1e6;

    // Scrolling to the end reuses the same few cards.
    timer.restart();
    controller.view()->list()->scrollToPlumet(store.plumets().last().id);
    QCoreApplication::processEvents();
    const double scrollMs = timer.nsecsElapsed() / 1e6;

    QTextStream out(stdout);
    out << "notes in the store:                    " << store.plumets().size() << "\n";
    out << "install (tray icon, no panel yet):     " << QString::number(buildMs, 'f', 1) << " ms\n";
    out << "first opening, show() to first frame:  " << QString::number(firstFrameMs, 'f', 1)
        << " ms, building the panel included (target 100 ms or less); CPU " << QString::number(firstFrameCpuMs, 'f', 1)
        << " ms\n";
    out << "pin one note to repaint:               " << QString::number(pinMs, 'f', 1)
        << " ms (target 30 ms or less); CPU " << QString::number(pinCpuMs, 'f', 1) << " ms, of which the store "
        << QString::number(pinStoreCpuMs, 'f', 1) << " ms; the notes file serialised and on disk after "
        << QString::number(pinOnDiskMs, 'f', 1) << " ms\n";
    out << "scroll to the last note:               " << QString::number(scrollMs, 'f', 1) << " ms\n";
    out << "resident memory before the panel:      " << rssBefore / 1024.0 << " MiB\n";
    out << "resident memory with the panel open:   " << rssOpen / 1024.0 << " MiB\n";
    out.flush();
    return 0;
}
