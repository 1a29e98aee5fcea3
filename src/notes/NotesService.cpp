#include "notes/NotesService.h"

#include "notes/NotesServiceWire.h"
#include "notes/SyncUploadBody.h"
#include "platform/Network.h"
#include "platform/ServiceConfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace {

NotesService::Timeouts g_timeouts;

constexpr qint64 kErrorBodyLimit = 64 * 1024;
constexpr qint64 kReadChunk = 64 * 1024;

NotesService::Answer notConfigured()
{
    NotesService::Answer a;
    a.kind = NotesService::Answer::Kind::transferFailed;
    a.errorText = NotesService::notConfiguredText();
    return a;
}

// Reads what a finished reply says; the body only when `takeBody`.
NotesService::Answer readReply(QNetworkReply *reply, bool takeBody)
{
    NotesService::Answer a;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        a.kind = NotesService::Answer::Kind::http;
        a.status = status.toInt();
        if (takeBody)
            a.body = reply->readAll();
    } else if (reply->error() != QNetworkReply::NoError) {
        a.kind = NotesService::Answer::Kind::transferFailed;
        a.errorText = reply->errorString();
    } else {
        a.kind = NotesService::Answer::Kind::notHttp;
        if (takeBody)
            a.body = reply->readAll();
    }
    return a;
}

QCoro::Task<NotesService::Answer> finish(QNetworkReply *reply)
{
    co_await reply;
    NotesService::Answer a = readReply(reply, true);
    reply->deleteLater();
    co_return a;
}

} // namespace

NotesService::Timeouts NotesService::timeouts()
{
    return g_timeouts;
}

void NotesService::setTimeouts(const Timeouts &timeouts)
{
    g_timeouts = timeouts;
}

QString NotesService::notConfiguredText()
{
    return QStringLiteral("The notes service address is not configured.");
}

std::optional<QUrl> NotesService::endpointUrl(const QString &path, const std::optional<QString> &deviceId)
{
    QUrl url = ServiceConfig::url(ServiceConfig::Service::Api);
    if (url.isEmpty() || !url.isValid())
        return std::nullopt;
    QString base = url.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + QStringLiteral("/api/plumetta/") + path);
    url.setFragment(QString());
    if (deviceId) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("deviceId"), QString::fromLatin1(QUrl::toPercentEncoding(*deviceId)));
        url.setQuery(query);
    } else {
        url.setQuery(QString());
    }
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QNetworkRequest NotesService::makeRequest(const QUrl &url, int timeoutMs, const QByteArray &contentType, bool accept,
                                          const QString &token)
{
    QNetworkRequest r = Network::request(url, timeoutMs);
    if (!contentType.isEmpty())
        r.setRawHeader("Content-Type", contentType);
    if (accept)
        r.setRawHeader("Accept", "application/json");
    if (!token.isEmpty())
        r.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return r;
}

QNetworkAccessManager &NotesService::uploadSession()
{
    static auto *manager = [] {
        auto *m = new QNetworkAccessManager;
        m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m->setAutoDeleteReplies(false);
        return m;
    }();
    return *manager;
}

QCoro::Task<NotesService::Answer> NotesService::list(QString token, QString deviceId)
{
    const auto url = endpointUrl(QStringLiteral("plumets"), deviceId);
    if (!url)
        co_return notConfigured();
    co_return co_await finish(Network::shared().get(makeRequest(*url, g_timeouts.list, {}, true, token)));
}

QCoro::Task<NotesService::Answer> NotesService::upsert(Plumet plumet, QString token, QString deviceId)
{
    const auto url = endpointUrl(QStringLiteral("plumets"), std::nullopt);
    if (!url)
        co_return notConfigured();
    const QNetworkRequest request = makeRequest(*url, g_timeouts.upsert, "application/json", true, token);
    co_return co_await finish(Network::shared().post(request, NotesServiceWire::upsertBody(plumet, deviceId)));
}

QCoro::Task<NotesService::Answer> NotesService::remove(QUuid id, QString token, QString deviceId)
{
    const auto url = endpointUrl(QStringLiteral("plumets/") + NotesServiceWire::idForWire(id), deviceId);
    if (!url)
        co_return notConfigured();
    co_return co_await finish(Network::shared().deleteResource(makeRequest(*url, g_timeouts.remove, {}, true, token)));
}

QCoro::Task<NotesService::Answer> NotesService::removeAttachment(QUuid id, QString token, QString deviceId)
{
    const auto url = endpointUrl(QStringLiteral("attachments/") + NotesServiceWire::idForWire(id), deviceId);
    if (!url)
        co_return notConfigured();
    co_return co_await finish(Network::shared().deleteResource(makeRequest(*url, g_timeouts.remove, {}, true, token)));
}

QCoro::Task<NotesService::Answer> NotesService::uploadAttachment(QUuid id, Plumet::Attachment attachment,
                                                                 QString token, QString deviceId)
{
    const auto url = endpointUrl(QStringLiteral("attachments"), std::nullopt);
    if (!url)
        co_return notConfigured();
    const QByteArray boundary = NotesServiceWire::makeBoundary();
    auto *body = new SyncUploadBody(
        NotesServiceWire::multipartHead(deviceId, id, attachment.filename, attachment.mimeType, boundary),
        attachment.localPath.value_or(QString()), NotesServiceWire::multipartTail(boundary));
    if (!body->open(QIODevice::ReadOnly)) {
        Answer unreadable;
        unreadable.fileError = body->errorString();
        delete body;
        co_return unreadable;
    }
    QNetworkRequest request = makeRequest(*url, g_timeouts.uploadRequest,
                                          "multipart/form-data; boundary=" + boundary, true, token);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    QNetworkReply *reply = uploadSession().post(request, body);
    body->setParent(reply);
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(g_timeouts.uploadResource, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    co_await reply;
    Answer a = readReply(reply, true);
    if (*timedOut && a.kind == Answer::Kind::transferFailed)
        a.errorText = QStringLiteral("The upload took too long and was stopped.");
    reply->deleteLater();
    co_return a;
}

QCoro::Task<NotesService::Answer> NotesService::download(QUuid id, QString token, QString deviceId, QIODevice *sink)
{
    const auto url = endpointUrl(QStringLiteral("attachments/") + NotesServiceWire::idForWire(id), deviceId);
    if (!url)
        co_return notConfigured();
    QNetworkReply *reply = Network::shared().get(makeRequest(*url, g_timeouts.download, {}, false, token));
    // Bounded buffering: the network layer pauses while this much is unread.
    reply->setReadBufferSize(1024 * 1024);
    QByteArray errorBody;
    QString sinkError;
    const QPointer<QIODevice> target(sink);
    auto drain = [reply, &errorBody, &sinkError, target] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool success = status >= 200 && status <= 299;
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(kReadChunk);
            if (chunk.isEmpty())
                break;
            if (!success) {
                if (errorBody.size() < kErrorBodyLimit)
                    errorBody += chunk.left(kErrorBodyLimit - errorBody.size());
                continue;
            }
            if (!sinkError.isEmpty())
                continue;
            if (!target || target->write(chunk) != chunk.size()) {
                sinkError = target ? target->errorString() : QStringLiteral("The download file went away.");
                // Not from inside the reply's own signal: aborting finishes the reply at once.
                QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
                return;
            }
        }
    };
    const auto connection = QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    co_await reply;
    drain();
    QObject::disconnect(connection);
    Answer a = readReply(reply, false);
    if (a.kind != Answer::Kind::transferFailed || sinkError.isEmpty())
        a.body = errorBody;
    a.fileError = sinkError;
    reply->deleteLater();
    co_return a;
}
