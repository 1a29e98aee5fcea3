#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QObject;
class QUrlQuery;

// The HTTP toolkit every service client uses: one shared manager whose redirects are answers
// (never followed) and whose local cache is bypassed, a plain answer value, and the few request
// helpers the clients have in common.
namespace Network {

// The manager of the main thread. It goes with the application object: transfers still open then
// are aborted (their awaiting tasks get a failed transfer) and its HTTP thread ends.
QNetworkAccessManager &shared();

// A manager with the same defaults, for transfers that need a connection pool of their own.
QNetworkAccessManager *createManager(QObject *parent = nullptr);

// A request with the application's defaults and the given transfer time-out.
QNetworkRequest request(const QUrl &url, int timeoutMs);

// "Authorization: Bearer <token>"; nothing for an empty token.
void setBearer(QNetworkRequest &request, const QString &token);
// "Content-Type: application/json" and "Accept: application/json".
void setJson(QNetworkRequest &request);

// The configured origin with `path` as its path ("/api/geo" and "api/geo" land on the same place)
// and the query, or nothing when the origin is empty or the result is not a valid URL.
std::optional<QUrl> endpoint(const QUrl &origin, const QString &path);
std::optional<QUrl> endpoint(const QUrl &origin, const QString &path, const QUrlQuery &query);

// What a finished request gave: an HTTP answer, an answer that is not HTTP, or a failed transfer.
struct Answer
{
    enum class Kind { http, notHttp, transferFailed };

    Kind kind = Kind::transferFailed;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // For a failed transfer: what went wrong, in words fit for a log line or a user message.
    QString errorText;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // For a failed transfer: reading stopped because the answer grew past the body limit.
    bool tooLarge = false;
    // For a failed transfer: the whole answer did not come before the request's deadline.
    bool deadlinePassed = false;

    bool isHttp() const { return kind == Kind::http; }
    bool isSuccess() const { return kind == Kind::http && status >= 200 && status < 300; }
    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray &name) const;

    static Answer failed(const QString &errorText,
                         QNetworkReply::NetworkError error = QNetworkReply::UnknownNetworkError);
};

// No body limit (readReply only: every request awaited through finish() has one).
inline constexpr qint64 kUnlimited = -1;
// The body limit of a small JSON answer (an acknowledgement, an error, a status).
inline constexpr qint64 kSmallAnswerLimit = 1024 * 1024;
// The time a request has for its whole answer unless it is given another: Qt's transfer time-out
// only measures the silence between two pieces, so an answer that trickles never ends by it.
inline constexpr std::chrono::milliseconds kAnswerDeadline{30000};

// The words for a request that ran out of time (Qt reports it as "Operation canceled").
QString timedOutText();
// The words for a request whose whole answer did not come before its deadline.
QString deadlineText();

// The longest text of a service's own (an error code, an error sentence) that is kept whole: it is
// logged, reported and shown, so a longer one is cut to this many characters and says so.
inline constexpr qsizetype kServiceTextLimit = 300;
// The text, or its first kServiceTextLimit characters (never half a surrogate pair) followed by
// "… (shortened from N characters)".
QString serviceText(const QString &text);

// The server's sentence in an error answer: a JSON object's string "error", else its string
// "message", as serviceText() keeps it; nothing for any other body.
std::optional<QString> serverMessage(const QByteArray &body);

// Reads a finished reply. A transport error is a failed transfer whatever the status, and so is a
// body shorter than its Content-Length: a cut answer is never taken for a whole one.
Answer readReply(QNetworkReply *reply, qint64 bodyLimit = kUnlimited);

// Reads a finished reply whose body the caller took as it arrived, `received` bytes in all: the
// same checks as readReply (a transport error or fewer bytes than the Content-Length is a failed
// transfer); the answer's body stays empty.
Answer readStreamedReply(QNetworkReply *reply, qint64 received);

// Awaits the reply, reads it and deletes it. Reading stops as soon as the answer grows past the
// body limit (as it arrives, inflated where it came compressed), or announces a length past it
// (the transfer is aborted and reported failed, tooLarge), and the network layer reads little ahead
// of it, so an endless answer never fills the memory. A request whose whole answer has not come
// by the deadline (counted from this call) is aborted and reported failed, deadlinePassed. Both
// refusals are logged (category "network", with the request's method and path), and nothing of
// the answer is kept.
QCoro::Task<Answer> finish(QNetworkReply *reply, qint64 bodyLimit,
                           std::chrono::milliseconds deadline = kAnswerDeadline);

} // namespace Network
