#include "foundation/CrashCapture.h"

#include "foundation/Log.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"

#include <QFile>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool g_installed = false;
// Written once, before any handler is installed; read by the handlers without locks.
std::atomic<int> g_crashFD{-1};
std::terminate_handler g_previousTerminate = nullptr;

// The main thread's alternate stack is static; other threads map their own (ThreadSignalStack).
alignas(16) char g_altStack[ThreadSignalStack::size];

// SIGPIPE is not among them: it stays ignored, so a write to a closed pipe or socket is an error
// return (EPIPE) to the caller rather than the end of the process. Qt and libdbus count on that.
constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP};

void writeRaw(int fd, const char *data, size_t length)
{
    if (fd < 0 || length == 0)
        return;
    // One call per piece; the result is of no use in a dying process.
    [[maybe_unused]] const ssize_t n = ::write(fd, data, length);
}

void writeText(int fd, const char *text) { writeRaw(fd, text, std::strlen(text)); }

// Decimal without allocating, filled from the end of a stack buffer.
void writeInt(int fd, int value)
{
    if (fd < 0)
        return;
    char buf[12];
    int pos = sizeof buf;
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    do {
        buf[--pos] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0);
    if (value < 0)
        buf[--pos] = '-';
    writeRaw(fd, buf + pos, sizeof buf - size_t(pos));
}

// Description of a signal without strsignal, which may allocate and take locks.
const char *describe(int sig)
{
    if (const char *text = sigdescr_np(sig))
        return text;
    return nullptr;
}

void signalHandler(int sig)
{
    const int fd = g_crashFD.load(std::memory_order_relaxed);
    writeText(fd, "fatal signal ");
    writeInt(fd, sig);
    writeText(fd, " (");
    if (const char *text = describe(sig))
        writeText(fd, text);
    writeText(fd, ")\n");
    if (fd >= 0)
        ::fsync(fd);
    // Die as we would have without the handler.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

std::string demangle(const char *name)
{
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && readable) ? readable : name;
    std::free(readable);
    return result;
}

void terminateHandler()
{
    if (std::exception_ptr current = std::current_exception()) {
        std::string name = "<unknown>";
        if (const std::type_info *type = abi::__cxa_current_exception_type())
            name = demangle(type->name());
        std::string reason;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            reason = e.what() ? e.what() : "";
        } catch (...) {
        }
        if (reason.empty())
            reason = "<no reason>";

        SystemLog::write(SystemLog::Type::Error, QStringLiteral("CrashCapture"),
                         QStringLiteral("uncaught NSException name=%1 reason=%2")
                             .arg(QString::fromStdString(name), QString::fromStdString(reason)));

        std::string record = "uncaught NSException name=" + name + " reason=" + reason + "\n  ";
        void *frames[64];
        const int count = ::backtrace(frames, 64);
        if (char **symbols = ::backtrace_symbols(frames, count)) {
            for (int i = 0; i < count; ++i) {
                if (i > 0)
                    record += "\n  ";
                record += symbols[i];
            }
            std::free(symbols);
        }
        record += "\n";
        const int fd = g_crashFD.load(std::memory_order_relaxed);
        if (fd >= 0) {
            writeRaw(fd, record.data(), record.size());
            ::fsync(fd);
        }
    }
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

void refuseCrashFile()
{
    Log(QStringLiteral("CrashCapture"))
        .warn(QStringLiteral("The crash file is a link or not a regular file; it is left as it is and this run "
                             "records no crash."));
}

// The descriptor is opened here, at start-up, and the signal handler only writes to it: the
// handler may do no more than plain writes, so whatever the descriptor leads to must be safe for
// that. Hence a regular file of its own only: a link (symbolic or hard) planted in its place is
// neither followed nor truncated, and a pipe or device is not waited on or written to.
void openCrashFile()
{
    const QString dir = Paths::dataDir();
    Paths::ensurePrivateDir(dir); // a failure shows as a failed open below
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/last-crash.log"));
    // No O_TRUNC yet: the file is emptied only once it is known to be ours. O_NONBLOCK keeps a
    // named pipe without a reader from holding start-up.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Something else in its place (a link, a pipe without a reader, a folder) is worth a line;
        // a folder that could not be made is not.
        struct stat st
        {};
        if (::lstat(path.constData(), &st) == 0)
            refuseCrashFile();
        return;
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        refuseCrashFile();
        return;
    }
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    ::fchmod(fd, 0600); // an older file may have been made with looser permissions
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    g_crashFD.store(fd, std::memory_order_relaxed);
}

void installSignalHandler(int sig)
{
    struct sigaction action
    {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    ::sigaction(sig, &action, nullptr);
}

} // namespace

namespace CrashCapture {

QString crashFilePath() { return Paths::dataDir() + QStringLiteral("/last-crash.log"); }

void install()
{
    if (g_installed)
        return;
    g_installed = true;
    openCrashFile();

    g_previousTerminate = std::set_terminate(terminateHandler);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);

    for (int sig : kSignals)
        installSignalHandler(sig);
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace CrashCapture
