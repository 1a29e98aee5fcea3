#include "support/StandInHttp.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTimer>

#include <optional>

namespace StandInHttp {

namespace {

// A function-local static, so the setting is made on first use and is shared by every later server
// in the process; while it is empty, servers answer plain HTTP.
std::optional<QSslConfiguration> &tls()
{
    static std::optional<QSslConfiguration> configuration;
    return configuration;
}

} // namespace

QUrl listenOnLoopback(QAbstractHttpServer *server)
{
    // Before listening: the server picks a TLS or a plain listener when it starts to listen.
    if (tls())
        server->sslSetup(*tls());
    // Port 0 lets the system choose a free port, and listen returns the port it bound, which goes
    // into the returned URL.
    const quint16 port = server->listen(QHostAddress::LocalHost, 0);
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2").arg(tls() ? QStringLiteral("https") : QStringLiteral("http")).arg(port));
}

void answerOverTls(const QSslConfiguration &configuration) { tls() = configuration; }

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    // Methods not listed above come back as OTHER.
    default: return "OTHER";
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Unlisted codes still get a non-empty reason so the status line stays well formed, e.g. 418
    // gives "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

QByteArray answerHead(int status, const QByteArray &contentType, qsizetype length,
                      const QList<QPair<QByteArray, QByteArray>> &extra)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    for (const auto &h : extra)
        head += h.first + ": " + h.second + "\r\n";
    // Content-Length comes after the extra headers: status 404 with length 27 yields "HTTP/1.1 404
    // Not Found", Content-Type, each extra header, then "Content-Length: 27" and the keep-alive
    // line.
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    return head;
}

void sendJunk(QTcpSocket *socket, qint64 length, const std::shared_ptr<qint64> &taken, bool announced)
{
    QByteArray head = answerHead(200, "application/json", length);
    if (!announced) {
        // The body ends where the connection does.
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    }
    // One 1 MiB chunk of 'x' is reused for every write, and kAhead caps what waits in the socket's
    // buffer at 4 MiB, so memory stays bounded whatever `length` is.
    const QByteArray chunk(1024 * 1024, 'x');
    constexpr qint64 kAhead = 4 * 1024 * 1024;
    auto queued = std::make_shared<qint64>(0);  // body bytes handed to the socket
    auto written = std::make_shared<qint64>(0); // head and body bytes the socket sent
    const QPointer<QTcpSocket> target(socket);
    const auto fill = [target, length, chunk, queued, announced] {
        while (target && *queued < length && target->bytesToWrite() < kAhead) {
            // The last write is cut to what remains: for a length of 2.5 MiB the writes are 1 MiB,
            // 1 MiB, then 0.5 MiB.
            const qint64 n = std::min<qint64>(chunk.size(), length - *queued);
            target->write(chunk.constData(), n);
            *queued += n;
        }
        // Without a Content-Length the client knows the body is over only when the connection
        // closes, so the socket disconnects once every byte is queued; disconnectFromHost waits
        // for pending data to be written first.
        if (target && !announced && *queued == length)
            target->disconnectFromHost();
    };
    // Each bytesWritten refills the buffer, so writing follows the client's reading pace.
    // `written` counts the head too, so the head size is subtracted and the result clamped: with a
    // 100-byte head and 50 bytes written, `taken` stays 0.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                     [fill, written, taken, headSize = qint64(head.size()), length](qint64 bytes) {
                         *written += bytes;
                         if (taken)
                             *taken = std::clamp<qint64>(*written - headSize, 0, length);
                         fill();
                     });
    // The handler is connected before anything is written, so no bytesWritten is missed; fill then
    // queues the first chunks behind the head.
    socket->write(head);
    fill();
}

void sendTrickling(QTcpSocket *socket, const QByteArray &head, const QByteArray &body, int intervalMs)
{
    const QPointer<QTcpSocket> target(socket);
    // The timer is a child of the socket, so it is deleted along with the socket.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [target, timer, body, sent] {
        // Stops when the socket is gone, the client has disconnected, or every byte has been sent.
        if (!target || target->state() != QAbstractSocket::ConnectedState || *sent >= body.size()) {
            timer->stop();
            return;
        }
        target->write(body.constData() + *sent, 1);
        ++*sent;
    });
    // LowDelayOption disables Nagle's algorithm so each one-byte write can leave on its own
    // instead of being batched.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write(head);
    timer->start(intervalMs);
}

} // namespace StandInHttp
