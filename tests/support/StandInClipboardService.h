#pragma once

#include "support/EnvironmentSlot.h"
#include "support/StandInLedger.h"
#include "support/StandInRecordedRequest.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

class QTcpSocket;

// A stand-in for the clipboard service of the maker's API host, for tests and benchmarks. It
// listens on 127.0.0.1 on a free port and keeps one history per bearer token, newest first:
//
//   GET    /api/plumetta/clipboard?deviceId=…&limit=50    {"items": [...]}, at most `limit` entries
//   POST   /api/plumetta/clipboard                         JSON with exactly deviceId, deviceLabel,
//                                                          contentType "text", textContent, preview
//   POST   /api/plumetta/clipboard/blob                    multipart: deviceId, deviceLabel,
//                                                          contentType, mimeType, filename, then
//                                                          the part "file"
//   GET    /api/plumetta/clipboard/<id>/blob?deviceId=…   the blob's bytes; 404 without one
//   DELETE /api/plumetta/clipboard/<id>?deviceId=…        removes the entry; 404 when unknown
//   DELETE /api/plumetta/clipboard?deviceId=…             empties the history
//
// The id in a path is one percent-encoded segment. A request without "Authorization: Bearer <a
// token given to addToken()>" is answered 401. One that breaks the protocol (path, query items and
// their order, headers, JSON keys and types, the multipart layout and its "Boundary-<UPPER-CASE
// UUID>") is answered 400 and its reason goes to violations(). Every request is recorded. Faults are
// queued per endpoint: a status, a delay, a malformed body or a dropped connection.
class StandInClipboardService : public QAbstractHttpServer
{
    Q_OBJECT

public:
    enum class Endpoint { List, AddText, AddBlob, FetchBlob, DeleteOne, Clear, Unknown };

    struct Fault
    {
        int status = 0;         // answer this status instead (no effect)
        bool malformed = false; // answer 200 with a body that is not JSON (no effect)
        bool drop = false;      // close the connection without an answer (no effect)
        int delayMs = 0;        // answer this much later (the effect happens at once)
        // Answer 200 with this many bytes that are not JSON, sent as the client takes them (no
        // effect); junkTaken() tells how many the client took.
        qint64 junkBytes = 0;
    };

    struct RecordedRequest : StandInRecordedRequest
    {
        Endpoint endpoint = Endpoint::Unknown;
        QByteArray encodedPath;               // as sent, percent-encoding kept
        QList<QPair<QString, QString>> query; // decoded, in order
        QString token;
        QString entryId; // decoded, for the requests on one entry
        int status = 0;
    };

    struct Entry
    {
        QJsonObject wire; // as the list sends it
        std::optional<QByteArray> blob;
    };

    explicit StandInClipboardService(QObject *parent = nullptr);

    QUrl baseUrl() const { return m_baseUrl; }
    // Points PLUMETTA_API_URL here for the life of the object.
    void installAsApi();

    void addToken(const QString &token) { m_histories[token]; }

    // An entry of another client, put first (newest). `wire` is sent as it is, so it may break the
    // rules a client checks.
    void seed(const QString &token, const QJsonObject &wire, const std::optional<QByteArray> &blob = std::nullopt);
    QList<Entry> history(const QString &token) const { return m_histories.value(token); }
    void clear(const QString &token) { m_histories[token].clear(); }
    // Lists the whole history whatever "limit" asks for, as a service that ignores it would.
    void setIgnoresLimit(bool ignores) { m_ignoresLimit = ignores; }

    // The next `times` requests to the endpoint get the fault (-1: every one from then on).
    void injectFault(Endpoint endpoint, const Fault &fault, int times = 1)
    {
        m_ledger.injectFault(endpoint, fault, times, 0);
    }

    const QList<RecordedRequest> &requests() const { return m_ledger.requests(); }
    QList<RecordedRequest> requests(Endpoint endpoint) const { return m_ledger.requests(endpoint); }
    void clearRequests() { m_ledger.clearRequests(); }
    // The body bytes of the last junk answer the client took before it closed the connection.
    qint64 junkTaken() const { return *m_junkTaken; }
    const QStringList &violations() const { return m_ledger.violations(); }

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

    Answer process(const RecordedRequest &record, bool applyEffect);
    Answer addText(const RecordedRequest &record, bool applyEffect);
    Answer addBlob(const RecordedRequest &record, bool applyEffect);
    Answer refuse(const QString &reason);
    static Answer error(int status, const QString &message);
    void send(QTcpSocket *socket, const Answer &answer);
    QString newId();

    QUrl m_baseUrl;
    EnvironmentSlot m_apiUrl{"PLUMETTA_API_URL"};
    int m_nextId = 1;
    bool m_ignoresLimit = false;
    QHash<QString, QList<Entry>> m_histories;
    StandInLedger<Endpoint, Fault, RecordedRequest> m_ledger;
    std::shared_ptr<qint64> m_junkTaken = std::make_shared<qint64>(0);
};

Q_DECLARE_METATYPE(StandInClipboardService::Fault)
