// Whole-process start-up of Plumetta until its tray icon is embedded by a real tray host, the time
// until it is ready, and its memory (RSS, PSS, USS) a fixed time after the icon, each beside a bare
// Qt tray program measured the same way. In every round the bare program and Plumetta start one
// after the other, so a change in the machine's load touches both alike; the ratio of each round
// is printed. Ready means: signed out, the first-run window painted (its first damage on the X
// server); signed in, the launch pull applied (the launch refresh asks for the clipboard history
// right after it, and the stand-in records when that request arrives).
//
// Both run inside a private session bus with an unlocked keyring (gnome-keyring), in a home of
// their own, with the services on local stand-ins. The stand-ins run in a process of their own
// (startup_standins, beside this program), so answering never waits on this one's polling. They
// answer over HTTPS, so that every figure pays for TLS as a user's launch does: a certificate
// authority made for the run with openssl signs their certificate. The measured programs trust it
// as they trust any authority, through the system's certificate folder: each starts in a private
// user and mount namespace (its own user and group ids mapped to themselves) where a folder of
// the system's certificates plus the run's authority, hashed as OpenSSL looks them up, is bound
// over /etc/ssl/certs. Qt 6.4 reads neither SSL_CERT_FILE nor SSL_CERT_DIR, and the system's
// trust store is left alone. The bare program starts in the same kind of namespace, so both pay
// for it. When the kernel refuses the namespace, or with --http, they answer over plain HTTP
// and no namespace is made; the first lines say which was used. Three start-ups:
//  - signed out (first run: the first-run window opens); every round, warm-up included, in a new
//    home with a new bus and keyring, so each is a real first launch;
//  - signed in with 0 notes (a stored session in the keyring);
//  - signed in with 9,999 notes (the same session, a notes file of 9,999 notes, and the same notes
//    on the notes stand-in, so the launch pull finds nothing new).
//
// Needs an X display with a tray (scripts/test-session provides one) that has the DAMAGE
// extension (Xvfb has it). Without a display (DISPLAY unset), or with --own-display, it starts
// Xvfb and trayer itself. By default it runs the plumetta of its own build folder; figures are
// meaningful in the release build.
//
// With --idle-minutes M it measures no start-up: it starts the program once signed in with 9,999
// notes (as above) and leaves it alone for M minutes, then prints each write of the notes file
// (a new inode, size or modification time, looked at 10 times a second) and the requests the
// stand-ins answered. An idle program with nothing new on the service writes nothing.
//
//   bench_startup [--runs N] [--hold-ms MS] [--plumetta PATH] [--bare PATH] [--own-display] [--http]
//                 [--only signed-out|signed-in-0|signed-in-9999] [--idle-minutes M] [--smaps-dir DIR]
//
// For example, from the top of the source tree:
//   cmake --preset release && cmake --build --preset release -j3 --target bench_startup
//   build/release/bench/bench_startup --own-display --runs 6
//
// --runs is the number of measured rounds after one warm-up round (8 by default); the medians
// are taken over them. --hold-ms is the time from the icon to the memory reading (6000 by
// default). --http (or --no-https) makes the stand-ins answer over plain HTTP. With --smaps-dir
// each measured process's /proc/PID/smaps is copied there (bare-N, plumetta-N, per scenario), to
// see which mappings the memory difference is made of.

#include <QTimeZone> // FakeClock.h needs it

#include "notes/SyncService.h"
#include "platform/Preferences.h"
#include "support/PrivateSession.h"
#include "support/StoredSessionFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
const QString kToken = QStringLiteral("cas_bench_startup");
// How long a start may take before it counts as failed.
constexpr qint64 kStartLimitMs = 20000;

int ignoreXErrors(Display *, XErrorEvent *) { return 0; }

// The same clock in this process and in the stand-ins' one.
qint64 monotonicNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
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

// This side of the stand-ins' process.
class StandIns
{
public:
    ~StandIns()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    bool start(const QString &program, const QString &certificateFile, const QString &keyFile)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {certificateFile, keyFile, kAccount, kToken});
        if (!m_process.waitForStarted(10000))
            return false;
        for (const QByteArray &line : reply()) {
            if (line.startsWith("identity "))
                m_identity = QUrl::fromEncoded(line.mid(9));
            else if (line.startsWith("api "))
                m_api = QUrl::fromEncoded(line.mid(4));
        }
        return m_identity.isValid() && m_api.isValid();
    }

    QUrl identityUrl() const { return m_identity; }
    QUrl apiUrl() const { return m_api; }

    // The answer's lines, "end" left out; a line starting with "error " is printed.
    QList<QByteArray> ask(const QByteArray &command)
    {
        m_process.write(command + '\n');
        m_process.waitForBytesWritten(10000);
        return reply();
    }

private:
    QList<QByteArray> reply()
    {
        QList<QByteArray> lines;
        for (;;) {
            while (!m_process.canReadLine()) {
                if (!m_process.waitForReadyRead(60000))
                    return lines;
            }
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "end")
                return lines;
            if (line.startsWith("error "))
                std::fprintf(stderr, "bench_startup: stand-ins: %s\n", line.mid(6).constData());
            lines << line;
        }
    }

    QProcess m_process;
    QUrl m_identity;
    QUrl m_api;
};

// Where the measured programs find the run's authority: a folder bound over the system's
// certificate folder in a user and mount namespace of their own. Empty: they start as they are.
struct Trust
{
    QByteArray folder;
    QByteArray uidMap; // "<uid> <uid> 1": the program keeps its ids, so the session bus knows it
    QByteArray gidMap;
    bool active() const { return !folder.isEmpty(); }
};

const char *const kSystemCertificates = "/etc/ssl/certs";

// Runs in the child between fork and exec, so it makes system calls only. A new user namespace
// gives the child the right to mount in its new mount namespace until it execs; mounts are made
// private first so the binding never reaches the system's namespace.
void enterTrust(const Trust &trust)
{
    auto put = [](const char *file, QByteArrayView text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, text.data(), size_t(text.size())) == text.size();
        if (fd >= 0)
            ::close(fd);
        return written;
    };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny")
        || !put("/proc/self/uid_map", trust.uidMap) || !put("/proc/self/gid_map", trust.gidMap)
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount(trust.folder.constData(), kSystemCertificates, nullptr, MS_BIND, nullptr) != 0) {
        static const char message[] = "bench_startup: no private certificate folder\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(126);
    }
}

void startTrusting(QProcess &process, const Trust &trust)
{
    if (trust.active())
        process.setChildProcessModifier([trust] { enterTrust(trust); });
}

// Runs openssl with `arguments` in `dir`; its output is returned, or nothing when it failed
// (`error` says why).
std::optional<QByteArray> runOpenssl(const QString &dir, const QStringList &arguments, QString *error,
                                     const Trust &trust = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    startTrusting(p, trust);
    p.start(QStringLiteral("openssl"), arguments);
    if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return p.readAll();
    *error = QStringLiteral("openssl %1: %2").arg(arguments.first(), QString::fromLocal8Bit(p.readAll()).trimmed());
    return std::nullopt;
}

// A certificate authority of this run and a certificate for 127.0.0.1 that it signed, in `dir`:
// ca.pem, server.pem and server.key (P-256 keys).
bool makeCertificates(const QString &dir, QString *error)
{
    QFile extensions(dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                            "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
            < 0)
        return false;
    extensions.close();
    auto openssl = [&](const QStringList &arguments) { return runOpenssl(dir, arguments, error).has_value(); };
    const QStringList p256 = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + p256
                   + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                 QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                                 QStringLiteral("-subj"), QStringLiteral("/CN=Plumetta benchmark authority"),
                                 QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                 QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        && openssl(QStringList{QStringLiteral("req")} + p256
                   + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                 QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=127.0.0.1")})
        && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                    QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                    QStringLiteral("server.ext")});
}

// Fills `folder` with the system's certificate folder plus `authority` under its hashed name, as
// OpenSSL looks an issuer up. The system's files are copied, not linked: where the folder is used
// it hides the system's, which many links point into. Then checks, in a namespace as the programs
// get it, that OpenSSL finds the authority there: a kernel without user namespaces fails here.
std::optional<Trust> makeTrust(const QString &folder, const QString &authority, const QString &certificate,
                               QString *error)
{
    const QByteArray uid = QByteArray::number(getuid()), gid = QByteArray::number(getgid());
    const Trust trust{QFile::encodeName(folder), uid + ' ' + uid + " 1", gid + ' ' + gid + " 1"};
    const QString system = QString::fromLatin1(kSystemCertificates);
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot make %1").arg(folder);
        return std::nullopt;
    }
    for (const QFileInfo &entry : QDir(system).entryInfoList(QDir::Files))
        QFile::copy(entry.absoluteFilePath(), folder + u'/' + entry.fileName());
    const std::optional<QByteArray> hash = runOpenssl(
        folder,
        {QStringLiteral("x509"), QStringLiteral("-hash"), QStringLiteral("-noout"), QStringLiteral("-in"), authority},
        error);
    if (!hash)
        return std::nullopt;
    int n = 0;
    auto hashed = [&] { return QStringLiteral("%1/%2.%3").arg(folder, QString::fromLatin1(hash->trimmed())).arg(n); };
    while (QFileInfo::exists(hashed()))
        ++n;
    if (!QFile::copy(authority, hashed())) {
        *error = QStringLiteral("cannot write %1").arg(hashed());
        return std::nullopt;
    }
    if (!runOpenssl(folder,
                    {QStringLiteral("verify"), QStringLiteral("-no-CAfile"), QStringLiteral("-no-CAstore"),
                     QStringLiteral("-CApath"), system, certificate},
                    error, trust))
        return std::nullopt;
    return trust;
}

// ---- one start ---------------------------------------------------------------------------------

struct Run
{
    double startupMs = -1;
    double readyMs = -1;
    Memory memory;
};

// What the program is ready at.
enum class Ready {
    notMeasured,
    windowPainted, // a window of its own, 100x100 or larger, drawn on screen
    launchPulled,  // the first clipboard-history request, which follows the launch pull
};

class Runner
{
public:
    Runner(Display *dpy, StandIns &standIns, Trust trust, QString smapsDir)
        : m_dpy(dpy)
        , m_pidAtom(XInternAtom(dpy, "_NET_WM_PID", False))
        , m_standIns(standIns)
        , m_trust(std::move(trust))
        , m_smapsDir(std::move(smapsDir))
    {
        int damageError = 0;
        if (!XDamageQueryExtension(m_dpy, &m_damageEvent, &damageError))
            m_damageEvent = -1;
        // New top-level windows are reported, so each gets a damage record before it can draw.
        XSelectInput(m_dpy, DefaultRootWindow(m_dpy), SubstructureNotifyMask);
        XFlush(m_dpy);
    }

    bool canSeePainting() const { return m_damageEvent >= 0; }

    // Names the smaps copies of the runs that follow.
    void setScenario(const QString &name) { m_scenario = name; }

    // One start: milliseconds until the icon is embedded and until the program is ready (-1 when
    // it never was), and the memory `holdMs` after the icon (none when 0).
    Run startOnce(const QString &program, const QProcessEnvironment &env, int holdMs, Ready ready)
    {
        Run run;
        if (ready == Ready::launchPulled)
            m_standIns.ask("mark");
        pumpX(0, 0, run, Ready::notMeasured);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        startTrusting(p, m_trust);
        QElapsedTimer timer;
        timer.start();
        const qint64 startNs = monotonicNs();
        p.start(program, {});
        if (!p.waitForStarted(10000))
            return run;
        const long pid = long(p.processId());
        bool measured = holdMs <= 0;
        qint64 nextAsk = 0;
        while (timer.elapsed() < kStartLimitMs) {
            pumpX(pid, startNs, run, ready);
            if (run.startupMs < 0 && embedded(m_dpy, DefaultRootWindow(m_dpy), m_pidAtom, pid, false, true)) {
                run.startupMs = double(timer.nsecsElapsed()) / 1e6;
                if (holdMs <= 0)
                    break;
            }
            if (!measured && run.startupMs >= 0 && double(timer.elapsed()) >= run.startupMs + holdMs) {
                run.memory = memoryOf(pid);
                if (!m_smapsDir.isEmpty())
                    copySmaps(pid, program);
                measured = true;
            }
            // The stand-ins keep the time of the request: asking now and then loses nothing.
            if (ready == Ready::launchPulled && run.readyMs < 0 && run.startupMs >= 0 && timer.elapsed() >= nextAsk) {
                nextAsk = timer.elapsed() + 20;
                const QList<QByteArray> at = m_standIns.ask("history");
                if (!at.isEmpty() && at.first().toLongLong() >= 0)
                    run.readyMs = double(at.first().toLongLong() - startNs) / 1e6;
            }
            if (measured && (ready == Ready::notMeasured || run.readyMs >= 0))
                break;
            QThread::usleep(run.startupMs < 0 ? 300 : 2000);
        }
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        return run;
    }

private:
    // Takes the X events waiting: each new top-level window gets a damage record, and the first
    // damage of a large window of the program marks it ready.
    void pumpX(long pid, qint64 startNs, Run &run, Ready ready)
    {
        while (XPending(m_dpy)) {
            XEvent event;
            XNextEvent(m_dpy, &event);
            if (event.type == CreateNotify && m_damageEvent >= 0) {
                XDamageCreate(m_dpy, event.xcreatewindow.window, XDamageReportNonEmpty);
            } else if (m_damageEvent >= 0 && event.type == m_damageEvent + XDamageNotify) {
                const auto *damage = reinterpret_cast<const XDamageNotifyEvent *>(&event);
                // Cleared, so the next drawing reports again.
                XDamageSubtract(m_dpy, damage->damage, None, None);
                if (ready == Ready::windowPainted && run.readyMs < 0 && isLargeWindowOf(damage->drawable, pid))
                    run.readyMs = double(monotonicNs() - startNs) / 1e6;
            }
        }
        XFlush(m_dpy);
    }

    bool isLargeWindowOf(Window w, long pid)
    {
        const std::optional<long> owner = windowPid(m_dpy, w, m_pidAtom);
        XWindowAttributes attributes = {};
        return owner && *owner == pid && XGetWindowAttributes(m_dpy, w, &attributes)
            && attributes.map_state == IsViewable && attributes.width >= 100 && attributes.height >= 100;
    }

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
    StandIns &m_standIns;
    Trust m_trust;
    QString m_smapsDir;
    QString m_scenario;
    int m_damageEvent = -1;
    int m_copies = 0;
};

// The middle value; of an even count, the mean of the middle two. Failed figures (-1) are left out.
double median(QList<double> values)
{
    values.removeIf([](double v) { return v < 0; });
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype half = values.size() / 2;
    return values.size() % 2 ? values.at(half) : (values.at(half - 1) + values.at(half)) / 2;
}

double medianOf(const QList<Run> &runs, long Memory::*field)
{
    QList<double> v;
    for (const Run &r : runs)
        v << double(r.memory.*field);
    return median(v);
}

const char *verdict(bool met) { return met ? "met" : "MISSED"; }

void printScenario(const char *name, const QList<Run> &bare, const QList<Run> &real, double memoryBound)
{
    std::printf("\n%s\n", name);
    std::printf("  round   bare ms  plumetta ms  ratio  ready ms  ready/bare\n");
    QList<double> ratios, readyRatios, bs, ps, rs;
    for (qsizetype i = 0; i < bare.size(); ++i) {
        const double b = bare[i].startupMs, p = real[i].startupMs, r = real[i].readyMs;
        const double ratio = b > 0 && p > 0 ? p / b : -1;
        const double readyRatio = b > 0 && r > 0 ? r / b : -1;
        ratios << ratio;
        readyRatios << readyRatio;
        bs << b;
        ps << p;
        rs << r;
        std::printf("  %5lld  %8.1f  %11.1f  %5.2f  %8.1f  %10.2f\n", static_cast<long long>(i + 1), b, p, ratio, r,
                    readyRatio);
    }
    const double mr = median(ratios), mready = median(readyRatios);
    std::printf("  median  %7.1f  %11.1f  %5.2f  %8.1f  %10.2f\n", median(bs), median(ps), mr, median(rs), mready);
    std::printf("  icon: target ratio <= 1.50: %s;  ready: target <= 2.00 x the bare icon: %s\n",
                verdict(mr > 0 && mr <= 1.5), verdict(mready > 0 && mready <= 2.0));
    const double bRss = medianOf(bare, &Memory::rss), pRss = medianOf(real, &Memory::rss);
    const double bPss = medianOf(bare, &Memory::pss), pPss = medianOf(real, &Memory::pss);
    const double bUss = medianOf(bare, &Memory::uss), pUss = medianOf(real, &Memory::uss);
    std::printf("  memory (median)      bare MiB  plumetta MiB  difference MiB\n");
    std::printf("    RSS               %9.1f  %12.1f  %14.1f\n", bRss / 1024, pRss / 1024, (pRss - bRss) / 1024);
    std::printf("    PSS               %9.1f  %12.1f  %14.1f  (target <= %.0f: %s)\n", bPss / 1024, pPss / 1024,
                (pPss - bPss) / 1024, memoryBound,
                verdict(bPss > 0 && pPss > 0 && (pPss - bPss) / 1024 <= memoryBound));
    std::printf("    USS (private)     %9.1f  %12.1f  %14.1f\n", bUss / 1024, pUss / 1024, (pUss - bUss) / 1024);
    std::fflush(stdout);
}

// Starts the program once and leaves it idle for `minutes`, watching the notes file; returns
// the number of writes seen.
int idle(const QProcessEnvironment &env, const QString &program, const QString &notesFile, int minutes,
         StandIns &standIns, const Trust &trust, const char *transport)
{
    standIns.ask("mark");
    FileVersion last = versionOf(notesFile);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    startTrusting(p, trust);
    QElapsedTimer timer;
    timer.start();
    p.start(program, {});
    if (!p.waitForStarted(10000)) {
        std::fprintf(stderr, "bench_startup: %s did not start\n", qPrintable(program));
        return -1;
    }
    std::printf("idle: plumetta (pid %lld) signed in with 9,999 notes, left alone for %d minutes; services over %s\n",
                static_cast<long long>(p.processId()), minutes, transport);
    std::fflush(stdout);
    int writes = 0;
    const qint64 end = qint64(minutes) * 60000;
    while (timer.elapsed() < end && p.state() == QProcess::Running) {
        p.waitForFinished(100);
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
    for (const QByteArray &line : standIns.ask("report"))
        std::printf("%s\n", line.constData());
    std::printf("memory at the end: RSS %.1f MiB, PSS %.1f MiB, USS %.1f MiB\n", double(memory.rss) / 1024,
                double(memory.pss) / 1024, double(memory.uss) / 1024);
    std::printf("notes-file writes in %d minutes: %d (target 0: %s)\n", minutes, writes,
                verdict(writes == 0 && ranToEnd));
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
    bool https = true;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == u"--runs" && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == u"--hold-ms" && i + 1 < args.size())
            holdMs = std::max(1, args[++i].toInt());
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
        else if (args[i] == u"--http" || args[i] == u"--no-https")
            https = false;
    }

    QProcess xvfb, trayer;
    QString display = qEnvironmentVariable("DISPLAY");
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

    // The run's authority, its certificate for the stand-ins, and the folder the programs trust it by.
    QTemporaryDir certificates;
    Trust trust;
    QString noHttps = https ? QString() : QStringLiteral("--http");
    if (https) {
        QString error;
        std::optional<Trust> made;
        if (!certificates.isValid() || !makeCertificates(certificates.path(), &error))
            noHttps = QStringLiteral("no test certificate authority: %1").arg(error);
        else if (!(made = makeTrust(certificates.filePath(QStringLiteral("trusted")),
                                    certificates.filePath(QStringLiteral("ca.pem")),
                                    certificates.filePath(QStringLiteral("server.pem")), &error)))
            noHttps = QStringLiteral("the programs cannot be made to trust the test authority: %1").arg(error);
        else
            trust = *made;
        if (!trust.active())
            std::fprintf(stderr, "bench_startup: %s; over plain HTTP\n", qPrintable(noHttps));
    }
    const QString plain = QStringLiteral("-");
    StandIns standIns;
    if (!standIns.start(dir + QStringLiteral("/startup_standins"),
                        trust.active() ? certificates.filePath(QStringLiteral("server.pem")) : plain,
                        trust.active() ? certificates.filePath(QStringLiteral("server.key")) : plain)) {
        std::fprintf(stderr, "bench_startup: the stand-ins did not start\n");
        return 1;
    }
    // A session's environment for both programs: the display and the stand-ins.
    auto environmentOf = [&](const PrivateSession &session) {
        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PLUMETTA_IDENTITY_URL"), standIns.identityUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_API_URL"), standIns.apiUrl().toString());
        for (const char *name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            env.remove(QString::fromLatin1(name));
        return env;
    };

    const QByteArray transport = trust.active()
        ? QByteArrayLiteral("HTTPS (a test authority both programs trust in a private mount namespace)")
        : "plain HTTP (" + noHttps.toUtf8() + ')';
    if (!smapsDir.isEmpty())
        QDir().mkpath(smapsDir);
    Runner runner(dpy, standIns, trust, smapsDir);
    if (!runner.canSeePainting())
        std::fprintf(stderr, "bench_startup: the display has no DAMAGE extension: no ready time signed out\n");
    if (idleMinutes == 0) {
        std::printf("start-up until the tray icon is embedded and until ready, bare Qt tray and plumetta\n"
                    "interleaved, %d rounds; memory %d ms after the icon. Private session bus, unlocked keyring,\n"
                    "services on local stand-ins in a process of their own, over %s.\n",
                    runs, holdMs, transport.constData());
        std::fflush(stdout);
    }

    // A start of each first, so both find their libraries in the page cache; `fresh` gives every
    // start, that one included, a session of its own.
    auto measure = [&](const char *name, const QString &tag, Ready ready, double memoryBound,
                       const std::function<std::optional<QProcessEnvironment>()> &fresh) {
        runner.setScenario(tag);
        QList<Run> b, p;
        for (int i = -1; i < runs; ++i) {
            const std::optional<QProcessEnvironment> env = fresh();
            if (!env)
                return false;
            const Run rb = runner.startOnce(bare, *env, i < 0 ? 0 : holdMs, Ready::notMeasured);
            const Run rp = runner.startOnce(plumetta, *env, i < 0 ? 0 : holdMs, i < 0 ? Ready::notMeasured : ready);
            if (i >= 0) {
                b << rb;
                p << rp;
            }
        }
        printScenario(name, b, p, memoryBound);
        return true;
    };

    if (idleMinutes > 0)
        only = QStringLiteral("signed-in-9999");
    if (idleMinutes == 0 && (only.isEmpty() || only == u"signed-out")) {
        std::unique_ptr<PrivateSession> round;
        auto newSession = [&]() -> std::optional<QProcessEnvironment> {
            round.reset();
            round = std::make_unique<PrivateSession>();
            if (!round->startBus() || !round->startKeyring(PrivateSession::Keyring::unlocked)) {
                std::fprintf(stderr, "bench_startup: no private session: %s\n", qPrintable(round->error()));
                return std::nullopt;
            }
            return environmentOf(*round);
        };
        if (!measure("signed out (first run, the first-run window opens; ready: the window painted)",
                     QStringLiteral("signed-out"), Ready::windowPainted, 15, newSession))
            return 1;
    }

    if (only.isEmpty() || only.startsWith(u"signed-in")) {
        // One desktop session for every signed-in start: its bus, its unlocked keyring, its home.
        PrivateSession session;
        if (!session.startBus() || !session.startKeyring(PrivateSession::Keyring::unlocked)) {
            std::fprintf(stderr, "bench_startup: no private session: %s\n", qPrintable(session.error()));
            return 1;
        }
        const QProcessEnvironment env = environmentOf(session);
        auto same = [&]() -> std::optional<QProcessEnvironment> { return env; };
        if (!storeSession(env)) {
            std::fprintf(stderr, "bench_startup: could not store the session in the keyring\n");
            return 1;
        }
        if (idleMinutes == 0 && (only.isEmpty() || only == u"signed-in-0"))
            measure("signed in, 0 notes (ready: the launch pull applied)", QStringLiteral("signed-in-0"),
                    Ready::launchPulled, 10, same);
        if (only.isEmpty() || only == u"signed-in-9999") {
            const QString dataHome = env.value(QStringLiteral("XDG_DATA_HOME"),
                                               env.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share"));
            const QString file
                = dataHome + QStringLiteral("/Plumetta/Accounts/") + kAccount + QStringLiteral("/plumets.json");
            for (const QByteArray &line : standIns.ask("notes 9999 " + file.toUtf8())) {
                if (line.startsWith("error "))
                    return 1;
            }
            if (idleMinutes > 0)
                idle(env, plumetta, file, idleMinutes, standIns, trust, transport.constData());
            else
                measure("signed in, 9,999 notes (notes file and the same notes on the service; ready: the launch pull "
                        "applied)",
                        QStringLiteral("signed-in-9999"), Ready::launchPulled, 25, same);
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
