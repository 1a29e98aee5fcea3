/*
 * Tests the Network helpers against servers on the loopback address. RawServer writes bytes each
 * test chooses, which gives cut, endless, trickling and compressed answers. FloodServer sends from
 * a thread of its own and shows how far the client reads ahead while its main thread is blocked.
 * DroppingServer reads a request whole and then closes the connection without an answer, which
 * shows that changing requests are not sent twice. fetch runs Network::finish on a GET to the end
 * through QCoro::waitFor. A PlatformLog hook collects the "network" lines in g_lines, so each
 * refusal can be checked for a single log line with its wording.
 */
#include "platform/Network.h"
#include "platform/PlatformLog.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// Filled only between the setHook calls of a test; each test that reads it clears it first.
QStringList g_lines;

// Keeps only messages of the "network" category, so lines from other categories do not change the
// counts.
void keepLine(PlatformLog::Level, const QString &category, const QString &message)
{
    if (category == u"network")
        g_lines.append(message);
}

} // namespace

// A loopback server on a thread of its own that answers one request with an endless body, sending
// as fast as the client takes it: what it managed to send shows how far the client read ahead,
// also while the client's main thread was busy.
class FloodServer
{
public:
    // Written by the server thread and read by the test thread, hence atomic.
    std::atomic<qint64> sent{0};
    // Set once the request head has been read; the test waits for it with QTRY_VERIFY before
    // blocking its own thread.
    std::atomic<bool> requested{false};

    // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname
    // reads back which one it chose.
    FloodServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The thread starts only after m_port is known, so url() is ready as soon as the
        // constructor returns.
        m_thread = std::thread([this] { serve(); });
    }
    // The listener is shut down before the join, so that serve() can stop waiting when no
    // connection arrived.
    ~FloodServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/flood").arg(m_port)); }

private:
    // Serves a single connection: it reads the head, then sends filler until a send fails or the
    // 256 MiB cap is reached.
    void serve()
    {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        QByteArray head;
        char buffer[4096];
        // Reads until the blank line that ends the head; a GET carries no body to wait for.
        while (!head.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, n);
        }
        requested = true;
        // The answer has no Content-Length, so its body runs until the connection closes, which is
        // an endless answer for the client.
        const QByteArray answer("HTTP/1.1 200 OK\r\n\r\n");
        ::send(connection, answer.constData(), answer.size(), MSG_NOSIGNAL);
        const QByteArray chunk(64 * 1024, 'x');
        // A blocking send waits while the client does not read, so `sent` counts what the client
        // and the socket buffers took; the cap also ends the thread if the client never stops
        // reading.
        while (sent < qint64(256) * 1024 * 1024) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
            const ssize_t n = ::send(connection, chunk.constData(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::close(connection);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

// A raw loopback server: each connection gets the bytes the test chose, then (optionally) the
// connection is closed, so cut and endless answers can be produced exactly.
class RawServer : public QObject
{
    Q_OBJECT
public:
    QByteArray response;
    bool closeAfter = true;
    qint64 repeatBody = 0; // extra bytes of filler written after `response`, in 64 KiB pieces
    qint64 taken = 0;      // bytes the connections took from the server
    int trickleMs = 0;     // with it, one byte of filler every this many milliseconds, without end

    // Each connection is answered at most once, on the first read that contains the blank line
    // ending a head.
    RawServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // Adds up the bytes each socket handed to the operating system, so bytes still waiting
            // in Qt's buffer do not count.
            connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { taken += bytes; });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // The "answered" property keeps later reads on the same connection from getting a
                // second answer.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write(response);
                const QByteArray chunk(64 * 1024, 'x');
                // Filler is queued in 64 KiB pieces, rounded up: 64 MiB gives 1024 pieces.
                for (qint64 sent = 0; sent < repeatBody; sent += chunk.size())
                    socket->write(chunk);
                if (trickleMs > 0) {
                    // The timer is a child of the socket, so it goes with the socket when the
                    // connection is deleted.
                    auto *timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    timer->start(trickleMs);
                }
                // disconnectFromHost closes only after the queued bytes are written, so the whole
                // response still goes out.
                if (closeAfter)
                    socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    // The default path "/x" is the one the log lines of the tests show as "GET /x".
    QUrl url(const QString &path = QStringLiteral("/x")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    QTcpServer m_server;
};

// A loopback server that reads each request whole (head and body), counts it and closes the
// connection without a word, as a service does when it dies after acting on a request. Requests
// whose first line starts with `answeredPrefix` get a keep-alive answer instead, so a later request
// can ride on a reused connection.
class DroppingServer : public QObject
{
    Q_OBJECT
public:
    // The default answers the GET that opens a reused connection and drops every other request; an
    // empty prefix answers every request.
    QByteArray answeredPrefix = "GET ";
    QList<QByteArray> dropped;  // the head and body of each request that was dropped
    QList<QByteArray> answered; // and of each that was answered

    DroppingServer()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(m_server.serverPort())); }

private:
    // Bytes not yet forming a whole request are kept on the socket in the "pending" property until
    // the next read.
    void serve(QTcpSocket *socket)
    {
        QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
        for (;;) {
            // Loops so that several requests in one read are each handled in turn.
            const qsizetype headEnd = pending.indexOf("\r\n\r\n");
            if (headEnd < 0)
                break;
            const QByteArray head = pending.left(headEnd);
            qint64 length = 0;
            // The header name is matched in lower case; mid(15) skips the 15 characters of
            // "content-length:".
            for (const QByteArray &line : head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // A request is whole at head, plus 4 bytes of blank line, plus body: a head ending at
            // 100 with Content-Length 5 needs 109 bytes.
            if (pending.size() < headEnd + 4 + length)
                break;
            const QByteArray request = pending.left(headEnd + 4 + length);
            pending.remove(0, request.size());
            if (request.startsWith(answeredPrefix)) {
                answered.append(request);
                // The keep-alive answer with a 2-byte body "ok" leaves the connection open for the
                // next request.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok");
                continue;
            }
            dropped.append(request);
            socket->setProperty("pending", QByteArray());
            // abort closes at once, without an answer and dropping anything queued, as a service
            // that dies would.
            socket->abort();
            return;
        }
        socket->setProperty("pending", pending);
    }

    QTcpServer m_server;
};

// By default the body limit is kSmallAnswerLimit and the transfer time-out is 5 s.
Network::Answer fetch(const QUrl &url, qint64 limit = Network::kSmallAnswerLimit, int timeoutMs = 5000)
{
    auto task = Network::finish(Network::shared().get(Network::request(url, timeoutMs)), limit);
    // waitFor runs an event loop until the task ends, which lets the servers in this thread
    // answer.
    return QCoro::waitFor(task);
}

class TestNetwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is a raw answer, the body limit, and the expected kind, status and body; the kind
    // is stored as int for the data table.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        using K = Network::Answer::Kind;
        QTest::newRow("whole 200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Thing: a\r\n\r\nhello")
                                   << Network::kSmallAnswerLimit << int(K::http) << 200 << QByteArray("hello");
        QTest::newRow("404 is an answer") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno")
                                          << Network::kSmallAnswerLimit << int(K::http) << 404 << QByteArray("no");
        QTest::newRow("400 is an answer") << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 2\r\n\r\nno")
                                          << Network::kSmallAnswerLimit << int(K::http) << 400 << QByteArray("no");
        QTest::newRow("407 is an answer")
            << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 2\r\n\r\nno")
            << Network::kSmallAnswerLimit << int(K::http) << 407 << QByteArray("no");
        // Whatever its Content-Length says, a 304 carries no body, so this answer is complete and
        // is not read as cut short.
        QTest::newRow("304 has no body whatever its Content-Length")
            << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 20\r\n\r\n") << Network::kSmallAnswerLimit
            << int(K::http) << 304 << QByteArray();
        QTest::newRow("500 is an answer") << QByteArray("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n")
                                          << Network::kSmallAnswerLimit << int(K::http) << 500 << QByteArray();
        // The redirect is given back as the answer itself, and its Location is not visited.
        QTest::newRow("302 is not followed")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n")
            << Network::kSmallAnswerLimit << int(K::http) << 302 << QByteArray();
        // Fewer body bytes than Content-Length before the close is a failed transfer, with status
        // 0 and no body.
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly-part")
                                   << Network::kSmallAnswerLimit << int(K::transferFailed) << 0 << QByteArray();
        QTest::newRow("cut short, limited") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly-part")
                                            << qint64(1000) << int(K::transferFailed) << 0 << QByteArray();
        // A body exactly at the limit is accepted; the next row, one byte over, is refused.
        QTest::newRow("within limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << qint64(5)
                                      << int(K::http) << 200 << QByteArray("hello");
        QTest::newRow("over limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello!") << qint64(5)
                                    << int(K::transferFailed) << 0 << QByteArray();
    }
    void answers()
    {
        QFETCH(QByteArray, response);
        QFETCH(qint64, limit);
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        RawServer server;
        server.response = response;
        const Network::Answer a = fetch(server.url(), limit);
        QCOMPARE(int(a.kind), kind);
        QCOMPARE(a.status, status);
        QCOMPARE(a.body, body);
        // Every failed transfer carries a text to show.
        if (a.kind == Network::Answer::Kind::transferFailed)
            QVERIFY(!a.errorText.isEmpty());
    }

    void headersAreCaseInsensitive()
    {
        RawServer server;
        server.response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nRetry-After: 7\r\n\r\n";
        const Network::Answer a = fetch(server.url());
        // The header is looked up by its lower-case name while the answer sends it capitalised.
        QCOMPARE(a.header("retry-after"), std::optional<QByteArray>("7"));
        QCOMPARE(a.header("x-missing"), std::nullopt);
    }

    // An endless answer stops being read at the limit instead of filling the memory: the network
    // layer takes little more than the limit in; an answer that announces a length past the limit
    // is not read at all.
    void endlessAnswerStopsAtLimit_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("no length") << QByteArray("HTTP/1.1 200 OK\r\n\r\n");
        QTest::newRow("length past the limit") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n");
    }

    void endlessAnswerStopsAtLimit()
    {
        QFETCH(QByteArray, head);
        RawServer server;
        server.response = head;
        // 64 MiB of filler is queued and the connection stays open, so only the client's limit can
        // end the answer.
        server.repeatBody = qint64(64) * 1024 * 1024;
        server.closeAfter = false;
        const Network::Answer a = fetch(server.url(), 1024 * 1024);
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QCOMPARE(a.errorText, QStringLiteral("The answer is too large."));
        QVERIFY(a.tooLarge);
        // With a 1 MiB limit, less than 16 MiB may leave the server, so the client stopped reading
        // early.
        QVERIFY2(server.taken < 16 * 1024 * 1024, qPrintable(QString::number(server.taken)));
    }

    // The network layer reads no further ahead of an answer with a body limit than its small buffer,
    // also while the main thread is too busy to read: the rest stays with the sender.
    void readAheadIsBoundedWhileTheMainThreadIsBusy()
    {
        FloodServer server;
        // The 60 s time-out is far longer than the wait, so the limit ends this answer, not time.
        auto task = Network::finish(Network::shared().get(Network::request(server.url(), 60000)), 1024 * 1024);
        QTRY_VERIFY(server.requested);
        QThread::msleep(1500); // busy: no event is handled
        const Network::Answer a = QCoro::waitFor(task);
        QVERIFY(a.tooLarge);
        // The main thread was blocked for 1.5 s, and still less than 32 MiB left the server.
        QVERIFY2(server.sent < 32 * 1024 * 1024, qPrintable(QString::number(server.sent)));
    }

    // Refusals are logged with the method and path of the request.
    void refusalIsLogged()
    {
        g_lines.clear();
        PlatformLog::setHook(&keepLine);
        RawServer server;
        // 67108864 bytes (64 MiB) are announced against a 1 MiB limit, so the answer is refused on
        // its head alone.
        server.response = "HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n";
        server.closeAfter = false;
        const Network::Answer a = fetch(server.url(QStringLiteral("/notes/list")), 1024 * 1024);
        // The hook is cleared at once, so lines logged later do not land in g_lines.
        PlatformLog::setHook(nullptr);
        QVERIFY(a.tooLarge);
        QCOMPARE(g_lines.size(), 1);
        // The line names the method, the path and the limit in bytes: 1048576 is 1 MiB.
        QVERIFY2(g_lines.first().startsWith(u"GET /notes/list answer refused: the answer is larger than 1048576 bytes"),
                 qPrintable(g_lines.first()));
    }

    // An answer that inflates past the limit is refused as a long one is, and logged.
    void compressedAnswerStopsAtLimit()
    {
        g_lines.clear();
        PlatformLog::setHook(&keepLine);
        // qCompress writes a 4-byte length before the zlib stream, which "deflate" carries.
        const QByteArray deflated = qCompress(QByteArray(64 * 1024 * 1024, '\0'), 9).mid(4);
        // 64 MiB of zeros deflate to a body far below the 1 MiB limit, so only the inflated size
        // can cross it.
        RawServer server;
        server.response = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: "
            + QByteArray::number(deflated.size()) + "\r\n\r\n" + deflated;
        const Network::Answer a = fetch(server.url(), 1024 * 1024);
        PlatformLog::setHook(nullptr);
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QVERIFY(a.tooLarge);
        // No part of the inflated data is given back.
        QVERIFY(a.body.isEmpty());
        QCOMPARE(g_lines.size(), 1);
        QVERIFY2(g_lines.first().startsWith(u"GET /x answer refused"), qPrintable(g_lines.first()));
    }

    // An answer that trickles, each piece within the transfer time-out, ends at the request's
    // deadline: aborted, said so and logged.
    void tricklingAnswerEndsAtDeadline()
    {
        g_lines.clear();
        PlatformLog::setHook(&keepLine);
        RawServer server;
        // 1000 bytes at one byte per 50 ms would take 50 s; each byte comes well within the 5 s
        // transfer time-out, so only the 500 ms deadline passed to finish ends the answer.
        server.response = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
        server.closeAfter = false;
        server.trickleMs = 50;
        auto task = Network::finish(Network::shared().get(Network::request(server.url(), 5000)), 1024 * 1024,
                                    std::chrono::milliseconds(500));
        const Network::Answer a = QCoro::waitFor(task);
        PlatformLog::setHook(nullptr);
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QVERIFY(a.deadlinePassed);
        QCOMPARE(a.errorText, Network::deadlineText());
        QVERIFY(a.body.isEmpty());
        QCOMPARE(g_lines.size(), 1);
        // The deadline is given in seconds in the line: 500 ms shows as 0.5 s.
        QVERIFY2(g_lines.first().startsWith(u"GET /x answer refused: the whole answer did not come within 0.5 s"),
                 qPrintable(g_lines.first()));
    }

    // A service that stops sending, before its head or within its body: the transfer time-out ends
    // the request, which says so and is logged like the other refusals.
    void timeoutSaysSo_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("nothing sent") << QByteArray();
        // The head and one body byte arrive, and then nothing more.
        QTest::newRow("head, then nothing") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{");
    }

    void timeoutSaysSo()
    {
        QFETCH(QByteArray, response);
        g_lines.clear();
        PlatformLog::setHook(&keepLine);
        RawServer server;
        server.response = response;
        server.closeAfter = false;
        // The 200 ms transfer time-out ends each row; the log gives it as 0.2 s.
        const Network::Answer a = fetch(server.url(), Network::kSmallAnswerLimit, 200);
        PlatformLog::setHook(nullptr);
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QCOMPARE(a.errorText, Network::timedOutText());
        QCOMPARE(g_lines.size(), 1);
        QVERIFY2(g_lines.first().startsWith(u"GET /x answer refused: nothing of it came for 0.2 s"),
                 qPrintable(g_lines.first()));
    }

    void refusedConnectionFails()
    {
        // A port that just had a listener and now has none, so connecting to it is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const Network::Answer a = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)));
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        QCOMPARE(a.error, QNetworkReply::ConnectionRefusedError);
    }

    // A request that changes something is never sent twice by the transport: when the connection
    // closes before any answer, the request fails and the service saw it once. Fresh and reused
    // connections alike.
    void changingRequestIsSentOnce_data()
    {
        // Each row is a method, its body and whether a kept-alive connection is reused first.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("reuseConnection");
        QTest::newRow("POST") << QByteArray("POST") << QByteArray(R"({"refresh_token":"rt_x"})") << false;
        QTest::newRow("POST on a reused connection") << QByteArray("POST") << QByteArray("x=1") << true;
        QTest::newRow("large POST") << QByteArray("POST") << QByteArray(300 * 1024, 'z') << false;
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray() << false;
        QTest::newRow("DELETE on a reused connection") << QByteArray("DELETE") << QByteArray() << true;
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("{}") << false;
        QTest::newRow("custom PATCH") << QByteArray("PATCH") << QByteArray("{}") << false;
    }
    void changingRequestIsSentOnce()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(bool, reuseConnection);
        DroppingServer server;
        // An answered GET leaves a kept-alive connection, so the changing request can go out on
        // it.
        if (reuseConnection) {
            const Network::Answer first = fetch(server.url());
            QCOMPARE(first.status, 200);
        }
        QNetworkRequest request = Network::request(server.url(), 5000);
        request.setRawHeader("Content-Type", "application/json");
        QNetworkAccessManager &manager = Network::shared();
        QNetworkReply *reply = nullptr;
        // PATCH has no helper of its own and goes through sendCustomRequest.
        if (verb == "POST")
            reply = manager.post(request, body);
        else if (verb == "PUT")
            reply = manager.put(request, body);
        else if (verb == "DELETE")
            reply = manager.deleteResource(request);
        else
            reply = manager.sendCustomRequest(request, verb, body);
        const Network::Answer a = QCoro::waitFor(Network::finish(reply, Network::kSmallAnswerLimit));
        QCOMPARE(a.kind, Network::Answer::Kind::transferFailed);
        // Give a resend, were there one, the time to arrive (Qt sends it within a few milliseconds).
        QTest::qWait(150);
        // The service saw the request exactly once, and with its whole body after the blank line.
        QCOMPARE(server.dropped.size(), 1);
        QVERIFY(server.dropped.first().startsWith(QByteArray(verb + ' ')));
        QVERIFY(server.dropped.first().endsWith(QByteArray("\r\n\r\n" + body)));
    }

    // The guarded body still arrives whole and answers are read as before, and a GET is untouched.
    void changingRequestStillWorks()
    {
        DroppingServer server;
        server.answeredPrefix = QByteArray(); // answers every request
        QNetworkRequest request = Network::request(server.url(), 5000);
        request.setRawHeader("Content-Type", "application/json");
        // 70 KiB, large enough to check that a body arrives whole.
        const QByteArray body(70 * 1024, 'b');
        const Network::Answer posted
            = QCoro::waitFor(Network::finish(Network::shared().post(request, body), Network::kSmallAnswerLimit));
        QCOMPARE(posted.status, 200);
        QCOMPARE(posted.body, QByteArray("ok"));
        const Network::Answer deleted
            = QCoro::waitFor(Network::finish(Network::shared().deleteResource(request), Network::kSmallAnswerLimit));
        QCOMPARE(deleted.status, 200);
        QCOMPARE(fetch(server.url()).status, 200);
        // Three requests, each answered in the order sent: POST with its whole body, DELETE with
        // none, then the GET.
        QCOMPARE(server.answered.size(), 3);
        QVERIFY(server.answered.at(0).startsWith("POST "));
        QVERIFY(server.answered.at(0).endsWith(QByteArray("\r\n\r\n" + body)));
        QVERIFY(server.answered.at(1).startsWith("DELETE "));
        QVERIFY(server.answered.at(1).endsWith("\r\n\r\n"));
        QVERIFY(server.answered.at(2).startsWith("GET "));
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absolute path") << "https://id.example"
                                       << "/api/geo"
                                       << ""
                                       << "https://id.example/api/geo";
        QTest::newRow("relative path") << "https://id.example"
                                       << "api/geo"
                                       << ""
                                       << "https://id.example/api/geo";
        QTest::newRow("origin with slash") << "https://id.example/"
                                           << "api/geo"
                                           << ""
                                           << "https://id.example/api/geo";
        QTest::newRow("port and query") << "http://127.0.0.1:8080"
                                        << "/v1/x"
                                        << "a=1&b=two"
                                        << "http://127.0.0.1:8080/v1/x?a=1&b=two";
        // An empty origin gives no URL, which the comparison below turns into an empty string.
        QTest::newRow("empty origin") << ""
                                      << "/x"
                                      << ""
                                      << "";
    }
    void endpoint()
    {
        QFETCH(QString, origin);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, expected);
        const auto url = Network::endpoint(QUrl(origin), path, QUrlQuery(query));
        // endpoint returns an optional; nullopt is compared as an empty string.
        QCOMPARE(url ? url->toString() : QString(), expected);
    }

    void requestHelpers()
    {
        // The milliseconds passed to request become the request's transfer time-out.
        QNetworkRequest r = Network::request(QUrl(QStringLiteral("http://127.0.0.1/")), 1500);
        QCOMPARE(r.transferTimeout(), 1500);
        // An empty token adds no Authorization header at all.
        Network::setBearer(r, QString());
        QVERIFY(!r.hasRawHeader("Authorization"));
        Network::setBearer(r, QStringLiteral("cas_abc"));
        QCOMPARE(r.rawHeader("Authorization"), QByteArray("Bearer cas_abc"));
        // setJson sets both Content-Type and Accept to JSON.
        Network::setJson(r);
        QCOMPARE(r.rawHeader("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.rawHeader("Accept"), QByteArray("application/json"));
        // createManager hands over a manager of the caller's own, with manual redirects and
        // replies that are not deleted by themselves.
        QScopedPointer<QNetworkAccessManager> own(Network::createManager());
        QCOMPARE(own->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);
        QVERIFY(!own->autoDeleteReplies());
    }
};

// A GUI-less main is enough, because the network classes need only a core application and its
// event loop.
QTEST_GUILESS_MAIN(TestNetwork)
#include "tst_network.moc"
