// Sync engine figures, all over loopback:
//  - one push of 1,000 changed notes against the stand-in notes service, each an upsert with its
//    two state marks, which reach the notes file about once a second (target: <= 2 s);
//  - peak memory growth while a 1 GiB attachment is uploaded and then downloaded through the engine
//    (target: <= 64 MiB). A small streaming server on its own thread takes the upload and sends the
//    download without holding either in memory, so the figure is the client's;
//  - a pass (pull and push) with 9,999 notes and nothing changed: requests, bytes, writes of the
//    notes file (none is needed) and time;
//  - the longest the main thread goes without turning its event loop during such an idle pass,
//    with the stand-in on a thread of its own so that only the engine's work counts (target:
//    <= 50 ms), and the same for a pass that brings one changed note.
// Usage: bench_sync [notes] [attachment MiB] [notes of the unchanged pass]

#include "account/CorvaneAccount.h"
#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "notes/NotesService.h"
#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "platform/Preferences.h"
#include "support/StandInNotesService.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <ctime>

#include <malloc.h>

#include <sys/stat.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
const QString kToken = QStringLiteral("cas_bench");

void storeSession()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const StoredSession session(
        kToken, QStringLiteral("rt"), now.addSecs(3600),
        CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("bench@example.test"), std::nullopt),
        QStringLiteral("plumetta"), now);
    KeychainStorage(QStringLiteral("plumetta")).setJSON(session, KeychainStorage::Keys::session);
}

qint64 statusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The main heap's bytes in use, and the resident size.
struct HeapFigures
{
    qint64 inUse = 0;
    qint64 rssKiB = 0;
};

HeapFigures heapFigures()
{
    const struct mallinfo2 m = mallinfo2();
    return {qint64(m.uordblks), statusKiB("VmRSS:")};
}

// Lets the turns queued by the pass run (the heap trim after a large merge is one of them).
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Answers upserts and uploads with 200 while discarding the bodies, and serves a download of the
// configured size generated on the fly. Lives on its own thread.
class StreamingSink : public QObject
{
public:
    explicit StreamingSink(qint64 downloadSize)
        : m_downloadSize(downloadSize)
    {
    }

    quint16 start()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server->nextPendingConnection())
                serve(s);
        });
        return m_server->serverPort();
    }

    std::atomic<qint64> uploadedBytes{0};

private:
    struct State
    {
        QByteArray head;
        qint64 bodyLeft = -1;
        QByteArray requestLine;
        qint64 toSend = 0;
    };

    void serve(QTcpSocket *socket)
    {
        auto state = std::make_shared<State>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, state] { onRead(socket, *state); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, state] { pump(socket, *state); });
    }

    void onRead(QTcpSocket *socket, State &st)
    {
        while (socket->bytesAvailable() > 0) {
            if (st.bodyLeft < 0) {
                st.head += socket->read(4096);
                const qsizetype end = st.head.indexOf("\r\n\r\n");
                if (end < 0)
                    continue;
                const QByteArray rest = st.head.mid(end + 4);
                const QList<QByteArray> lines = st.head.left(end).split('\n');
                st.requestLine = lines.value(0).trimmed();
                st.bodyLeft = 0;
                for (const QByteArray &l : lines) {
                    if (l.toLower().startsWith("content-length:"))
                        st.bodyLeft = l.mid(15).trimmed().toLongLong();
                }
                st.head.clear();
                if (st.requestLine.startsWith("POST /api/plumetta/attachments"))
                    uploadedBytes += rest.size();
                st.bodyLeft -= rest.size();
            } else {
                const QByteArray chunk = socket->read(qMin<qint64>(st.bodyLeft, 256 * 1024));
                if (st.requestLine.startsWith("POST /api/plumetta/attachments"))
                    uploadedBytes += chunk.size();
                st.bodyLeft -= chunk.size();
            }
            if (st.bodyLeft == 0)
                answer(socket, st);
        }
    }

    void answer(QTcpSocket *socket, State &st)
    {
        st.bodyLeft = -1;
        if (st.requestLine.startsWith("GET /api/plumetta/attachments/")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                          + QByteArray::number(m_downloadSize) + "\r\n\r\n");
            st.toSend = m_downloadSize;
            pump(socket, st);
            return;
        }
        const QByteArray body = "{\"ok\":true}";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    void pump(QTcpSocket *socket, State &st)
    {
        static const QByteArray block(256 * 1024, 'b');
        while (st.toSend > 0 && socket->bytesToWrite() < 1024 * 1024) {
            const qint64 n = qMin<qint64>(st.toSend, block.size());
            socket->write(block.constData(), n);
            st.toSend -= n;
        }
    }

    qint64 m_downloadSize;
    QTcpServer *m_server = nullptr;
};

QCoro::Task<QString> download(SyncService &sync, Plumet plumet)
{
    try {
        const auto path = co_await sync.downloadAttachment(plumet);
        co_return path.value_or(QString());
    } catch (const std::exception &e) {
        std::printf("download failed: %s\n", e.what());
        co_return QString();
    }
}

void benchPush(int count)
{
    TestEnvironment env;
    StandInNotesService service;
    service.installAsApi();
    service.addAccount(kToken, kAccount);
    storeSession();
    Preferences::shared().setValue(QLatin1String(SyncService::enabledKey), true);

    // A notes file of changed notes, as after a long time offline.
    {
        PlumetStore probe;
        probe.activate(kAccount);
        QJsonArray notes;
        const QDateTime base = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < count; ++i) {
            Plumet p;
            p.id = QUuid::createUuid();
            p.title = QStringLiteral("Note %1 with a title of thirty").arg(i).left(30);
            p.text = QString(300, u'x');
            p.createdAt = base.addSecs(-i);
            p.updatedAt = base.addSecs(-i);
            notes.append(p.toJson());
        }
        QFile f(probe.storeURL());
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(notes).toJson());
    }
    PlumetStore store;
    store.activate(kAccount);
    SyncService sync(
        [] { return QStringLiteral("bench-device"); }, &store, {},
        SyncService::Timings{.debounceMs = 3600 * 1000, .pollMs = SyncService::Timings().pollMs, .requests = {}});

    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(sync.syncAll());
    const qint64 ms = timer.elapsed();
    int synced = 0;
    for (const Plumet &p : store.plumets())
        synced += p.syncState == Plumet::SyncState::synced ? 1 : 0;
    std::printf("push of %d changed notes: %lld ms (target <= 2000 ms), %d synced, %lld upserts\n", count, ms, synced,
                qint64(service.requests(StandInNotesService::Endpoint::Upsert).size()));
}

// The notes file's identity: an atomic write replaces the file, so a write changes it.
QByteArray fileStamp(const QString &path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

void benchUnchangedPass(int count)
{
    TestEnvironment env;
    StandInNotesService service;
    service.installAsApi();
    service.addAccount(kToken, kAccount);
    storeSession();
    Preferences::shared().setValue(QLatin1String(SyncService::enabledKey), true);
    const qint64 base = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < count; ++i) {
        service.putNote(kAccount,
                        {{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                         {QStringLiteral("title"), QStringLiteral("Note %1 with a title of thirty").arg(i).left(30)},
                         {QStringLiteral("text"), QString(300, u'x')},
                         {QStringLiteral("updatedAt"), base - qint64(i) * 1000}});
    }
    PlumetStore store;
    store.activate(kAccount);
    SyncService sync([] { return QStringLiteral("bench-device"); }, &store, {},
                     SyncService::Timings{.debounceMs = 3600 * 1000, .pollMs = 3600 * 1000, .requests = {}});
    store.setSyncService(&sync);
    // The first pass brings every note in and writes them; the measured one finds nothing new.
    settle();
    const HeapFigures emptyStore = heapFigures();
    resetPeak();
    QCoro::waitFor(sync.listPlumets());
    const qint64 firstPullPeak = statusKiB("VmHWM:");
    store.finishPendingSaves();
    settle();
    const HeapFigures afterFirstPull = heapFigures();
    std::printf("first pull of %d notes into an empty store: resident peak +%.1f MiB; after it (heap trimmed) heap in "
                "use +%.1f MiB, resident +%.1f MiB\n",
                count, double(firstPullPeak - emptyStore.rssKiB) / 1024,
                double(afterFirstPull.inUse - emptyStore.inUse) / 1048576,
                double(afterFirstPull.rssKiB - emptyStore.rssKiB) / 1024);
    QCoro::waitFor(sync.syncAll());
    const NotesService::Answer probe = QCoro::waitFor(NotesService().list(kToken, QStringLiteral("bench-device")));
    const qsizetype listBytes = probe.body.size();

    settle();
    const HeapFigures beforePass = heapFigures();
    resetPeak();
    const qsizetype before = service.requests().size();
    const QByteArray stampBefore = fileStamp(store.storeURL());
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(sync.listPlumets());
    QCoro::waitFor(sync.syncAll());
    const qint64 ms = timer.elapsed();
    const bool written = fileStamp(store.storeURL()) != stampBefore;
    const qint64 passPeak = statusKiB("VmHWM:");
    settle();
    const HeapFigures afterPass = heapFigures();
    std::printf("pass with nothing changed: resident peak %+.1f MiB; after it heap in use %+.1f MiB, resident %+.1f "
                "MiB (against before it)\n",
                double(passPeak - beforePass.rssKiB) / 1024, double(afterPass.inUse - beforePass.inUse) / 1048576,
                double(afterPass.rssKiB - beforePass.rssKiB) / 1024);

    qsizetype lists = 0;
    qint64 sent = 0;
    const auto &requests = service.requests();
    for (qsizetype i = before; i < requests.size(); ++i) {
        lists += requests.at(i).endpoint == StandInNotesService::Endpoint::List ? 1 : 0;
        sent += requests.at(i).body.size();
    }
    std::printf("pass with %d notes and nothing changed: %lld ms, %lld requests (%lld list), %lld bytes received, "
                "%lld bytes sent, notes-file writes: %s (%d notes in the store)\n",
                count, ms, qint64(requests.size() - before), qint64(lists), qint64(lists * listBytes), sent,
                written ? "1 or more" : "0", int(store.plumets().size()));
    store.setSyncService(nullptr);
}

// CPU time of the calling thread in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The longest gap between two turns of the main thread's event loop while `work` runs in it: as
// wall time, and as the main thread's own CPU time (on a busy machine the wall time also counts
// waiting for a core).
class GapMeter : public QObject
{
public:
    struct Gap
    {
        qint64 wallMs = 0;
        double cpuMs = 0;
    };

    GapMeter()
    {
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    template <typename Work>
    Gap measure(Work work)
    {
        m_longest = {};
        m_sinceTick.start();
        m_cpuAtTick = threadCpuMs();
        m_timer.start();
        work();
        tick();
        m_timer.stop();
        return m_longest;
    }

private:
    void tick()
    {
        const double cpu = threadCpuMs();
        m_longest.wallMs = qMax(m_longest.wallMs, m_sinceTick.restart());
        m_longest.cpuMs = qMax(m_longest.cpuMs, cpu - m_cpuAtTick);
        m_cpuAtTick = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    double m_cpuAtTick = 0;
    Gap m_longest;
};

void benchIdlePassGap(int count)
{
    TestEnvironment env;
    // The stand-in answers on its own thread: building a 4.7 MB answer is not the program's work.
    QThread serverThread;
    serverThread.start();
    QObject serverSide;
    serverSide.moveToThread(&serverThread);
    StandInNotesService *service = nullptr;
    const qint64 base = QDateTime::currentMSecsSinceEpoch();
    QMetaObject::invokeMethod(
        &serverSide,
        [&] {
            service = new StandInNotesService;
            service->installAsApi();
            service->addAccount(kToken, kAccount);
            for (int i = 0; i < count; ++i) {
                service->putNote(
                    kAccount,
                    {{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                     {QStringLiteral("title"), QStringLiteral("Note %1 with a title of thirty").arg(i).left(30)},
                     {QStringLiteral("text"), QString(300, u'x')},
                     {QStringLiteral("updatedAt"), base - qint64(i) * 1000}});
            }
        },
        Qt::BlockingQueuedConnection);
    storeSession();
    Preferences::shared().setValue(QLatin1String(SyncService::enabledKey), true);
    {
        PlumetStore store;
        store.activate(kAccount);
        SyncService sync([] { return QStringLiteral("bench-device"); }, &store, {},
                         SyncService::Timings{.debounceMs = 3600 * 1000, .pollMs = 3600 * 1000, .requests = {}});
        store.setSyncService(&sync);
        QCoro::waitFor(sync.listPlumets());
        QCoro::waitFor(sync.syncAll());
        store.finishPendingSaves();
        settle();

        GapMeter meter;
        GapMeter::Gap idle;
        for (int i = 0; i < 3; ++i) {
            const GapMeter::Gap gap = meter.measure([&] {
                QCoro::waitFor(sync.listPlumets());
                QCoro::waitFor(sync.syncAll());
            });
            idle.wallMs = qMax(idle.wallMs, gap.wallMs);
            idle.cpuMs = qMax(idle.cpuMs, gap.cpuMs);
        }
        std::printf("idle pass with %d notes: longest main-thread gap over 3 passes %lld ms, of which the main "
                    "thread's own work %.1f ms (target <= 50 ms)\n",
                    int(store.plumets().size()), idle.wallMs, idle.cpuMs);

        // One note changed on another device: the pass then writes the notes file too.
        const Plumet first = store.plumets().first();
        QMetaObject::invokeMethod(
            &serverSide,
            [&] {
                service->putNote(kAccount,
                                 {{QStringLiteral("id"), NotesServiceWire::idForWire(first.id)},
                                  {QStringLiteral("title"), QStringLiteral("changed elsewhere")},
                                  {QStringLiteral("text"), first.text},
                                  {QStringLiteral("updatedAt"), base + 60000}});
            },
            Qt::BlockingQueuedConnection);
        // (The notes file is written by the store's worker meanwhile; waiting for it is not timed.)
        const GapMeter::Gap changed = meter.measure([&] {
            QCoro::waitFor(sync.listPlumets());
            QCoro::waitFor(sync.syncAll());
        });
        store.finishPendingSaves();
        std::printf("pass that brings 1 changed note of %d: longest main-thread gap %lld ms, its own work %.1f ms, "
                    "note %s\n",
                    int(store.plumets().size()), changed.wallMs, changed.cpuMs,
                    store.plumet(first.id)->title == u"changed elsewhere" ? "merged" : "NOT merged");
        store.setSyncService(nullptr);
    }
    QMetaObject::invokeMethod(
        &serverSide, [&] { delete service; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
}

void benchAttachment(qint64 mib)
{
    const qint64 size = mib * 1024 * 1024;
    TestEnvironment env;
    QThread thread;
    StreamingSink sink(size);
    sink.moveToThread(&thread);
    thread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
        &sink, [&] { port = sink.start(); }, Qt::BlockingQueuedConnection);
    qputenv("PLUMETTA_API_URL", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());
    storeSession();
    Preferences::shared().setValue(QLatin1String(SyncService::enabledKey), true);

    PlumetStore store;
    store.activate(kAccount);
    SyncService sync(
        [] { return QStringLiteral("bench-device"); }, &store, {},
        SyncService::Timings{.debounceMs = 3600 * 1000, .pollMs = SyncService::Timings().pollMs, .requests = {}});

    // The file to attach, written in blocks.
    const QString source = env.root() + QStringLiteral("/big.bin");
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        const QByteArray block(1024 * 1024, 'a');
        for (qint64 i = 0; i < mib; ++i)
            f.write(block);
    }
    const Plumet note = store.createPlumet(QStringLiteral("big"), QString());
    store.attachFile(note.id, source);
    QFile::remove(source);

    const qint64 baseline = statusKiB("VmRSS:");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    QCoro::waitFor(sync.syncAll());
    const qint64 uploadMs = timer.elapsed();
    const qint64 uploadPeak = statusKiB("VmHWM:");
    std::printf(
        "upload of %lld MiB: %lld ms, %lld bytes received, note %s%s, peak growth %lld KiB (target <= 65536 KiB)\n",
        mib, uploadMs, qint64(sink.uploadedBytes), qPrintable(Plumet::syncStateName(store.plumet(note.id)->syncState)),
        qPrintable(sync.lastError().isNull() ? QString() : QStringLiteral(" (") + sync.lastError() + u')'),
        uploadPeak - baseline);

    // Download it back: the local copy is gone.
    Plumet stored = *store.plumet(note.id);
    QFile::remove(*stored.attachment->localPath);
    const qint64 baseline2 = statusKiB("VmRSS:");
    resetPeak();
    timer.restart();
    const QString path = QCoro::waitFor(download(sync, stored));
    const qint64 downloadMs = timer.elapsed();
    const qint64 downloadPeak = statusKiB("VmHWM:");
    std::printf("download of %lld MiB: %lld ms, file of %lld bytes, peak growth %lld KiB (target <= 65536 KiB)\n", mib,
                downloadMs, QFileInfo(path).size(), downloadPeak - baseline2);
    std::printf("peak growth over both: %lld KiB\n", qMax(uploadPeak - baseline, downloadPeak - baseline2));

    QFile::remove(path);
    QMetaObject::invokeMethod(
        &sink, [&] { sink.moveToThread(QCoreApplication::instance()->thread()); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int notes = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const qint64 mib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 1024;
    const int unchanged = argc > 3 ? QByteArray(argv[3]).toInt() : 9999;
    benchPush(notes);
    benchUnchangedPass(unchanged);
    benchIdlePassGap(unchanged);
    benchAttachment(mib);
    return 0;
}
