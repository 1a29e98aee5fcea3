#include "foundation/CrashCapture.h"
#include "platform/Paths.h"

#include <QtTest>

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// The crashing cases run in a child: this executable started again with "--crash-child <mode>".
namespace {

volatile int g_depth = 0;

// Recurses until the stack runs out; the volatile buffer keeps every frame alive.
int overflow(int n)
{
    volatile char frame[1024];
    frame[0] = char(n);
    g_depth = n;
    return n >= 0 ? overflow(n + 1) + frame[0] : 0;
}

int runChild(const char *mode)
{
    // A crash here is expected; a core file would only litter the machine.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    CrashCapture::install();
    const std::string m = mode;
    if (m == "clean")
        return 0;
    if (m == "twice") {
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
    } else if (m == "pipe") {
        int fds[2];
        if (::pipe(fds) == 0) {
            ::close(fds[0]);
            [[maybe_unused]] const ssize_t n = ::write(fds[1], "x", 1);
        }
    } else if (m == "throw") {
        throw std::runtime_error("boom");
    } else if (m == "throw-int") {
        throw 42;
    } else {
        ::raise(std::atoi(mode));
    }
    return 3; // not reached when the crash happened
}

} // namespace

class TestCrashCapture : public QObject
{
    Q_OBJECT

    struct Outcome
    {
        QProcess::ExitStatus status;
        QByteArray crashFile;
        bool crashFileExists;
    };

    static Outcome runCrashingChild(const QString &mode, const QString &dataHome = {})
    {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString data = dataHome.isEmpty() ? dir.path() + QStringLiteral("/data") : dataHome;
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        // Let our handlers see the signals the sanitizers would otherwise take.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty())
            asan += u':';
        asan += QStringLiteral("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                               "allow_user_segv_handler=1:detect_leaks=0");
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), mode});
        child.waitForFinished(120000);
        QFile file(data + QStringLiteral("/Plumetta/last-crash.log"));
        const bool exists = file.open(QIODevice::ReadOnly);
        return {child.exitStatus(), exists ? file.readAll() : QByteArray(), exists};
    }

private Q_SLOTS:
    void signalLeavesRecord_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("description");
        QTest::newRow("invalid write") << "segv" << SIGSEGV << "Segmentation fault";
        QTest::newRow("stack overflow") << "overflow" << SIGSEGV << "Segmentation fault";
        QTest::newRow("abort") << "abort" << SIGABRT << "Aborted";
        QTest::newRow("closed pipe") << "pipe" << SIGPIPE << "Broken pipe";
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
        QCOMPARE(outcome.status, QProcess::CrashExit);
        QCOMPARE(QString::fromUtf8(outcome.crashFile),
                 QStringLiteral("fatal signal %1 (%2)\n").arg(signal).arg(description));
    }

    void uncaughtExceptionLeavesRecord_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("head");
        QTest::newRow("std::exception") << "throw" << "uncaught NSException name=std::runtime_error reason=boom\n  ";
        QTest::newRow("no what()") << "throw-int" << "uncaught NSException name=int reason=<no reason>\n  ";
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
        const QStringList stack = text.mid(head.size() - 2, text.size() - tail.size() - head.size() + 2).split(u'\n');
        QVERIFY(!stack.isEmpty());
        for (const QString &line : stack)
            QVERIFY2(line.startsWith(QStringLiteral("  ")) && line.size() > 2, qPrintable(line));
    }

    void cleanQuitLeavesEmptyPrivateFile()
    {
        const Outcome outcome = runCrashingChild(QStringLiteral("clean"));
        QCOMPARE(outcome.status, QProcess::NormalExit);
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
        QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(data + QStringLiteral("/Plumetta"), QFile::ReadOwner | QFile::WriteOwner
                                                                              | QFile::ExeOwner | QFile::ReadOther
                                                                              | QFile::ExeOther));

        const Outcome outcome = runCrashingChild(QStringLiteral("clean"), data);
        QCOMPARE(outcome.crashFile, QByteArray()); // truncated at launch
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(old.fileName()).permissions() & others, QFile::Permissions{});
        QCOMPARE(QFileInfo(data + QStringLiteral("/Plumetta")).permissions() & others, QFile::Permissions{});
    }

    void noCrashFileStillDies()
    {
        QTemporaryDir dir;
        // The data folder's place is taken by a file: no crash file can be made.
        const QString blocked = dir.path() + QStringLiteral("/data");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Outcome outcome = runCrashingChild(QStringLiteral("segv"), blocked);
        QCOMPARE(outcome.status, QProcess::CrashExit);
        QVERIFY(!outcome.crashFileExists);
    }
};

int main(int argc, char *argv[])
{
    if (argc >= 3 && std::strcmp(argv[1], "--crash-child") == 0)
        return runChild(argv[2]);
    QCoreApplication app(argc, argv);
    TestCrashCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashcapture.moc"
