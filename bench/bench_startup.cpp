// Whole-process start-up of Plumetta until its tray icon is embedded by a real tray host, and its
// memory (RSS, PSS, USS) a few seconds after start, each beside a bare Qt tray program measured the
// same way. In every round the bare program and Plumetta start one after the other, so a change in
// the machine's load touches both alike; the ratio of each round is printed.
//
// Both run inside a private session bus with an unlocked keyring (gnome-keyring), in a home of
// their own, with the services on local stand-ins. Three start-ups:
//  - signed out (first run: the first-run window opens);
//  - signed in with 0 notes (a stored session in the keyring);
//  - signed in with 9,999 notes (the same session, a notes file of 9,999 notes, and the same notes
//    on the notes stand-in, so the launch pull finds nothing new).
//
// Needs an X display with a tray (scripts/test-session provides one). Without a display (DISPLAY
// unset), or with --own-display, it starts Xvfb and trayer itself. By default it runs the
// plumetta of its own build folder; figures are meaningful in the release build.
//
// With --idle-minutes M it measures no start-up: it starts the program once signed in with 9,999
// notes (as above) and leaves it alone for M minutes, then prints each write of the notes file
// (a new inode, size or modification time, looked at 10 times a second) and the requests the
// stand-ins answered. An idle program with nothing new on the service writes nothing.
//
//   bench_startup [--runs N] [--hold-ms MS] [--plumetta PATH] [--bare PATH] [--own-display]
//                 [--only signed-out|signed-in-0|signed-in-9999] [--idle-minutes M] [--smaps-dir DIR]
//
// With --smaps-dir each measured process's /proc/PID/smaps is copied there (bare-N, plumetta-N,
// per scenario), to see which mappings the memory difference is made of.

#include <QTimeZone> // FakeClock.h needs it

#include "notes/NotesFile.h"
#include "notes/NotesServiceWire.h"
#include "notes/Plumet.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "platform/Preferences.h"
#include "support/PrivateSession.h"
#include "support/StandInClipboardService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/StoredSessionFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>

#include <sys/stat.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
const QString kToken = QStringLiteral("cas_bench_startup");

int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

// The clipboard history answers on the notes stand-in's address, as the service does.
struct ClipboardBeside : StandInClipboardService
{
    using StandInClipboardService::handleRequest;
};

// Lets the stand-ins answer while the benchmark waits.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<long> windowPid(Display *dpy, Window w, Atom pidAtom)
{
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success
        || !data)
        return std::nullopt;
    std::optional<long> pid;
    if (count == 1 && format == 32)
        pid = *reinterpret_cast<long *>(data);
    XFree(data);
    return pid;
}

// True when a window of the process sits inside a window of someone else: the tray host has
// embedded its icon (XEmbed reparents the icon window).
bool embedded(Display *dpy, Window w, Atom pidAtom, long pid, bool parentIsOther, bool underRoot)
{
    Window root, parent;
    Window *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < n && !found; ++i) {
        const std::optional<long> p = windowPid(dpy, children[i], pidAtom);
        const bool mine = p && *p == pid;
        if (mine && parentIsOther && !underRoot)
            found = true;
        else
            found = embedded(dpy, children[i], pidAtom, pid, !mine && (p.has_value() || parentIsOther), false);
    }
    if (children)
        XFree(children);
    return found;
}

bool trayPresent(Display *dpy)
{
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name.constData(), False)) != None;
}

// Resident, proportional and unique (private) memory of a process, in KiB.
struct Memory
{
    long rss = -1;
    long pss = -1;
    long uss = -1;
};

Memory memoryOf(qint64 pid)
{
    Memory m;
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return m;
    long privateClean = 0, privateDirty = 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.left(colon);
        const long value = line.mid(colon + 1).trimmed().split(' ').first().toLong();
        if (key == "Rss")
            m.rss = value;
        else if (key == "Pss")
            m.pss = value;
        else if (key == "Private_Clean")
            privateClean = value;
        else if (key == "Private_Dirty")
            privateDirty = value;
    }
    m.uss = privateClean + privateDirty;
    return m;
}

struct Run
{
    double startupMs = -1;
    Memory memory;
};

class Runner
{
public:
    Runner(Display *dpy, QProcessEnvironment env, QString smapsDir)
        : m_dpy(dpy)
        , m_pidAtom(XInternAtom(dpy, "_NET_WM_PID", False))
        , m_env(std::move(env))
        , m_smapsDir(std::move(smapsDir))
    {
    }

    // Names the smaps copies of the runs that follow.
    void setScenario(const QString &name) { m_scenario = name; }

    // One start: milliseconds until the icon is embedded (-1 when it never was), and the memory
    // `holdMs` after the start.
    Run startOnce(const QString &program, int holdMs)
    {
        Run run;
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        p.start(program, {});
        if (!p.waitForStarted(10000))
            return run;
        const long pid = long(p.processId());
        while (timer.elapsed() < 15000) {
            if (embedded(m_dpy, DefaultRootWindow(m_dpy), m_pidAtom, pid, false, true)) {
                run.startupMs = double(timer.nsecsElapsed()) / 1e6;
                break;
            }
            QThread::usleep(300);
            QCoreApplication::processEvents();
        }
        if (holdMs > 0) {
            while (timer.elapsed() < holdMs)
                spin(int(std::min<qint64>(50, holdMs - timer.elapsed())));
            run.memory = memoryOf(pid);
            if (!m_smapsDir.isEmpty())
                copySmaps(pid, program);
        }
        p.terminate();
        QElapsedTimer stopping;
        stopping.start();
        while (p.state() != QProcess::NotRunning && stopping.elapsed() < 10000) {
            spin(10);
            p.waitForFinished(1);
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
        return run;
    }

private:
    // /proc files report no size, so they are read, not copied.
    void copySmaps(long pid, const QString &program)
    {
        QFile in(QStringLiteral("/proc/%1/smaps").arg(pid));
        QFile out(
            QStringLiteral("%1/%2-%3-%4").arg(m_smapsDir, m_scenario, QFileInfo(program).fileName()).arg(++m_copies));
        if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
            out.write(in.readAll());
    }

    Display *m_dpy;
    Atom m_pidAtom;
    QProcessEnvironment m_env;
    QString m_smapsDir;
    QString m_scenario;
    int m_copies = 0;
};

double median(QList<double> values)
{
    values.removeIf([](double v) { return v < 0; });
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double medianOf(const QList<Run> &runs, long Memory::*field)
{
    QList<double> v;
    for (const Run &r : runs)
        v << double(r.memory.*field);
    return median(v);
}

QString words(QRandomGenerator &random, int length)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz     ,.");
    QString s(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        s[i] = alphabet.at(int(random.bounded(alphabet.size())));
    return s;
}

// 9,999 realistic notes (titles of 30 characters, texts of 300), synced, with whole-second times
// so the copy in the notes file and the one on the service are the same.
QList<Plumet> makeNotes(int count)
{
    QRandomGenerator random(42);
    const QDateTime base = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
    QList<Plumet> notes;
    notes.reserve(count);
    for (int i = 0; i < count; ++i) {
        Plumet p;
        p.id = QUuid::createUuid();
        p.title = words(random, 30);
        p.text = words(random, 300);
        p.createdAt = base.addSecs(-i * 60);
        p.updatedAt = base.addSecs(-i * 30);
        p.pinned = i % 50 == 0;
        p.color = i % 3 == 0 ? std::optional<QString>(QStringLiteral("mint")) : std::nullopt;
        p.syncState = SyncState::synced;
        notes.append(p);
    }
    return notes;
}

QJsonObject wireNote(const Plumet &p)
{
    QJsonObject o{{QStringLiteral("id"), NotesServiceWire::idForWire(p.id)},
                  {QStringLiteral("title"), p.title},
                  {QStringLiteral("text"), p.text},
                  {QStringLiteral("pinned"), p.pinned},
                  {QStringLiteral("createdAt"), p.createdAt.toMSecsSinceEpoch()},
                  {QStringLiteral("updatedAt"), p.updatedAt.toMSecsSinceEpoch()}};
    if (p.color)
        o.insert(QStringLiteral("color"), *p.color);
    return o;
}

// Writes the stored session into the private keyring and turns sync on: a child process of this benchmark on the
// session's bus (this process keeps the bus it started with).
bool storeSession(const QProcessEnvironment &env)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--store-session")});
    return child.waitForFinished(30000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

void printScenario(const char *name, const QList<Run> &bare, const QList<Run> &real, double memoryBound)
{
    std::printf("\n%s\n", name);
    std::printf("  round   bare ms  plumetta ms  ratio\n");
    QList<double> ratios;
    for (qsizetype i = 0; i < bare.size(); ++i) {
        const double b = bare[i].startupMs, p = real[i].startupMs;
        const double ratio = b > 0 && p > 0 ? p / b : -1;
        ratios << ratio;
        std::printf("  %5lld  %8.1f  %11.1f  %5.2f\n", static_cast<long long>(i + 1), b, p, ratio);
    }
    QList<double> bs, ps;
    for (const Run &r : bare)
        bs << r.startupMs;
    for (const Run &r : real)
        ps << r.startupMs;
    const double mr = median(ratios);
    std::printf("  median  %7.1f  %11.1f  %5.2f  (target <= 1.50: %s)\n", median(bs), median(ps), mr,
                mr > 0 && mr <= 1.5 ? "met" : "MISSED");
    const double bRss = medianOf(bare, &Memory::rss), pRss = medianOf(real, &Memory::rss);
    const double bPss = medianOf(bare, &Memory::pss), pPss = medianOf(real, &Memory::pss);
    const double bUss = medianOf(bare, &Memory::uss), pUss = medianOf(real, &Memory::uss);
    std::printf("  memory (median)      bare MiB  plumetta MiB  difference MiB\n");
    std::printf("    RSS               %9.1f  %12.1f  %14.1f\n", bRss / 1024, pRss / 1024, (pRss - bRss) / 1024);
    std::printf("    PSS               %9.1f  %12.1f  %14.1f  (target <= %.0f: %s)\n", bPss / 1024, pPss / 1024,
                (pPss - bPss) / 1024, memoryBound, (pPss - bPss) / 1024 <= memoryBound ? "met" : "MISSED");
    std::printf("    USS (private)     %9.1f  %12.1f  %14.1f\n", bUss / 1024, pUss / 1024, (pUss - bUss) / 1024);
    std::fflush(stdout);
}

// What identifies one version of a file on disk: an atomic replacement brings a new inode.
struct FileVersion
{
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileVersion &) const = default;
};

FileVersion versionOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, st.st_ino, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Starts the program once and leaves it idle for `minutes`, watching the notes file; returns
// the number of writes seen.
int idle(const QProcessEnvironment &env, const QString &program, const QString &notesFile, int minutes,
         const StandInNotesService &notes, const StandInClipboardService &clipboard,
         const StandInIdentityService &identity)
{
    const qsizetype notesBefore = notes.requests().size();
    const qsizetype identityBefore = identity.requests().size();
    const qsizetype clipboardBefore = clipboard.requests().size();
    FileVersion last = versionOf(notesFile);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    p.start(program, {});
    if (!p.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_startup: %s did not start\n", qPrintable(program));
        return -1;
    }
    std::printf("idle: plumetta (pid %lld) signed in with 9,999 notes, left alone for %d minutes\n",
                static_cast<long long>(p.processId()), minutes);
    std::fflush(stdout);
    int writes = 0;
    const qint64 end = qint64(minutes) * 60000;
    while (timer.elapsed() < end && p.state() == QProcess::Running) {
        spin(100);
        const FileVersion now = versionOf(notesFile);
        if (now == last)
            continue;
        ++writes;
        std::printf("  %8.1f s  notes file written (%lld bytes)\n", double(timer.elapsed()) / 1000,
                    static_cast<long long>(now.size));
        std::fflush(stdout);
        last = now;
    }
    const bool ranToEnd = p.state() == QProcess::Running;
    const Memory memory = memoryOf(p.processId());
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (!ranToEnd)
        std::printf("  the program ended after %.1f s\n", double(timer.elapsed()) / 1000);

    std::map<QString, int> byEndpoint;
    const QList<StandInNotesService::RecordedRequest> &recorded = notes.requests();
    for (qsizetype i = notesBefore; i < recorded.size(); ++i) {
        const auto &r = recorded[i];
        ++byEndpoint[QString::fromLatin1(r.method) + u' ' + r.path + u" -> " + QString::number(r.status)];
    }
    const QList<StandInClipboardService::RecordedRequest> &clipboardRecorded = clipboard.requests();
    for (qsizetype i = clipboardBefore; i < clipboardRecorded.size(); ++i) {
        const auto &r = clipboardRecorded[i];
        ++byEndpoint[QString::fromLatin1(r.method) + u' ' + QString::fromLatin1(r.encodedPath) + u" -> "
                     + QString::number(r.status)];
    }
    std::printf("requests to the notes and clipboard stand-ins: %lld\n",
                static_cast<long long>(recorded.size() - notesBefore + clipboardRecorded.size() - clipboardBefore));
    for (const auto &[what, count] : byEndpoint)
        std::printf("  %5d  %s\n", count, qPrintable(what));
    std::printf("requests to the identity stand-in: %lld\n",
                static_cast<long long>(identity.requests().size() - identityBefore));
    std::printf("memory at the end: RSS %.1f MiB, PSS %.1f MiB, USS %.1f MiB\n", double(memory.rss) / 1024,
                double(memory.pss) / 1024, double(memory.uss) / 1024);
    std::printf("notes-file writes in %d minutes: %d (target 0: %s)\n", minutes, writes,
                writes == 0 && ranToEnd ? "met" : "MISSED");
    std::fflush(stdout);
    return writes;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--store-session"))) {
        StoredSessionFixture::store(kToken, kAccount);
        // As a sign-in leaves it: sync on, so the program pulls at launch and every minute.
        Preferences::shared().setValue(QLatin1String(SyncService::enabledKey), true);
        Preferences::shared().sync();
        return 0;
    }

    const QString dir = QCoreApplication::applicationDirPath();
    QString plumetta = dir + QStringLiteral("/../src/app/plumetta");
    QString bare = dir + QStringLiteral("/bare_tray");
    int runs = 8;
    int holdMs = 6000;
    QString only;
    int idleMinutes = 0;
    bool ownDisplay = qEnvironmentVariableIsEmpty("DISPLAY");
    QString smapsDir;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--hold-ms" && i + 1 < args.size())
            holdMs = std::max(0, args[++i].toInt());
        else if (args[i] == u"--plumetta" && i + 1 < args.size())
            plumetta = args[++i];
        else if (args[i] == u"--bare" && i + 1 < args.size())
            bare = args[++i];
        else if (args[i] == u"--only" && i + 1 < args.size())
            only = args[++i];
        else if (args[i] == u"--idle-minutes" && i + 1 < args.size())
            idleMinutes = std::max(1, args[++i].toInt());
        else if (args[i] == u"--smaps-dir" && i + 1 < args.size())
            smapsDir = args[++i];
        else if (args[i] == u"--own-display")
            ownDisplay = true;
    }

    QProcess xvfb, trayer;
    QString display = qEnvironmentVariable("DISPLAY");
    QTemporaryDir scratch;
    if (ownDisplay) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return 1;
        xvfb.setProgram(QStringLiteral("Xvfb"));
        xvfb.setArguments({QStringLiteral("-displayfd"), QString::number(pipeFds[1]), QStringLiteral("-screen"),
                           QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
        xvfb.setStandardErrorFile(QProcess::nullDevice());
        xvfb.start();
        if (!xvfb.waitForStarted(5000)) {
            std::fprintf(stderr, "bench_startup: Xvfb could not start\n");
            return 1;
        }
        ::close(pipeFds[1]);
        char buf[16] = {};
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf - 1);
        ::close(pipeFds[0]);
        if (n <= 0)
            return 1;
        display = QStringLiteral(":") + QString::fromLatin1(buf).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        trayer.setProcessEnvironment(env);
        trayer.setStandardErrorFile(QProcess::nullDevice());
        trayer.setStandardOutputFile(QProcess::nullDevice());
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("24")});
    }

    XSetErrorHandler(ignoreXErrors);
    Display *dpy = XOpenDisplay(display.toLocal8Bit().constData());
    if (!dpy) {
        std::fprintf(stderr, "bench_startup: cannot open display %s\n", qPrintable(display));
        return 1;
    }
    QElapsedTimer wait;
    wait.start();
    while (!trayPresent(dpy) && wait.elapsed() < 10000)
        QThread::msleep(20);
    if (!trayPresent(dpy)) {
        std::fprintf(stderr, "bench_startup: no tray host on %s (start trayer, or pass --own-display)\n",
                     qPrintable(display));
        return 1;
    }

    // One desktop session for both programs: its bus, its unlocked keyring, its home.
    PrivateSession session;
    if (!session.startBus() || !session.startKeyring(PrivateSession::Keyring::unlocked)) {
        std::fprintf(stderr, "bench_startup: no private session: %s\n", qPrintable(session.error()));
        return 1;
    }
    StandInIdentityService identity;
    StandInNotesService notes;
    notes.addAccount(kToken, kAccount);
    ClipboardBeside clipboard;
    clipboard.addToken(kToken);
    notes.setClipboardNeighbour([&clipboard](const QHttpServerRequest &request, QTcpSocket *socket) {
        return clipboard.handleRequest(request, socket);
    });
    QProcessEnvironment env = session.environment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("PLUMETTA_IDENTITY_URL"), identity.baseUrl().toString());
    env.insert(QStringLiteral("PLUMETTA_API_URL"), notes.baseUrl().toString());
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        env.remove(QString::fromLatin1(name));
    const QString dataHome = env.value(QStringLiteral("XDG_DATA_HOME"),
                                       env.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share"));

    if (!smapsDir.isEmpty())
        QDir().mkpath(smapsDir);
    Runner runner(dpy, env, smapsDir);
    if (idleMinutes == 0) {
        std::printf("start-up until the tray icon is embedded, bare Qt tray and plumetta interleaved, %d rounds;\n"
                    "memory %d ms after start. Private session bus, unlocked keyring, services on local stand-ins.\n",
                    runs, holdMs);
        std::fflush(stdout);
    }

    auto measure = [&](const char *name, const QString &tag, double memoryBound) {
        runner.setScenario(tag);
        // One start of each first, so both find their libraries in the page cache.
        runner.startOnce(bare, 0);
        runner.startOnce(plumetta, 0);
        QList<Run> b, p;
        for (int i = 0; i < runs; ++i) {
            b << runner.startOnce(bare, holdMs);
            p << runner.startOnce(plumetta, holdMs);
        }
        printScenario(name, b, p, memoryBound);
    };

    if (idleMinutes > 0)
        only = QStringLiteral("signed-in-9999");
    if (idleMinutes == 0 && (only.isEmpty() || only == u"signed-out"))
        measure("signed out (first run, the first-run window opens)", QStringLiteral("signed-out"), 10);

    if (only.isEmpty() || only.startsWith(u"signed-in")) {
        if (!storeSession(env)) {
            std::fprintf(stderr, "bench_startup: could not store the session in the keyring\n");
            return 1;
        }
        if (idleMinutes == 0 && (only.isEmpty() || only == u"signed-in-0"))
            measure("signed in, 0 notes", QStringLiteral("signed-in-0"), 10);
        if (only.isEmpty() || only == u"signed-in-9999") {
            const QList<Plumet> list = makeNotes(9999);
            const QString folder = dataHome + QStringLiteral("/Plumetta/Accounts/") + kAccount;
            QDir().mkpath(folder);
            if (const auto error = NotesFile::write(folder + QStringLiteral("/plumets.json"), list)) {
                std::fprintf(stderr, "bench_startup: notes file: %s\n", qPrintable(*error));
                return 1;
            }
            for (const Plumet &n : list)
                notes.putNote(kAccount, wireNote(n));
            if (idleMinutes > 0)
                idle(env, plumetta, folder + QStringLiteral("/plumets.json"), idleMinutes, notes, clipboard, identity);
            else
                measure("signed in, 9,999 notes (notes file and the same notes on the service)",
                        QStringLiteral("signed-in-9999"), 25);
        }
    }

    XCloseDisplay(dpy);
    if (ownDisplay) {
        trayer.terminate();
        trayer.waitForFinished(3000);
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    }
    return 0;
}
