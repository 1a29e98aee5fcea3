/*
 * Makes one process per user the primary over a local socket. claim() takes a file lock and probes
 * the socket; if another copy answers it reports secondary, otherwise it removes the leftover
 * socket and listens. A secondary passes messages with sendToPrimary() as one line each, ended by
 * an empty line. onNewConnection() acknowledges that request before emitting each message.
 * takeOverWhenFree() calls claim() on a timer until the old primary is gone, and incoming
 * connections are checked for the same user and limited in size, count and lifetime.
 */
#include "platform/linux/LocalSingleInstance.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>

namespace {

// The acknowledgement sendToPrimary() waits for; it reads until at least these three bytes have
// come.
const QByteArray kAck = QByteArrayLiteral("ok\n");
// A connection that has not finished its request by then is dropped.
constexpr int kConnectionLifetimeMs = 5000;
// How long claim() waits for an existing listener before it treats the socket as left over.
constexpr int kProbeTimeoutMs = 500;

// The peer's user must be ours: the socket folder is private already, this also covers a
// socket path that someone else could reach.
bool peerIsThisUser(QLocalSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return false;
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    // SO_PEERCRED reports the credentials of the peer process; its user id is compared to this
    // process's effective user id.
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == geteuid();
}

bool isSendable(const QString &message)
{
    // The limit is on the UTF-8 size, e.g. 6000 three-byte characters make 18000 bytes and are
    // refused.
    if (message.isEmpty() || message.toUtf8().size() > LocalSingleInstance::kMaxMessageBytes)
        return false;
    for (const QChar c : message) {
        // Control characters, newline included, would break the line framing, and an empty message
        // would read as the end marker.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// flock() on a private file, waiting at most two seconds for another starting copy.
class FileLock
{
public:
    explicit FileLock(const QByteArray &path)
    {
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return;
        // 200 tries 10 ms apart: about two seconds before held() stays false and claim() fails.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            ::usleep(10000);
        }
    }
    ~FileLock()
    {
        // Closing the descriptor also releases the lock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

// Shared by a connection's read handler and its lifetime timer; done stops both once either has
// ended the connection.
struct Pending
{
    QByteArray buffer;
    QStringList messages;
    bool done = false;
};

} // namespace

LocalSingleInstance::LocalSingleInstance(const QString &socketPath, int takeOverIntervalMs, QObject *parent)
    : SingleInstance(parent)
    , m_socketPath(socketPath.isEmpty() ? defaultSocketPath() : socketPath)
{
    m_takeOver.setInterval(takeOverIntervalMs);
    connect(&m_takeOver, &QTimer::timeout, this, [this] {
        // Retries until the old primary's socket no longer answers, then stops the timer and
        // announces the change.
        if (claim() == Claim::Primary) {
            m_takeOver.stop();
            Q_EMIT becamePrimary();
        }
    });
}

LocalSingleInstance::~LocalSingleInstance()
{
    // Closing the server stops listening on the socket path.
    if (m_server)
        m_server->close();
}

QString LocalSingleInstance::defaultSocketPath()
{
    // The folder is the user's own already; the user id in the name keeps copies of different
    // users apart even where that folder is shared.
    return Paths::privateTempDir() + QStringLiteral("/com.corvane.Plumetta.") + QString::number(geteuid())
        + QStringLiteral(".instance");
}

bool LocalSingleInstance::isPrimary() const { return m_server && m_server->isListening(); }

SingleInstance::Claim LocalSingleInstance::claim()
{
    if (isPrimary())
        return Claim::Primary;
    const QString dir = QFileInfo(m_socketPath).absolutePath();
    if (!Paths::ensurePrivateDir(dir))
        return Claim::Failed;

    // Two copies started at the same moment must not both remove and re-create the socket. An
    // advisory lock goes with its holder, so a crashed copy never leaves it behind.
    const FileLock lock(QFile::encodeName(dir + QStringLiteral("/com.corvane.Plumetta.instance.lock")));
    if (!lock.held())
        return Claim::Failed;

    {
        QLocalSocket probe;
        probe.connectToServer(m_socketPath);
        // A listener answering means another copy is primary; the probe only connects and leaves.
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            probe.disconnectFromServer();
            return Claim::Secondary;
        }
    }

    // Nobody answers: whatever is left at the path belongs to a copy that has ended.
    QLocalServer::removeServer(m_socketPath);
    auto *server = new QLocalServer(this);
    // Restricts the socket file to the owning user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        delete server;
        return Claim::Failed;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &LocalSingleInstance::onNewConnection);
    return Claim::Primary;
}

void LocalSingleInstance::takeOverWhenFree()
{
    if (isPrimary()) {
        Q_EMIT becamePrimary();
        return;
    }
    if (claim() == Claim::Primary) {
        Q_EMIT becamePrimary();
        return;
    }
    // The timer keeps calling claim() every takeOverIntervalMs until it returns Primary.
    m_takeOver.start();
}

bool LocalSingleInstance::sendToPrimary(const QStringList &messages)
{
    QByteArray request;
    int count = 0;
    for (const QString &m : messages) {
        // Unsendable messages and those beyond kMaxMessages are skipped, so the primary never
        // drops the connection for them; e.g. 20 valid messages send the first 16.
        if (!isSendable(m) || count == kMaxMessages)
            continue;
        request += m.toUtf8() + '\n';
        ++count;
    }
    // The empty line ends the request and makes the primary answer.
    request += '\n';

    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(m_sendTimeoutMs))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(m_sendTimeoutMs))
        return false;
    QByteArray answer;
    while (answer.size() < kAck.size()) {
        // Leaves the loop when nothing more arrives within m_sendTimeoutMs.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(m_sendTimeoutMs))
            break;
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    // Success only when the whole acknowledgement came back.
    return answer.startsWith(kAck);
}

void LocalSingleInstance::onNewConnection()
{
    // Takes every connection waiting, not just one, per signal.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto pending = std::make_shared<Pending>();
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, pending] {
            if (pending->done)
                return;
            pending->buffer += socket->readAll();
            int newline;
            // Handles each complete line; a partial line stays in the buffer for the next read.
            while ((newline = int(pending->buffer.indexOf('\n'))) >= 0) {
                const QByteArray line = pending->buffer.left(newline);
                pending->buffer.remove(0, newline + 1);
                if (line.isEmpty()) {
                    pending->done = true;
                    socket->write(kAck);
                    socket->flush();
                    // Deliver only after the acknowledgement went out, so a slow handler never
                    // keeps the waiting process.
                    const QStringList messages = pending->messages;
                    for (const QString &m : messages)
                        Q_EMIT messageReceived(m);
                    socket->disconnectFromServer();
                    return;
                }
                const QString message = QString::fromUtf8(line);
                // A seventeenth message or an unsendable one ends the connection without an
                // acknowledgement.
                if (pending->messages.size() == kMaxMessages || !isSendable(message)) {
                    pending->done = true;
                    socket->abort();
                    socket->deleteLater();
                    return;
                }
                pending->messages.append(message);
            }
            // An unfinished line over the limit ends the connection, e.g. 16385 bytes with no
            // newline.
            if (pending->buffer.size() > kMaxMessageBytes) {
                pending->done = true;
                socket->abort();
                socket->deleteLater();
            }
        });
        // The timer is owned by the socket, so it goes away with a connection that ended earlier.
        QTimer::singleShot(kConnectionLifetimeMs, socket, [socket, pending] {
            if (!pending->done) {
                pending->done = true;
                socket->abort();
                socket->deleteLater();
            }
        });
    }
}
