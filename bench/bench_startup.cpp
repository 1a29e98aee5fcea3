// Whole-process start-up of Plumetta until its tray icon is embedded by a real tray host, and its
// resident memory 5 s after start, each beside a bare Qt tray program measured the same way.
//
// Needs an X display with a tray (scripts/test-session provides one). Without a display (DISPLAY
// unset), or with --own-display, it starts Xvfb and trayer itself. By default it runs the
// plumetta of its own build folder; figures are meaningful in the release build.
//
//   bench_startup [--runs N] [--plumetta PATH] [--bare PATH] [--own-display]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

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

long residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

struct Figures
{
    QList<double> startupMs;
    long rssKiB = -1;
};

class Runner
{
public:
    Runner(Display *dpy, const QString &display, const QString &home)
        : m_dpy(dpy)
        , m_pidAtom(XInternAtom(dpy, "_NET_WM_PID", False))
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DISPLAY"), display);
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Without a session bus, D-Bus would autolaunch one on the X display whose keyring is
        // locked, and the first secret lookup would wait for a prompt nobody answers.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        // Plumetta's files go to a throw-away place; its services are not configured.
        for (const char *v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const QString dir = home + u'/' + QString::fromLatin1(v).toLower();
            QDir().mkpath(dir);
            m_env.insert(QString::fromLatin1(v), dir);
        }
    }

    // One start: milliseconds until the icon is embedded (-1 when it never was), and optionally
    // the resident memory after `holdMs`.
    double startOnce(const QString &program, int holdMs, long *rss)
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        p.start(program, {});
        if (!p.waitForStarted(10000))
            return -1;
        const long pid = long(p.processId());
        double ms = -1;
        while (timer.elapsed() < 15000) {
            if (embedded(m_dpy, DefaultRootWindow(m_dpy), m_pidAtom, pid, false, true)) {
                ms = double(timer.nsecsElapsed()) / 1e6;
                break;
            }
            QThread::usleep(500);
        }
        if (rss) {
            const qint64 wait = holdMs - timer.elapsed();
            if (wait > 0)
                QThread::msleep(wait);
            *rss = residentKiB(pid);
        }
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        return ms;
    }

    Figures measure(const QString &program, int runs)
    {
        Figures f;
        for (int i = 0; i < runs; ++i)
            f.startupMs << startOnce(program, 0, nullptr);
        startOnce(program, 5000, &f.rssKiB);
        return f;
    }

private:
    Display *m_dpy;
    Atom m_pidAtom;
    QProcessEnvironment m_env;
};

double median(QList<double> values)
{
    values.removeIf([](double v) { return v < 0; });
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    QString plumetta = dir + QStringLiteral("/../src/app/plumetta");
    QString bare = dir + QStringLiteral("/bare_tray");
    int runs = 7;
    bool ownDisplay = qEnvironmentVariableIsEmpty("DISPLAY");
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--plumetta" && i + 1 < args.size())
            plumetta = args[++i];
        else if (args[i] == u"--bare" && i + 1 < args.size())
            bare = args[++i];
        else if (args[i] == u"--own-display")
            ownDisplay = true;
    }

    QProcess xvfb, trayer;
    QString display = qEnvironmentVariable("DISPLAY");
    QTemporaryDir home;
    if (ownDisplay) {
        QFile fd(home.path() + QStringLiteral("/displayfd"));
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
        trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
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

    Runner runner(dpy, display, home.path());
    // One start of each first, so both find the libraries in the page cache.
    runner.startOnce(bare, 0, nullptr);
    runner.startOnce(plumetta, 0, nullptr);
    const Figures b = runner.measure(bare, runs);
    const Figures p = runner.measure(plumetta, runs);

    const double bm = median(b.startupMs), pm = median(p.startupMs);
    std::printf("start-up until the tray icon is embedded (median of %d runs)\n", runs);
    std::printf("  bare Qt tray   %8.1f ms\n", bm);
    std::printf("  plumetta       %8.1f ms   ratio %.2f (target <= 1.50)\n", pm, bm > 0 ? pm / bm : -1.0);
    std::printf("resident memory 5 s after start\n");
    std::printf("  bare Qt tray   %8.1f MiB\n", double(b.rssKiB) / 1024.0);
    std::printf("  plumetta       %8.1f MiB   difference %.1f MiB (target <= 10)\n", double(p.rssKiB) / 1024.0,
                double(p.rssKiB - b.rssKiB) / 1024.0);

    XCloseDisplay(dpy);
    if (ownDisplay) {
        trayer.terminate();
        trayer.waitForFinished(3000);
        xvfb.terminate();
        xvfb.waitForFinished(3000);
    }
    return 0;
}
