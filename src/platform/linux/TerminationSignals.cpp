#include "platform/linux/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kSignals{SIGTERM, SIGHUP, SIGINT};

// The write end, read by the handler; -1 while no object is installed.
std::atomic<int> g_writeFd{-1};
// Set by the first signal: the program is ending.
volatile std::sig_atomic_t g_pending = 0;
// Set by the first SIGINT: only a SIGINT after it ends the program at once.
volatile std::sig_atomic_t g_interrupted = 0;
std::array<struct sigaction, kSignals.size()> g_previous{};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    const bool secondInterrupt = signalNumber == SIGINT && g_interrupted != 0;
    if (signalNumber == SIGINT)
        g_interrupted = 1;
    if (fd < 0 || secondInterrupt) {
        // Ctrl+C pressed again, or no object to report to: the default action, now. A SIGINT
        // after a SIGTERM or SIGHUP is not that: supervisors send all three at once.
        ::signal(signalNumber, SIG_DFL);
        ::raise(signalNumber);
        errno = savedErrno;
        return;
    }
    // Already ending: a logout sends SIGHUP right behind SIGTERM (some send SIGINT too), and none
    // of them may cut the save short.
    if (g_pending != 0) {
        errno = savedErrno;
        return;
    }
    g_pending = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::send(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    if (g_writeFd.load() >= 0)
        return;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    g_pending = 0;
    g_interrupted = 0;
    g_writeFd.store(fds[1]);
    m_notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action
    {};
    action.sa_handler = &onSignal;
    // The handler never runs inside itself on one thread, for any of the three.
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kSignals)
        sigaddset(&action.sa_mask, signalNumber);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_installed)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    const int writeFd = g_writeFd.exchange(-1);
    ::close(writeFd);
    const int readFd = int(m_notifier->socket());
    delete m_notifier;
    ::close(readFd);
}

void TerminationSignals::readPending()
{
    unsigned char byte = 0;
    while (::read(int(m_notifier->socket()), &byte, 1) == 1)
        Q_EMIT received(int(byte));
}
