/*
 * Checks crash capture by starting this same test executable again as a child process. The child
 * installs the handlers, then crashes, throws or exits in a chosen way, with its data and state
 * folders pointed into a temporary directory. The parent reads back the crash file the child left
 * under the data folder and compares its text, the exit status and the exit code against each
 * case. runChild is the child side. runCrashingChild starts the child, waits up to two minutes,
 * kills it if it hangs and collects the result. main picks the side from the command line before
 * any Qt application object exists.
 */
#include "foundation/CrashCapture.h"
#include "foundation/DiskLogWriter.h"
#include "platform/BoundedSecretStore.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The crashing cases run in a child: this executable started again with "--crash-child <mode>".
namespace {

// A volatile store on every level keeps each call's side effect observable; the last value also
// shows how deep the recursion got.
volatile int g_depth = 0;

// Recurses until the stack runs out; the volatile buffer keeps every frame alive.
int overflow(int n)
{
    // Each level holds at least 1024 bytes of stack, so the stack runs out long before n could
    // wrap.
    volatile char frame[1024];
    frame[0] = char(n);
    g_depth = n;
    // n only grows from 0, so the condition stays true and the recursion never returns normally;
    // adding frame[0] after the call keeps the call from being a tail call.
    return n >= 0 ? overflow(n + 1) + frame[0] : 0;
}

// Set by the probe signal's handler: whether it ran on an alternate signal stack.
std::atomic<int> g_probeOnAltStack{-1};

// Runs on the thread the signal was aimed at. sigaltstack with a null new stack only queries, and
// SS_ONSTACK in the flags says the handler is executing on an alternate stack.
void probeHandler(int)
{
    stack_t current{};
    ::sigaltstack(nullptr, &current);
    g_probeOnAltStack.store((current.ss_flags & SS_ONSTACK) ? 1 : 0);
}

// Each entry under /proc/self/task is the kernel thread id of one thread of this process, so a set
// difference taken before and after shows which threads were started.
QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

// 0 when the disk-log writer's worker thread handles a signal on an alternate stack, 4 when it
// handles it on its own stack, 5 when the probe could not run.
int probeWriterThread()
{
    QTemporaryDir dir;
    // Taken before the writer exists, so the difference below holds only threads the writer
    // started.
    const QSet<QString> before = threadIds();
    DiskLogWriter writer(DiskLogWriter::Options{dir.path() + QStringLiteral("/logs")});
    // Lets the writer's start-up work finish so its thread exists before the second listing.
    writer.waitUntilIdle();
    const QSet<QString> started = threadIds() - before;
    // Anything but exactly one new thread means the writer's thread cannot be told apart, so the
    // probe reports that it could not run.
    if (started.size() != 1)
        return 5;
    struct sigaction action
    {};
    action.sa_handler = probeHandler;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK asks for the thread's alternate stack if it has one; without one the handler runs
    // on the normal stack and stores 0.
    action.sa_flags = SA_ONSTACK;
    ::sigaction(SIGUSR1, &action, nullptr);
    // tgkill aims SIGUSR1 at that one thread; a process-wide signal could be delivered to any
    // thread.
    if (::syscall(SYS_tgkill, ::getpid(), started.begin()->toInt(), SIGUSR1) != 0)
        return 5;
    // Polls for up to about 5 seconds (1000 × 5 ms) until the handler has stored 0 or 1.
    for (int i = 0; i < 1000 && g_probeOnAltStack.load() < 0; ++i)
        QThread::msleep(5);
    const int onAltStack = g_probeOnAltStack.load();
    return onAltStack == 1 ? 0 : onAltStack == 0 ? 4 : 5;
}

int runChild(const char *mode)
{
    // A crash here is expected; a core file would only litter the machine.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    // Installed before every mode, so each crash below goes through the handlers, and the clean
    // mode shows the file that install itself leaves.
    CrashCapture::install();
    const std::string m = mode;
    if (m == "clean")
        return 0;
    if (m == "twice") {
        // Appends one byte to the file the first install made, then installs again; the parent
        // expects to read back exactly "x", which shows a second install neither truncates nor
        // replaces the file.
        const QByteArray path = QFile::encodeName(CrashCapture::crashFilePath());
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND);
        [[maybe_unused]] const ssize_t n = ::write(fd, "x", 1);
        ::close(fd);
        CrashCapture::install();
        return 0;
    }
    if (m == "segv") {
        // A real invalid write, not a raised signal.
        *reinterpret_cast<volatile int *>(uintptr_t(16)) = 1;
    } else if (m == "overflow") {
        return overflow(0);
    } else if (m == "abort") {
        std::abort();
    } else if (m == "thread-overflow") {
        std::thread thread([] {
            // Held for the thread's whole body, so the overflow happens while this thread's signal
            // stack is in place.
            const CrashCapture::ThreadSignalStack signalStack;
            overflow(0);
        });
        thread.join();
    } else if (m == "secret-store-overflow") {
        // A Secret Service call that runs the secret-store worker's stack out.
        struct OverflowingStore : InMemorySecretStore
        {
            // Every copy call recurses until the stack runs out, on whichever thread the bounded
            // store runs it.
            int copy(const QString &, const QString &, QByteArray *) override { return overflow(0); }
        };
        // The 60-second bound is far above what the overflow takes, so the crash comes before any
        // timeout.
        BoundedSecretStore store(std::make_unique<OverflowingStore>(), std::chrono::seconds(60));
        QByteArray out;
        store.copy(QStringLiteral("service"), QStringLiteral("account"), &out);
    } else if (m == "writer-thread") {
        return probeWriterThread();
    } else if (m == "pipe") {
        // A closed pipe or socket is an error return, and a raised SIGPIPE does nothing.
        int fds[2];
        if (::pipe(fds) != 0)
            return 4;
        ::close(fds[0]);
        // With SIGPIPE not ending the process, writing to a pipe whose read end is closed returns
        // -1 with EPIPE; any other result exits with 5.
        const ssize_t n = ::write(fds[1], "x", 1);
        if (n != -1 || errno != EPIPE)
            return 5;
        ::raise(SIGPIPE);
        return 0;
    } else if (m == "throw") {
        // Leaves main uncaught; the parent expects the exception's record followed by an abort
        // record.
        throw std::runtime_error("boom");
    } else if (m == "throw-int") {
        // An int has no what(), so the record must still name the type and say there is no reason.
        throw 42;
    } else {
        ::raise(std::atoi(mode));
    }
    // Exit code 3 tells the parent that the chosen crash did not end the process.
    return 3; // not reached when the crash happened
}

} // namespace

class TestCrashCapture : public QObject
{
    Q_OBJECT

    struct Outcome
    {
        bool finished; // within the generous limit: the child did not hang
        QProcess::ExitStatus status;
        int exitCode;
        // Empty both when the file is empty and when it is missing or not a regular file;
        // crashFileExists tells these apart.
        QByteArray crashFile;
        bool crashFileExists;
    };

    // dataHome lets a test prepare the data folder itself; when it is empty, a fresh folder inside
    // a temporary directory is used and removed on return.
    static Outcome runCrashingChild(const QString &mode, const QString &dataHome = {})
    {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString data = dataHome.isEmpty() ? dir.path() + QStringLiteral("/data") : dataHome;
        // The crash file lands under XDG_DATA_HOME, which is why the path read below is built from
        // data.
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state")); // its log lines
        // Let our handlers see the signals the sanitizers would otherwise take.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        // Appends to whatever options the environment already sets, with ':' as the separator, so
        // a sanitizer build keeps its own settings.
        if (!asan.isEmpty())
            asan += u':';
        // Nor does the sanitizer give threads alternate stacks of its own: ours must do.
        asan += QStringLiteral("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                               "allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0");
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        QProcess child;
        child.setProcessEnvironment(env);
        // The child's stderr goes straight to the test's output, so its messages show beside a
        // failure.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), mode});
        // After 120000 ms a hang shows as finished == false instead of blocking the whole run.
        const bool finished = child.waitForFinished(120000);
        if (!finished) {
            // Killed and reaped so that no child is left running when the temporary directory is
            // removed on return.
            child.kill();
            child.waitForFinished();
        }
        QFile file(data + QStringLiteral("/Plumetta/last-crash.log"));
        // Only a regular file counts: a planted link or pipe is not a crash file.
        const bool exists = QFileInfo(file.fileName()).isFile() && !QFileInfo(file.fileName()).isSymLink()
            && file.open(QIODevice::ReadOnly);
        return {finished, child.exitStatus(), child.exitCode(), exists ? file.readAll() : QByteArray(), exists};
    }

private Q_SLOTS:
    void signalLeavesRecord_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("description");
        // Each row gives the mode, the signal the child must die of, and the text expected in
        // parentheses after the signal's number.
        QTest::newRow("invalid write") << "segv" << SIGSEGV << "Segmentation fault";
        QTest::newRow("stack overflow") << "overflow" << SIGSEGV << "Segmentation fault";
        QTest::newRow("abort") << "abort" << SIGABRT << "Aborted";
        QTest::newRow("stack overflow on a thread") << "thread-overflow" << SIGSEGV << "Segmentation fault";
        QTest::newRow("stack overflow on the secret-store worker")
            << "secret-store-overflow" << SIGSEGV << "Segmentation fault";
        // These rows raise the signal by number, so they check the handler for each signal without
        // needing a real fault.
        QTest::newRow("SIGILL") << QString::number(SIGILL) << SIGILL << "Illegal instruction";
        QTest::newRow("SIGFPE") << QString::number(SIGFPE) << SIGFPE << "Floating point exception";
        QTest::newRow("SIGBUS") << QString::number(SIGBUS) << SIGBUS << "Bus error";
        QTest::newRow("SIGTRAP") << QString::number(SIGTRAP) << SIGTRAP << "Trace/breakpoint trap";
        QTest::newRow("raised SIGSEGV") << QString::number(SIGSEGV) << SIGSEGV << "Segmentation fault";
    }

    void signalLeavesRecord()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, description);
        const Outcome outcome = runCrashingChild(mode);
        // CrashExit means the child died of a signal, so after the record was written the signal
        // still ended the process.
        QCOMPARE(outcome.status, QProcess::CrashExit);
        // The whole file must be exactly one line, for example "fatal signal 6 (Aborted)\n" for
        // the abort row on Linux.
        QCOMPARE(QString::fromUtf8(outcome.crashFile),
                 QStringLiteral("fatal signal %1 (%2)\n").arg(signal).arg(description));
    }

    void closedPipeIsAnErrorReturn()
    {
        const Outcome outcome = runCrashingChild(QStringLiteral("pipe"));
        QCOMPARE(outcome.status, QProcess::NormalExit);
        QCOMPARE(outcome.exitCode, 0);
        // No record at all: the byte array is empty whether the file is empty or missing.
        QCOMPARE(outcome.crashFile, QByteArray());
    }

    void writerThreadHasSignalStack()
    {
        const Outcome outcome = runCrashingChild(QStringLiteral("writer-thread"));
        QCOMPARE(outcome.status, QProcess::NormalExit);
        // Exit code 0 is the child's report that the writer's thread ran the probe handler on an
        // alternate stack; 4 or 5 fails here.
        QCOMPARE(outcome.exitCode, 0);
    }

    void uncaughtExceptionLeavesRecord_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("head");
        // head ends with the two spaces that start the first stack line, so the startsWith check
        // also requires that a stack follows.
        QTest::newRow("std::exception") << "throw"
                                        << "uncaught NSException name=std::runtime_error reason=boom\n  ";
        QTest::newRow("no what()") << "throw-int"
                                   << "uncaught NSException name=int reason=<no reason>\n  ";
    }

    void uncaughtExceptionLeavesRecord()
    {
        QFETCH(QString, mode);
        QFETCH(QString, head);
        const Outcome outcome = runCrashingChild(mode);
        QCOMPARE(outcome.status, QProcess::CrashExit);
        const QString text = QString::fromUtf8(outcome.crashFile);
        QVERIFY2(text.startsWith(head), qPrintable(text));
        // The exception ends in an abort, recorded after it.
        const QString tail = QStringLiteral("\nfatal signal %1 (Aborted)\n").arg(SIGABRT);
        QVERIFY2(text.endsWith(tail), qPrintable(text));
        // Keeps the stack lines with their indent: the slice starts two characters before the end
        // of head and stops just before tail's leading newline. With a 60-character head, a
        // 26-character tail and 200 characters of text, mid(58, 116) covers indices 58 to 173, and
        // the tail starts at 174.
        const QStringList stack = text.mid(head.size() - 2, text.size() - tail.size() - head.size() + 2).split(u'\n');
        QVERIFY(!stack.isEmpty());
        // Every line, the first included, must start with two spaces and hold something after
        // them.
        for (const QString &line : stack)
            QVERIFY2(line.startsWith(QStringLiteral("  ")) && line.size() > 2, qPrintable(line));
    }

    void cleanQuitLeavesEmptyPrivateFile()
    {
        const Outcome outcome = runCrashingChild(QStringLiteral("clean"));
        QCOMPARE(outcome.status, QProcess::NormalExit);
        // The clean mode exits right after install, so this shows that install leaves an empty
        // file in place from the start.
        QVERIFY(outcome.crashFileExists);
        QCOMPARE(outcome.crashFile, QByteArray());
    }

    void secondInstallKeepsFile()
    {
        const Outcome outcome = runCrashingChild(QStringLiteral("twice"));
        QCOMPARE(outcome.status, QProcess::NormalExit);
        QCOMPARE(outcome.crashFile, QByteArray("x"));
    }

    void filePermissions()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/Plumetta")));
        QFile old(data + QStringLiteral("/Plumetta/last-crash.log"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("fatal signal 11 (Segmentation fault)\n");
        old.close();
        // Makes the old record readable by others and its folder listable by them, to check that
        // start-up takes these bits away.
        QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(data + QStringLiteral("/Plumetta"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther));

        const Outcome outcome = runCrashingChild(QStringLiteral("clean"), data);
        QCOMPARE(outcome.crashFile, QByteArray()); // truncated at launch
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        // Only group and other bits are compared; the owner's bits may be anything.
        QCOMPARE(QFileInfo(old.fileName()).permissions() & others, QFile::Permissions{});
        QCOMPARE(QFileInfo(data + QStringLiteral("/Plumetta")).permissions() & others, QFile::Permissions{});
    }

    // Something planted where the crash file goes is neither followed nor truncated nor waited
    // on; the process still dies of its signal as usual.
    void plantedCrashFileIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << "symlink";
        QTest::newRow("link to nothing") << "dangling";
        QTest::newRow("hard link") << "hardlink";
        QTest::newRow("named pipe") << "fifo";
    }

    void plantedCrashFileIsLeftAlone()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/data");
        const QString crashPath = data + QStringLiteral("/Plumetta/last-crash.log");
        const QString target = dir.path() + QStringLiteral("/precious.txt");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/Plumetta")));
        // In the dangling case the link's target is never made, so the test can check that the
        // crash handler does not create it through the link.
        if (kind != u"dangling") {
            QFile precious(target);
            QVERIFY(precious.open(QIODevice::WriteOnly));
            precious.write("precious");
        }
        const QByteArray crashNative = QFile::encodeName(crashPath);
        if (kind == u"symlink" || kind == u"dangling")
            QVERIFY(QFile::link(target, crashPath));
        else if (kind == u"hardlink")
            QCOMPARE(::link(QFile::encodeName(target).constData(), crashNative.constData()), 0);
        else
            QCOMPARE(::mkfifo(crashNative.constData(), 0600), 0);

        // A real invalid write, the case in which the handler would write its record.
        const Outcome outcome = runCrashingChild(QStringLiteral("segv"), data);
        // Opening a fifo for writing with no reader blocks, so finished shows the child did not
        // wait on the planted pipe.
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.status, QProcess::CrashExit);
        if (kind == u"dangling") {
            QVERIFY(!QFileInfo::exists(target));
        } else if (kind == u"fifo") {
            struct stat st
            {};
            QCOMPARE(::lstat(crashNative.constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else {
            QFile precious(target);
            QVERIFY(precious.open(QIODevice::ReadOnly));
            QCOMPARE(precious.readAll(), QByteArray("precious"));
        }
        // Both symlink kinds must still be links afterwards, and the hard link must not have been
        // replaced by one.
        if (kind != u"fifo")
            QCOMPARE(QFileInfo(crashPath).isSymLink(), kind != u"hardlink");
    }

    void noCrashFileStillDies()
    {
        QTemporaryDir dir;
        // The data folder's place is taken by a file: no crash file can be made.
        const QString blocked = dir.path() + QStringLiteral("/data");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Passing the blocking file as the data folder means no folder can be made under it.
        const Outcome outcome = runCrashingChild(QStringLiteral("segv"), blocked);
        QCOMPARE(outcome.status, QProcess::CrashExit);
        QVERIFY(!outcome.crashFileExists);
    }
};

int main(int argc, char *argv[])
{
    // Checked before QCoreApplication exists, so the child runs its mode without the test
    // framework or an application object.
    if (argc >= 3 && std::strcmp(argv[1], "--crash-child") == 0)
        return runChild(argv[2]);
    QCoreApplication app(argc, argv);
    TestCrashCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashcapture.moc"
