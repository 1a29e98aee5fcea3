#pragma once

#include "support/EnvironmentSlot.h"
#include "support/StandInLedger.h"
#include "support/StandInRecordedRequest.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpSocket;

// A stand-in for the maker's notes service, for tests and benchmarks. It listens on 127.0.0.1 on a
// free port and speaks the notes protocol under "/api/plumetta/":
//
//   GET    plumets?deviceId=…                 the account's notes, deleted ones with "deleted": true
//   POST   plumets                            upsert {"deviceId", "plumet": {id, title, text, color,
//                                             pinned, updatedAt}}; the newer (or equal) updatedAt wins;
//                                             a note deleted on the service stays deleted
//   DELETE plumets/<id>?deviceId=…            marks the note deleted; 404 when the account never had it
//   POST   attachments                        multipart/form-data with the fields deviceId, plumetId
//                                             and the part "file"; 404 when the note is unknown
//   GET    attachments/<id>?deviceId=…        the file's bytes; 404 when there is none
//   DELETE attachments/<id>?deviceId=…        removes the file; 404 when there is none
//
// Every request must carry "Authorization: Bearer <token>" with a token given to addAccount();
// otherwise it is answered 401 {"error": "unauthorized"}. The token picks the account: each account
// has its own notes. A request that breaks the protocol (a missing or wrong header, query or body,
// an upper-case note id, an unknown field, a malformed multipart body) is answered 400 with
// {"error": <reason>} and its reason is appended to violations(); a test that expects a clean
// client asserts that violations() stays empty.
//
// Every request is recorded (requests()), also refused ones. Faults can be queued per endpoint:
// the next matching request is answered with a given status and body, a malformed body, after a
// delay, only when the test releases it (taking effect at once or only then), with its body cut
// short, a byte at a time, as hundreds of megabytes of junk, or with the connection dropped.
class StandInNotesService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    enum class Endpoint { List, Upsert, Delete, UploadAttachment, DownloadAttachment, DeleteAttachment, Unknown };

    struct Fault : StandInFaultFactories<Fault>
    {
        // An HTTP status to answer with instead of the normal answer (the request then has no
        // effect); 0 keeps the normal answer.
        int status = 0;
        // The body sent with `status`; empty gives {"error": "injected"}.
        QByteArray body;
        // Answer 200 with a body that is not JSON (the request has no effect).
        bool malformed = false;
        // Close the connection without answering (the request has no effect).
        bool drop = false;
        // Answer only after this many milliseconds (the request takes effect at once).
        int delayMs = 0;
        // Answer only when the test calls releaseHeld() (the request takes effect at once unless
        // another member above says otherwise).
        bool hold = false;
        // With `hold`: the request takes effect only when it is released, as on a service that
        // reads a request late (another request sent after it can overtake it).
        bool effectOnRelease = false;
        // Announce the whole body's length, send half of it and close the connection.
        bool cut = false;
        // Answer 200 with this many bytes that are not JSON, sent as the client takes them (the
        // request has no effect); junkTaken() tells how many the client took.
        qint64 junkBytes = 0;
        // With `junkBytes`: the head announces the junk's length; without it, the junk ends where
        // the connection closes.
        bool junkAnnounced = true;
        // Send the answer's head at once, then its body one byte every this many milliseconds.
        int trickleMs = 0;

        static Fault malformedBody()
        {
            Fault f;
            f.malformed = true;
            return f;
        }
        static Fault heldUntilRelease()
        {
            Fault f;
            f.hold = true;
            f.effectOnRelease = true;
            return f;
        }
        static Fault cutShort()
        {
            Fault f;
            f.cut = true;
            return f;
        }
        static Fault junk(qint64 bytes, bool announced = true)
        {
            Fault f;
            f.junkBytes = bytes;
            f.junkAnnounced = announced;
            return f;
        }
        // The normal answer, its body one byte every `intervalMs`.
        static Fault trickling(int intervalMs)
        {
            Fault f;
            f.trickleMs = intervalMs;
            return f;
        }
    };

    struct Attachment
    {
        QString filename;
        QString mime;
        QByteArray bytes;
    };

    struct RecordedRequest : StandInRecordedRequest
    {
        Endpoint endpoint = Endpoint::Unknown;
        QString path; // the full path, e.g. "/api/plumetta/plumets"
        QUrlQuery query;
        QString accountId; // the account of the bearer token; empty when unknown
        int status = 0;    // what the service answered (0 for a dropped connection)
    };

    explicit StandInNotesService(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>": the base address to configure (PLUMETTA_API_URL).
    QUrl baseUrl() const { return m_baseUrl; }
    // Points PLUMETTA_API_URL at this service for the life of the object (restored afterwards).
    void installAsApi();

    // Tokens: each maps to one account; an account may have several (old and refreshed).
    void addAccount(const QString &token, const QString &accountId);
    void revokeToken(const QString &token);

    // Faults, taken in order by the requests to the endpoint: after `skip` requests pass untouched,
    // the next `times` requests get the fault (-1: every one from then on).
    void injectFault(Endpoint endpoint, const Fault &fault, int times = 1, int skip = 0)
    {
        m_ledger.injectFault(endpoint, fault, times, skip);
    }
    void clearFaults() { m_ledger.clearFaults(); }
    // The body bytes of the last junk answer the client took before it closed the connection.
    qint64 junkTaken() const { return *m_junkTaken; }
    // Answers the held requests (in arrival order); returns how many were released.
    int releaseHeld() { return m_ledger.releaseHeld(); }
    int heldCount() const { return m_ledger.heldCount(); }

    // Called with every request after it is recorded and before it is answered (tests use it to
    // act "while the service works", e.g. edit a note during an upload).
    void setRequestObserver(std::function<void(const RecordedRequest &)> observer) { m_observer = std::move(observer); }

    // The clipboard endpoints beside the notes on the same host: requests under
    // "/api/plumetta/clipboard" go to this handler (a clipboard stand-in's), unrecorded here.
    using Neighbour = std::function<bool(const QHttpServerRequest &, QTcpSocket *)>;
    void setClipboardNeighbour(Neighbour neighbour) { m_clipboard = std::move(neighbour); }

    const QList<RecordedRequest> &requests() const { return m_ledger.requests(); }
    QList<RecordedRequest> requests(Endpoint endpoint) const { return m_ledger.requests(endpoint); }
    void clearRequests() { m_ledger.clearRequests(); }
    const QStringList &violations() const { return m_ledger.violations(); }

    // The service's state of one account. Notes are kept in the wire form of the list answer
    // (id, title, text, color, pinned, updatedAt, createdAt, deleted, attachment).
    QJsonObject note(const QString &accountId, const QString &id) const;
    // Live notes of an account, in no particular order.
    QList<QJsonObject> liveNotes(const QString &accountId) const;
    bool isDeleted(const QString &accountId, const QString &id) const;
    std::optional<Attachment> attachment(const QString &accountId, const QString &id) const;
    // Puts a note into the list as it would come from another device (its "id" in lower case).
    void putNote(const QString &accountId, const QJsonObject &wireNote);
    void putAttachment(const QString &accountId, const QString &id, const Attachment &attachment);
    void markDeleted(const QString &accountId, const QString &id);

    static QString endpointName(Endpoint endpoint);

Q_SIGNALS:
    void requestReceived(int index);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    struct Account
    {
        QMap<QString, QJsonObject> notes; // id -> wire note
        QHash<QString, Attachment> attachments;
    };

    Answer process(const RecordedRequest &record, bool applyEffect);
    Answer handleList(const RecordedRequest &record);
    Answer handleUpsert(const RecordedRequest &record, bool applyEffect);
    Answer handleDelete(const RecordedRequest &record, const QString &id, bool applyEffect);
    Answer handleUpload(const RecordedRequest &record, bool applyEffect);
    Answer handleDownload(const RecordedRequest &record, const QString &id);
    Answer handleDeleteAttachment(const RecordedRequest &record, const QString &id, bool applyEffect);
    Answer refuse(const QString &reason);
    static Answer error(int status, const QString &message);
    // The answer; with `cut`, only the first half of its body before the connection closes; with a
    // `trickleMs`, its body one byte every so many milliseconds.
    void send(QTcpSocket *socket, const Answer &answer, bool cut = false, int trickleMs = 0);

    QUrl m_baseUrl;
    EnvironmentSlot m_apiUrl{"PLUMETTA_API_URL"};
    QHash<QString, QString> m_tokens; // token -> account
    QHash<QString, Account> m_accounts;
    StandInLedger<Endpoint, Fault, RecordedRequest> m_ledger;
    std::function<void(const RecordedRequest &)> m_observer;
    Neighbour m_clipboard;
    std::shared_ptr<qint64> m_junkTaken = std::make_shared<qint64>(0);
};
