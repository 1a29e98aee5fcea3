/*
 * Sends the sync code's requests to the notes service over HTTP: listing notes, upserting or
 * removing one, and uploading, downloading or removing an attachment. Each call first builds its
 * URL with endpointUrl; when that yields none, the call answers notConfigured without sending
 * anything. Requests go through the shared network manager and are awaited as QCoro tasks.
 * Network::finish reads and bounds most answers. download instead streams the body chunk by chunk
 * into the caller's device, under a size limit and a deadline for the whole transfer, and builds
 * its Answer from the streamed reply.
 */
#include "notes/NotesService.h"

#include "foundation/Log.h"
#include "foundation/Multipart.h"
#include "notes/NotesServiceWire.h"
#include "notes/SyncUploadBody.h"
#include "platform/ServiceConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

// The most of a failed download's body that is kept for the Answer; kReadChunk is the size of each
// read from the reply.
constexpr qint64 kErrorBodyLimit = 64 * 1024;
constexpr qint64 kReadChunk = 64 * 1024;

NotesService::Answer notConfigured() { return Network::Answer::failed(NotesService::notConfiguredText()); }

// A download stopped past its announced length (`overLimit`) or its deadline; logged.
NotesService::Answer refusedDownload(bool overLimit, const QString &sinkError)
{
    // Exactly one of tooLarge and deadlinePassed ends up true, chosen by overLimit; the sink's
    // error, if any, is passed along too.
    const QString reason = overLimit ? QStringLiteral("the answer is larger than announced")
                                     : QStringLiteral("the whole answer did not come in time");
    Log(QStringLiteral("sync"))
        .warn(QStringLiteral("attachment download refused: %1; the part kept is removed").arg(reason));
    NotesService::Answer refused
        = Network::Answer::failed(overLimit ? QStringLiteral("The answer is too large.") : Network::deadlineText());
    refused.tooLarge = overLimit;
    refused.deadlinePassed = !overLimit;
    refused.fileError = sinkError;
    return refused;
}

} // namespace

QString NotesService::notConfiguredText() { return QStringLiteral("The notes service address is not configured."); }

std::optional<QUrl> NotesService::endpointUrl(const QString &path, const std::optional<QString> &deviceId)
{
    QUrlQuery query;
    if (deviceId)
        query.addQueryItem(QStringLiteral("deviceId"), QString::fromLatin1(QUrl::toPercentEncoding(*deviceId)));
    // Example: path "plumets" asks for "/api/plumetta/plumets" on the configured API address.
    return Network::endpoint(ServiceConfig::url(ServiceConfig::Service::Api), QStringLiteral("/api/plumetta/") + path,
                             query);
}

QNetworkRequest NotesService::makeRequest(const QUrl &url, int timeoutMs, bool accept, const QString &token)
{
    QNetworkRequest r = Network::request(url, timeoutMs);
    // download passes false, since its success body is the attachment itself, not JSON.
    if (accept)
        r.setRawHeader("Accept", "application/json");
    Network::setBearer(r, token);
    return r;
}

QCoro::Task<NotesService::Answer> NotesService::list(QString token, QString deviceId) const
{
    const auto url = endpointUrl(QStringLiteral("plumets"), deviceId);
    if (!url)
        co_return notConfigured();
    // m_timeouts.list is the per-request timeout, while listWhole bounds the whole answer and
    // listBodyLimit its size.
    Answer answer = co_await Network::finish(Network::shared().get(makeRequest(*url, m_timeouts.list, true, token)),
                                             listBodyLimit, std::chrono::milliseconds(m_timeouts.listWhole));
    // These cases are only logged here; the answer goes back to the caller either way.
    if (answer.tooLarge) {
        Log(QStringLiteral("sync"))
            .warn(QStringLiteral("notes list refused: the answer is larger than %1 bytes; nothing of it is kept")
                      .arg(listBodyLimit));
    } else if (answer.deadlinePassed) {
        Log(QStringLiteral("sync"))
            .warn(QStringLiteral("notes list refused: the whole answer did not come within %1 s; asked again at the "
                                 "next pull")
                      .arg(m_timeouts.listWhole / 1000));
    }
    co_return answer;
}

QCoro::Task<NotesService::Answer> NotesService::upsert(Plumet plumet, QString token, QString deviceId) const
{
    // No device id in the query: upsertBody carries it in the JSON body instead.
    const auto url = endpointUrl(QStringLiteral("plumets"), std::nullopt);
    if (!url)
        co_return notConfigured();
    QNetworkRequest request = Network::request(*url, m_timeouts.upsert);
    Network::setJson(request);
    Network::setBearer(request, token);
    co_return co_await Network::finish(Network::shared().post(request, NotesServiceWire::upsertBody(plumet, deviceId)),
                                       Network::kSmallAnswerLimit);
}

QCoro::Task<NotesService::Answer> NotesService::remove(QUuid id, QString token, QString deviceId) const
{
    const auto url = endpointUrl(QStringLiteral("plumets/") + NotesServiceWire::idForWire(id), deviceId);
    if (!url)
        co_return notConfigured();
    co_return co_await Network::finish(
        Network::shared().deleteResource(makeRequest(*url, m_timeouts.remove, true, token)),
        Network::kSmallAnswerLimit);
}

QCoro::Task<NotesService::Answer> NotesService::removeAttachment(QUuid id, QString token, QString deviceId) const
{
    const auto url = endpointUrl(QStringLiteral("attachments/") + NotesServiceWire::idForWire(id), deviceId);
    if (!url)
        co_return notConfigured();
    co_return co_await Network::finish(
        Network::shared().deleteResource(makeRequest(*url, m_timeouts.remove, true, token)),
        Network::kSmallAnswerLimit);
}

QCoro::Task<NotesService::Answer> NotesService::uploadAttachment(QUuid id, Plumet::Attachment attachment, QString token,
                                                                 QString deviceId, QString accountFolder) const
{
    const auto url = endpointUrl(QStringLiteral("attachments"), std::nullopt);
    if (!url)
        co_return notConfigured();
    const QByteArray boundary = Multipart::makeBoundary();
    // `body` is owned here until it is parented to the reply below; that is why the failed open
    // deletes it by hand.
    auto *body = new SyncUploadBody(
        NotesServiceWire::multipartHead(deviceId, id, attachment.filename, attachment.mimeType, boundary),
        attachment.localPath.value_or(QString()), NotesServiceWire::multipartTail(boundary), accountFolder);
    if (!body->open(QIODevice::ReadOnly)) {
        // Only fileError is set; the other fields keep their defaults.
        Answer unreadable;
        unreadable.fileError = body->errorString();
        delete body;
        co_return unreadable;
    }
    QNetworkRequest request = Network::request(*url, m_timeouts.uploadRequest);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setRawHeader("Accept", "application/json");
    Network::setBearer(request, token);
    // Content length is announced from the size of the opened body.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    // The shared manager, which goes with the application: an upload still open then ends as a
    // failed transfer instead of outliving it. (Each host gets several connections, so a long
    // upload does not hold the other requests back.)
    QNetworkReply *reply = Network::shared().post(request, body);
    // From here the body is freed together with the reply.
    body->setParent(reply);
    Answer a = co_await Network::finish(reply, Network::kSmallAnswerLimit,
                                        std::chrono::milliseconds(m_timeouts.uploadResource));
    // The deadline case gets upload-specific text in place of the generic one.
    if (a.deadlinePassed)
        a.errorText = QStringLiteral("The upload took too long and was stopped.");
    co_return a;
}

QCoro::Task<NotesService::Answer> NotesService::download(QUuid id, QString token, QString deviceId,
                                                         QIODevice *sink) const
{
    const auto url = endpointUrl(QStringLiteral("attachments/") + NotesServiceWire::idForWire(id), deviceId);
    if (!url)
        co_return notConfigured();
    QNetworkReply *reply = Network::shared().get(makeRequest(*url, m_timeouts.download, false, token));
    // Each co_return path, early ones included, hands the reply to deleteLater rather than
    // deleting it at once, so a reply still inside its own signal is not freed under it.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply,
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    // Bounded buffering: the network layer pauses while this much is unread.
    reply->setReadBufferSize(1024 * 1024);
    QByteArray errorBody;
    QString sinkError;
    // Every byte of the body, also those not kept: a body shorter than announced is a cut transfer,
    // one longer than announced (or, unannounced, longer than downloadBodyLimit) is refused.
    qint64 received = 0;
    bool overLimit = false;
    const QPointer<QIODevice> target(sink);
    // Recomputed for each chunk: the announced Content-Length capped at downloadBodyLimit, or the
    // cap alone when nothing is announced. Example: announced 1000, so the 1001st byte sets
    // overLimit.
    const auto limit = [reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        return length.isValid() ? std::min(length.toLongLong(), downloadBodyLimit) : downloadBodyLimit;
    };
    auto drain = [reply, &errorBody, &sinkError, &received, &overLimit, target, limit] {
        // Bodies of non-2xx answers go to errorBody, up to 64 KiB; they never reach the sink.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool success = status >= 200 && status <= 299;
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kReadChunk);
            if (chunk.isEmpty())
                break;
            received += chunk.size();
            if (received > limit()) {
                overLimit = true;
                // Queued for the same reason as the sink-failure abort below; returning stops this
                // drain at once.
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
            if (!success) {
                if (errorBody.size() < kErrorBodyLimit)
                    errorBody += chunk.left(kErrorBodyLimit - errorBody.size());
                continue;
            }
            // After a sink failure the remaining chunks are only counted, until the queued abort
            // ends the reply.
            if (!sinkError.isEmpty())
                continue;
            // `target` is a QPointer, so a sink destroyed during the await is seen as null here
            // instead of being written.
            if (!target || target->write(chunk) != chunk.size()) {
                sinkError = target ? target->errorString() : QStringLiteral("The download file went away.");
                // Not from inside the reply's own signal: aborting finishes the reply at once.
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
        }
    };
    const auto connection = QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    // `late` lets the code after the await tell a deadline abort apart from other failures.
    QObject::connect(&deadline, &QTimer::timeout, reply, [reply, &late] {
        late = true;
        reply->abort();
    });
    // A reply that has already finished is neither awaited nor timed.
    if (!reply->isFinished()) {
        deadline.start(m_timeouts.downloadWhole);
        co_await reply;
    }
    deadline.stop();
    // Reads whatever arrived with the finish but was not yet drained; this is skipped after an
    // abort.
    if (!overLimit && !late)
        drain();
    // drain holds references to this frame's locals, and the reply outlives the frame until
    // deleteLater runs. Disconnecting keeps a later readyRead from calling drain.
    QObject::disconnect(connection);
    if (overLimit || late)
        co_return refusedDownload(overLimit, sinkError);
    Answer a = Network::readStreamedReply(reply, received);
    // errorBody replaces the body except when the transfer failed; after a 2xx answer it is empty.
    if (a.kind != Answer::Kind::transferFailed)
        a.body = errorBody;
    // Set even on an otherwise successful answer, so the caller sees that the sink did not take
    // every byte.
    a.fileError = sinkError;
    co_return a;
}
