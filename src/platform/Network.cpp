#include "platform/Network.h"

#include "platform/PlatformLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <utility>

namespace Network {

namespace {

// A request body that is read once. Qt's HTTP layer sends a request again on its own when the
// connection closes before any answer came (13-23 ms later, the same bytes): for a POST or a DELETE
// the service may have acted on the first copy already (a spent refresh token, a stored clipboard
// entry), so the second must never go out. Before such a resend the layer rewinds the body; this one
// refuses to rewind, which makes the layer fail the request (ContentReSendError) instead, and the
// caller sees the failed transfer it would have seen without the resend. Moving about within the
// body stays possible: the layer peeks, which reads and seeks back.
class ReadOnceBody final : public QIODevice
{
public:
    // `source` (may be null: an empty body) stays owned by the caller and must outlive the reply.
    explicit ReadOnceBody(QIODevice *source)
        : m_source(source)
        , m_start(source ? source->pos() : 0)
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_source ? m_source->size() - m_start : 0; }
    bool seek(qint64 pos) override
    {
        if (pos < 0 || pos > size() || (m_source && !m_source->seek(m_start + pos)))
            return false;
        return QIODevice::seek(pos);
    }
    bool reset() override { return false; }
    bool atEnd() const override { return pos() >= size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_source)
            return pos() >= size() ? -1 : 0;
        if (m_source->pos() != m_start + pos() && !m_source->seek(m_start + pos()))
            return -1;
        return m_source->read(data, maxSize);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *m_source;
    qint64 m_start;
};

// The manager every client uses: requests that change something on the service get a body that
// cannot be sent twice.
class ProgramNetworkManager final : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *outgoingData) override
    {
        QByteArray verb;
        switch (op) {
        case GetOperation:
        case HeadOperation: return QNetworkAccessManager::createRequest(op, original, outgoingData);
        case PostOperation: verb = "POST"; break;
        case PutOperation: verb = "PUT"; break;
        case DeleteOperation: verb = "DELETE"; break;
        case CustomOperation: verb = original.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(); break;
        default: return QNetworkAccessManager::createRequest(op, original, outgoingData);
        }
        // Safe methods may be sent again, and a body Qt must buffer whole (of unknown size) cannot
        // be guarded this way; neither is sent by this program's clients.
        if (verb == "GET" || verb == "HEAD" || verb == "OPTIONS" || (outgoingData && outgoingData->isSequential()))
            return QNetworkAccessManager::createRequest(op, original, outgoingData);
        QNetworkRequest request = original;
        if (op == DeleteOperation) {
            // Qt sends no body with a DELETE; as a custom request it takes one, here an empty one.
            op = CustomOperation;
            request.setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
        }
        if (!outgoingData)
            request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        auto *body = new ReadOnceBody(outgoingData);
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, body);
        body->setParent(reply);
        return reply;
    }
};

void applyDefaults(QNetworkAccessManager *manager)
{
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager->setAutoDeleteReplies(false);
}

QString transferErrorText(QNetworkReply *reply)
{
    // A transfer time-out aborts the reply, which Qt words as a cancellation.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return timedOutText();
    // The transport would have sent the request a second time; it was stopped instead.
    if (reply->error() == QNetworkReply::ContentReSendError)
        return QStringLiteral("The connection closed before the service answered.");
    return reply->errorString();
}

struct DeleteLater
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

QNetworkAccessManager *g_shared = nullptr;

// Runs as the application object goes, while its event loop machinery still exists. The manager's
// HTTP thread must not outlive it: left running, it goes on posting answers to a main thread that
// is tearing down its event dispatcher, and on into exit() while the libraries' statics go. Open
// transfers are aborted first, so the tasks awaiting them end now with a failed transfer instead
// of staying suspended on replies that will never finish.
void releaseShared()
{
    QNetworkAccessManager *manager = std::exchange(g_shared, nullptr);
    if (!manager)
        return;
    QList<QPointer<QNetworkReply>> open;
    for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly))
        open.append(reply);
    for (const QPointer<QNetworkReply> &reply : std::as_const(open)) {
        if (reply && !reply->isFinished())
            reply->abort();
    }
    delete manager; // stops and joins its HTTP thread
}

} // namespace

QNetworkAccessManager &shared()
{
    // Made on the main thread at first use and released with the application object; a call after
    // that makes a new one.
    if (!g_shared) {
        g_shared = createManager();
        qAddPostRoutine(releaseShared);
    }
    return *g_shared;
}

QNetworkAccessManager *createManager(QObject *parent)
{
    auto *manager = new ProgramNetworkManager(parent);
    applyDefaults(manager);
    return manager;
}

QNetworkRequest request(const QUrl &url, int timeoutMs)
{
    QNetworkRequest r(url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setTransferTimeout(timeoutMs);
    // Qt's own guard against a compressed answer that inflates too far ends it as an empty answer,
    // without an error: the body limit of finish() stops it instead, as it inflates, and says so.
    r.setDecompressedSafetyCheckThreshold(-1);
    return r;
}

void setBearer(QNetworkRequest &request, const QString &token)
{
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
}

void setJson(QNetworkRequest &request)
{
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
}

std::optional<QUrl> endpoint(const QUrl &origin, const QString &path) { return endpoint(origin, path, QUrlQuery()); }

std::optional<QUrl> endpoint(const QUrl &origin, const QString &path, const QUrlQuery &query)
{
    if (origin.isEmpty() || !origin.isValid())
        return std::nullopt;
    QUrl url = origin;
    QString base = url.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    QString tail = path;
    while (tail.startsWith(u'/'))
        tail.remove(0, 1);
    url.setPath(base + u'/' + tail);
    url.setFragment(QString());
    url.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded));
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QByteArray> Answer::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return std::nullopt;
}

Answer Answer::failed(const QString &errorText, QNetworkReply::NetworkError error)
{
    Answer a;
    a.kind = Kind::transferFailed;
    a.errorText = errorText;
    a.error = error;
    return a;
}

QString timedOutText() { return QStringLiteral("The service did not answer in time."); }

QString deadlineText() { return QStringLiteral("The service did not send its whole answer in time."); }

QString serviceText(const QString &text)
{
    if (text.size() <= kServiceTextLimit)
        return text;
    qsizetype cut = kServiceTextLimit;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("\u2026 (shortened from %1 characters)").arg(text.size());
}

std::optional<QString> serverMessage(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    for (const QLatin1StringView key : {QLatin1StringView("error"), QLatin1StringView("message")}) {
        if (const QJsonValue value = object.value(key); value.isString())
            return serviceText(value.toString());
    }
    return std::nullopt;
}

namespace {

// What the network layer may hold of an answer with a body limit before it is read.
constexpr qint64 kReadAheadBytes = 1024 * 1024;

// The error Qt reports for an HTTP error status and nothing else (Qt's own mapping: 400 is a
// protocol error, 407 a proxy error, and so on).
QNetworkReply::NetworkError errorOfStatus(int status)
{
    switch (status) {
    case 400:
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status > 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::ProtocolUnknownError;
}

// A failed transfer when the reply went wrong on the way, whatever status came before that. Qt
// also reports an HTTP error status as an error (content 2xx and server 4xx codes): those are
// answers.
std::optional<Answer> transferFailure(QNetworkReply *reply)
{
    const auto error = reply->error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool statusOnly = status.isValid()
        && ((error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
            || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError)
            || error == errorOfStatus(status.toInt()));
    if (statusOnly)
        return std::nullopt;
    return Answer::failed(transferErrorText(reply), error);
}

// The body came with a content coding that Qt inflates as it reads.
bool compressed(QNetworkReply *reply)
{
    const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return !coding.isEmpty() && coding != "identity";
}

QString methodOf(QNetworkReply *reply)
{
    switch (reply->operation()) {
    case QNetworkAccessManager::HeadOperation: return QStringLiteral("HEAD");
    case QNetworkAccessManager::GetOperation: return QStringLiteral("GET");
    case QNetworkAccessManager::PutOperation: return QStringLiteral("PUT");
    case QNetworkAccessManager::PostOperation: return QStringLiteral("POST");
    case QNetworkAccessManager::DeleteOperation: return QStringLiteral("DELETE");
    default: return QString::fromLatin1(reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray());
    }
}

// The request's method and path (never its query), and why its answer was refused.
void logRefusal(QNetworkReply *reply, const QString &reason)
{
    PlatformLog::warn(QStringLiteral("network"),
                      QStringLiteral("%1 %2 answer refused: %3; the request was stopped and "
                                     "nothing of the answer is kept")
                          .arg(methodOf(reply), reply->url().path(), reason));
}

// A transfer that ended without the caller stopping it. Qt's transfer time-out and an answer Qt
// stopped inflating are refusals too, and logged as such.
Answer failedOnItsOwn(QNetworkReply *reply, Answer failure, qint64 idleMs)
{
    const int idleLimit = reply->request().transferTimeout();
    if (reply->error() == QNetworkReply::OperationCanceledError && idleLimit > 0 && idleMs >= idleLimit * 9 / 10) {
        logRefusal(reply, QStringLiteral("nothing of it came for %1 s").arg(idleLimit / 1000.0));
    } else if (compressed(reply)) {
        // Qt stops inflating an answer whose compression ratio is that of a bomb.
        logRefusal(reply, QStringLiteral("its compressed body could not be read (%1)").arg(failure.errorText));
        failure.tooLarge = true;
    }
    return failure;
}

Answer tooLarge()
{
    Answer a = Answer::failed(QStringLiteral("The answer is too large."), QNetworkReply::UnknownContentError);
    a.tooLarge = true;
    return a;
}

// `received` is the size of the whole body, also when the caller kept none of it.
Answer read(QNetworkReply *reply, QByteArray body, qint64 received)
{
    if (auto failure = transferFailure(reply))
        return *failure;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Answer a;
    a.kind = status.isValid() ? Answer::Kind::http : Answer::Kind::notHttp;
    a.status = status.isValid() ? status.toInt() : 0;
    a.headers = reply->rawHeaderPairs();
    a.body = std::move(body);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // 1xx, 204 and 304 answers have no body whatever their Content-Length says.
    const bool bodyless = a.status < 200 || a.status == 204 || a.status == 304;
    if (a.kind == Answer::Kind::http && length.isValid() && received < length.toLongLong()
        && reply->operation() != QNetworkAccessManager::HeadOperation && !bodyless) {
        return Answer::failed(QStringLiteral("The answer was cut short."), QNetworkReply::RemoteHostClosedError);
    }
    return a;
}

} // namespace

Answer readReply(QNetworkReply *reply, qint64 bodyLimit)
{
    if (auto failure = transferFailure(reply))
        return *failure;
    QByteArray body = bodyLimit < 0 ? reply->readAll() : reply->read(bodyLimit + 1);
    if (bodyLimit >= 0 && body.size() > bodyLimit)
        return tooLarge();
    const qint64 received = body.size();
    return read(reply, std::move(body), received);
}

Answer readStreamedReply(QNetworkReply *reply, qint64 received) { return read(reply, QByteArray(), received); }

QCoro::Task<Answer> finish(QNetworkReply *reply, qint64 bodyLimit, std::chrono::milliseconds deadline)
{
    const std::unique_ptr<QNetworkReply, DeleteLater> owned(reply);
    // Read as it arrives so the limit is checked before the data piles up in the reply's buffer,
    // and the network layer reads no further ahead than its buffer: past the limit the transfer
    // stops instead of the layer taking the rest of the answer in. An answer that announces a
    // length past the limit is not read at all.
    reply->setReadBufferSize(kReadAheadBytes);
    QByteArray body;
    bool overLimit = false;
    bool late = false;
    const auto stop = [&] {
        if (!overLimit) {
            overLimit = true;
            reply->abort();
        }
    };
    const auto drain = [&] {
        body += reply->read(bodyLimit + 1 - body.size());
        if (body.size() > bodyLimit)
            stop();
    };
    const auto announced = [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > bodyLimit)
            stop();
    };
    QTimer deadlineTimer;
    deadlineTimer.setSingleShot(true);
    QObject::connect(&deadlineTimer, &QTimer::timeout, reply, [&] {
        if (!reply->isFinished() && !overLimit) {
            late = true;
            reply->abort();
        }
    });
    // Qt's transfer time-out restarts with every byte either way; it aborts the reply as a
    // cancellation would, so how long nothing moved tells the two apart.
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    const auto moved = [&] { sinceProgress.restart(); };
    const QMetaObject::Connection connection = QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        moved();
        drain();
    });
    const QMetaObject::Connection metaData = QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        moved();
        announced();
    });
    const QMetaObject::Connection uploaded = QObject::connect(reply, &QNetworkReply::uploadProgress, reply, moved);
    announced();
    if (!reply->isFinished()) {
        deadlineTimer.start(deadline);
        co_await reply;
    }
    deadlineTimer.stop();
    QObject::disconnect(connection);
    QObject::disconnect(metaData);
    QObject::disconnect(uploaded);
    if (!overLimit && !late && !transferFailure(reply))
        drain();
    if (overLimit) {
        logRefusal(reply, QStringLiteral("the answer is larger than %1 bytes").arg(bodyLimit));
        co_return tooLarge();
    }
    if (late) {
        logRefusal(reply, QStringLiteral("the whole answer did not come within %1 s").arg(deadline.count() / 1000.0));
        Answer a = Answer::failed(deadlineText(), QNetworkReply::TimeoutError);
        a.deadlinePassed = true;
        co_return a;
    }
    if (auto failure = transferFailure(reply))
        co_return failedOnItsOwn(reply, std::move(*failure), sinceProgress.elapsed());
    const qint64 received = body.size();
    co_return read(reply, std::move(body), received);
}

} // namespace Network
