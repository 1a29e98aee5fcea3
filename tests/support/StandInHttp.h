#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QAbstractHttpServer;
class QSslConfiguration;
class QTcpSocket;

// The HTTP plumbing the stand-in services share: where they listen, how they name methods and
// statuses, the head of their answers and the framing of multipart bodies.
namespace StandInHttp {

// Makes `server` listen on 127.0.0.1 on a free port; returns "http://127.0.0.1:<port>", or
// "https://127.0.0.1:<port>" after answerOverTls.
QUrl listenOnLoopback(QAbstractHttpServer *server);

// The stand-ins made after this call, in this process, answer over TLS with the configuration's
// certificate and key (for a client that trusts a test certificate authority, as through
// SSL_CERT_FILE), so a measured program pays for TLS as it does against the real services.
void answerOverTls(const QSslConfiguration &configuration);

QByteArray methodName(QHttpServerRequest::Method method);
QByteArray reasonPhrase(int status);

// The status line and headers of an answer whose body has `length` bytes, on a connection kept
// open; `extra` headers follow Content-Type.
QByteArray answerHead(int status, const QByteArray &contentType, qsizetype length,
                      const QList<QPair<QByteArray, QByteArray>> &extra = {});

// Answers 200 "application/json" with a body of `length` bytes that is not JSON, written as the
// client takes it (never more than a few megabytes ahead of it), so a stand-in can send an answer
// of hundreds of megabytes without holding it. `taken` counts the body's bytes the connection took
// until the body was complete or the client closed the connection. Not `announced`: the head has
// no length, and the connection closes after the body, as a service's answer of unknown length.
void sendJunk(QTcpSocket *socket, qint64 length, const std::shared_ptr<qint64> &taken, bool announced = true);

// Writes `head` at once, then `body` one byte every `intervalMs`, until it is all sent or the
// client closed the connection.
void sendTrickling(QTcpSocket *socket, const QByteArray &head, const QByteArray &body, int intervalMs);

// A strict reader of the multipart framing the clients send: no preamble, no epilogue, CRLF line
// ends, the closing delimiter last. `readHeader(part, line, why)` takes each header line of a part
// (its CR removed) and returns false, with the reason in `why`, to refuse the body; `Part` has a
// member `content`, which gets the part's bytes.
template <typename Part, typename ReadHeader>
std::optional<QList<Part>> parseMultipart(const QByteArray &body, const QByteArray &boundary, QString *why,
                                          ReadHeader readHeader)
{
    const QByteArray delimiter = "--" + boundary;
    if (!body.startsWith(QByteArray(delimiter + "\r\n"))) {
        *why = QStringLiteral("multipart body does not start with the boundary");
        return std::nullopt;
    }
    QList<Part> parts;
    qsizetype pos = delimiter.size() + 2;
    for (;;) {
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        if (headerEnd < 0) {
            *why = QStringLiteral("part headers do not end");
            return std::nullopt;
        }
        Part part;
        const QList<QByteArray> lines = body.mid(pos, headerEnd - pos).split('\n');
        for (QByteArray line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!readHeader(part, line, why))
                return std::nullopt;
        }
        const qsizetype contentStart = headerEnd + 4;
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), contentStart);
        if (next < 0) {
            *why = QStringLiteral("part does not end with the boundary");
            return std::nullopt;
        }
        part.content = body.mid(contentStart, next - contentStart);
        parts.append(part);
        pos = next + 2 + delimiter.size();
        if (body.mid(pos) == "--\r\n")
            return parts;
        if (body.mid(pos, 2) != "\r\n") {
            *why = QStringLiteral("boundary not followed by CRLF or the closing dashes");
            return std::nullopt;
        }
        pos += 2;
    }
}

} // namespace StandInHttp
