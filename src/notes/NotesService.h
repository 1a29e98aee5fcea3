#pragma once

#include "notes/Plumet.h"
#include "platform/Network.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class QIODevice;
class QNetworkAccessManager;

// The client of the notes service: one call per endpoint under "/api/plumetta/" of the configured
// API address. Each call builds its request fresh (cache bypassed, redirects not followed, its own
// time-out), sends it and reports what came back; it never interprets the answer. The token is the
// caller's: an empty one leaves the "Authorization" header out. Each object has its own time-outs.
// With no API address configured a call sends nothing and ends at once as a failed transfer.
class NotesService
{
public:
    // What came back: the toolkit's answer (an HTTP answer, one that is not HTTP, or a failed
    // transfer with the network layer's text), and for the two file transfers the file's side.
    struct Answer : Network::Answer
    {
        // Set when the local file could not be read (upload: nothing was sent) or written
        // (download: the transfer was stopped).
        QString fileError;

        Answer() = default;
        Answer(Network::Answer answer)
            : Network::Answer(std::move(answer))
        {
        }
    };

    // Milliseconds. The upload's request time-out is the idle limit of its transfer, the resource
    // time-out the limit of the whole upload.
    struct Timeouts
    {
        int list = 20000;
        // The whole list answer, however it trickles.
        int listWhole = 300000;
        int upsert = 20000;
        int remove = 15000;
        int uploadRequest = 60000;
        int uploadResource = 600000;
        int download = 60000;
        // The whole download, however it trickles.
        int downloadWhole = 600000;
    };
    // The largest list answer read; reading stops past it and the answer is refused (logged). Sized
    // for 10,000 notes (the store makes at most 9,999) of 13 KB of title and text each as JSON
    // writes them, escapes included: about 27 times the list of 9,999 notes of a page each.
    static constexpr qint64 listBodyLimit = 128 * 1024 * 1024;
    // The largest attachment download whose answer announces no length (one that does is read up
    // to the length it announces).
    static constexpr qint64 downloadBodyLimit = 512 * 1024 * 1024;

    NotesService() = default;
    explicit NotesService(Timeouts timeouts)
        : m_timeouts(timeouts)
    {
    }
    const Timeouts &timeouts() const { return m_timeouts; }

    // GET plumets?deviceId=…; an answer larger than listBodyLimit is a failed transfer.
    QCoro::Task<Answer> list(QString token, QString deviceId) const;
    // POST plumets with the upsert body.
    QCoro::Task<Answer> upsert(Plumet plumet, QString token, QString deviceId) const;
    // DELETE plumets/<id>?deviceId=…
    QCoro::Task<Answer> remove(QUuid id, QString token, QString deviceId) const;
    // POST attachments: the multipart body streamed from the attachment's local file, opened step
    // by step from `accountFolder` when one is given (SyncUploadBody). When the file cannot be
    // opened nothing is sent and the answer carries fileError.
    QCoro::Task<Answer> uploadAttachment(QUuid id, Plumet::Attachment attachment, QString token, QString deviceId,
                                         QString accountFolder) const;
    // GET attachments/<id>?deviceId=…; a 2xx body is written to `sink` as it arrives (the caller
    // keeps the device open and alive); any other body is kept in the answer.
    QCoro::Task<Answer> download(QUuid id, QString token, QString deviceId, QIODevice *sink) const;
    // DELETE attachments/<id>?deviceId=…
    QCoro::Task<Answer> removeAttachment(QUuid id, QString token, QString deviceId) const;

    // The full address of a path under the prefix, with deviceId as the only query item when given;
    // none when no API address is configured.
    static std::optional<QUrl> endpointUrl(const QString &path, const std::optional<QString> &deviceId);
    // The text of a call made while no API address is configured.
    static QString notConfiguredText();

private:
    // A request with the time-out, "Accept: application/json" when `accept` and the bearer token.
    static QNetworkRequest makeRequest(const QUrl &url, int timeoutMs, bool accept, const QString &token);

    // Read by each call before it first waits, so a call outlives the object it was made on.
    Timeouts m_timeouts;
};
