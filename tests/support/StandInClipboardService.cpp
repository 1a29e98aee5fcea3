/*
 * Plays the clipboard API in tests. handleRequest decodes each request into a RecordedRequest and
 * picks its endpoint from method and path. It then records the request in the ledger, emits
 * requestReceived and takes any queued fault for that endpoint. process checks the protocol and,
 * when applyEffect is true, changes the per-token history in m_histories; addText and addBlob
 * handle the two uploads. A fault that replaces the answer still runs process, so violations are
 * recorded, but with the effect switched off. The answer comes from a callback handed to the
 * ledger with the fault: it writes the answer or streams junk bytes, counting what the client took
 * in m_junkTaken.
 */
#include "support/StandInClipboardService.h"

#include "support/StandInHttp.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace {

// Compared against the percent-encoded path, so it must stay in encoded form.
const QByteArray kBase = "/api/plumetta/clipboard";

// Each member holds the bytes as sent, undecoded.
struct Part
{
    QByteArray disposition;
    QByteArray contentType;
    QByteArray content;
};

// A part's headers: one Content-Disposition and one Content-Type at the most, kept as sent.
bool readPartHeader(Part &part, const QByteArray &line, QString *why)
{
    // mid(21) and mid(14) drop the prefixes' lengths. A second copy of either header is refused,
    // as is any other header. The match is case-sensitive, so "content-type: " is refused as well.
    if (line.startsWith("Content-Disposition: ") && part.disposition.isEmpty())
        part.disposition = line.mid(21);
    else if (line.startsWith("Content-Type: ") && part.contentType.isEmpty())
        part.contentType = line.mid(14);
    else {
        *why = u"unexpected part header: "_s + QString::fromUtf8(line);
        return false;
    }
    return true;
}

} // namespace

StandInClipboardService::StandInClipboardService(QObject *parent)
    : QAbstractHttpServer(parent)
    , m_baseUrl(StandInHttp::listenOnLoopback(this))
{
}

void StandInClipboardService::installAsApi() { m_apiUrl.set(m_baseUrl.toString().toUtf8()); }

void StandInClipboardService::seed(const QString &token, const QJsonObject &wire, const std::optional<QByteArray> &blob)
{
    // Prepending keeps the history newest first. operator[] creates the history if needed, so
    // seeding a token also makes it accepted, as addToken() does.
    m_histories[token].prepend({wire, blob});
}

// One counter serves every token and clear() does not reset it, so ids stay unique: "clip-1",
// "clip-2", ….
QString StandInClipboardService::newId() { return u"clip-"_s + QString::number(m_nextId++); }

StandInClipboardService::Answer StandInClipboardService::error(int status, const QString &message)
{
    return {status, QJsonDocument(QJsonObject{{u"error"_s, message}}).toJson(QJsonDocument::Compact)};
}

// Only refusals record a violation. The 401 and 404 answers built by error() alone leave
// violations() untouched.
StandInClipboardService::Answer StandInClipboardService::refuse(const QString &reason)
{
    m_ledger.addViolation(reason);
    return error(400, reason);
}

bool StandInClipboardService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    RecordedRequest record;
    record.take(request);
    record.encodedPath = request.url().path(QUrl::FullyEncoded).toLatin1();
    // The query is split by hand on the encoded form, so '&' and '=' are found before decoding:
    // "label=a%26b" yields the single item ("label", "a&b"). Order and duplicates are kept,
    // because process checks both.
    const QString rawQuery = request.url().query(QUrl::FullyEncoded);
    if (!rawQuery.isEmpty()) {
        for (const QString &item : rawQuery.split(u'&')) {
            const qsizetype eq = item.indexOf(u'=');
            const QString key = eq < 0 ? item : item.left(eq);
            const QString value = eq < 0 ? QString() : item.mid(eq + 1);
            record.query.append(
                {QUrl::fromPercentEncoding(key.toLatin1()), QUrl::fromPercentEncoding(value.toLatin1())});
        }
    }
    // The token is taken whatever the header says; process checks the "Bearer " prefix on its own.
    record.token = record.bearerToken();

    // Which endpoint: the path's segments after the base, each decoded on its own.
    const bool get = record.method == "GET", post = record.method == "POST", del = record.method == "DELETE";
    // At the base, the method alone picks the endpoint; any other method there is Unknown.
    if (record.encodedPath == kBase) {
        record.endpoint = get ? Endpoint::List : post ? Endpoint::AddText : del ? Endpoint::Clear : Endpoint::Unknown;
    } else if (record.encodedPath == kBase + "/blob" && post) {
        record.endpoint = Endpoint::AddBlob;
    } else if (record.encodedPath.startsWith(QByteArray(kBase + '/'))) {
        // Segments are split before decoding, so "/api/plumetta/clipboard/a%2Fb" is one segment
        // with entryId "a/b". A GET to ".../blob" lands here with entryId "blob", matches no rule
        // and stays Unknown.
        const QList<QByteArray> rest = record.encodedPath.mid(kBase.size() + 1).split('/');
        record.entryId = QUrl::fromPercentEncoding(rest.first());
        if (rest.size() == 2 && rest.at(1) == "blob" && get)
            record.endpoint = Endpoint::FetchBlob;
        else if (rest.size() == 1 && del)
            record.endpoint = Endpoint::DeleteOne;
    }

    // The request is recorded before the fault and the checks, so refused and dropped requests
    // appear too, and listeners get its index at once.
    const int index = m_ledger.record(record);
    Q_EMIT requestReceived(index);

    const std::optional<Fault> fault = m_ledger.takeFault(record.endpoint);
    const qint64 junk = fault ? fault->junkBytes : 0;
    // A delay-only fault does not count as an override: the effect happens now and the normal
    // answer is sent later.
    const bool overridden = fault && (fault->status != 0 || fault->malformed || fault->drop || junk > 0);
    Answer answer = process(record, !overridden);
    if (fault && fault->status != 0)
        answer = error(fault->status, u"injected"_s);
    else if (fault && fault->malformed)
        answer = {200, "{\"items\": [ this is not json"};

    // With a null socket the callback sends nothing and only reports the status it would answer. A
    // junk answer reports 200 and resets the shared counter first, so junkTaken() reflects the
    // latest junk answer.
    m_ledger.answer(this, socket, index, fault, [this, answer, junk](QTcpSocket *target) {
        if (junk > 0) {
            *m_junkTaken = 0;
            if (target)
                StandInHttp::sendJunk(target, junk, m_junkTaken);
            return 200;
        }
        if (target)
            send(target, answer);
        return answer.status;
    });
    return true;
}

void StandInClipboardService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, error(404, u"no such route"_s));
}

void StandInClipboardService::send(QTcpSocket *socket, const Answer &answer)
{
    // Turning off Nagle's algorithm lets the head and body leave without waiting to be coalesced.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write(StandInHttp::answerHead(answer.status, answer.contentType, answer.body.size()) + answer.body);
}

StandInClipboardService::Answer StandInClipboardService::process(const RecordedRequest &record, bool applyEffect)
{
    // The checks run in a fixed order: unknown endpoint (400), then authorization (401), then
    // Accept, query and body (400). The first failure decides the answer.
    if (record.endpoint == Endpoint::Unknown)
        return refuse(u"unknown endpoint: "_s + QString::fromLatin1(record.method + ' ' + record.encodedPath));
    // A token that was never given to addToken() or seed() is answered 401 without a violation.
    if (!record.header("authorization").startsWith("Bearer ") || !m_histories.contains(record.token))
        return error(401, u"unauthorized"_s);
    // FetchBlob answers raw bytes, so it is the one endpoint that needs no Accept header.
    const bool wantsAccept = record.endpoint != Endpoint::FetchBlob;
    if (wantsAccept && record.header("accept") != "application/json")
        return refuse(u"Accept must be application/json"_s);

    const bool upload = record.endpoint == Endpoint::AddText || record.endpoint == Endpoint::AddBlob;
    if (upload) {
        if (!record.query.isEmpty())
            return refuse(u"an upload takes no query"_s);
    } else {
        if (!record.body.isEmpty())
            return refuse(u"no body expected"_s);
        // "deviceId=d1&limit=50" passes for the list, but "limit=50&deviceId=d1" is refused:
        // deviceId must come first and be non-empty.
        if (record.query.isEmpty() || record.query.first().first != u"deviceId"
            || record.query.first().second.isEmpty())
            return refuse(u"the first query item must be a non-empty deviceId"_s);
        const bool list = record.endpoint == Endpoint::List;
        if (list && (record.query.size() != 2 || record.query.at(1) != QPair<QString, QString>(u"limit"_s, u"50"_s)))
            return refuse(u"list: the query must be deviceId, then limit=50"_s);
        if (!list && record.query.size() != 1)
            return refuse(u"deviceId must be the only query item"_s);
    }

    QList<Entry> &history = m_histories[record.token];
    // A linear search on each entry's wire "id". A seeded wire without an id is never found.
    const auto find = [&history](const QString &id) {
        for (qsizetype i = 0; i < history.size(); ++i) {
            if (history.at(i).wire.value(u"id"_s).toString() == id)
                return i;
        }
        return qsizetype(-1);
    };
    switch (record.endpoint) {
    case Endpoint::List: {
        QJsonArray items;
        // With 60 entries the newest 50 are listed; with setIgnoresLimit(true), all 60.
        const qsizetype count = m_ignoresLimit ? history.size() : std::min<qsizetype>(history.size(), 50);
        for (const Entry &e : std::as_const(history).first(count))
            items.append(e.wire);
        return {200, QJsonDocument(QJsonObject{{u"items"_s, items}}).toJson(QJsonDocument::Compact)};
    }
    case Endpoint::AddText: return addText(record, applyEffect);
    case Endpoint::AddBlob: return addBlob(record, applyEffect);
    case Endpoint::FetchBlob: {
        const qsizetype i = find(record.entryId);
        // A text entry has no blob, so it gets the same 404 as an unknown id.
        if (i < 0 || !history.at(i).blob)
            return error(404, u"no blob"_s);
        return {200, *history.at(i).blob, "application/octet-stream"};
    }
    case Endpoint::DeleteOne: {
        const qsizetype i = find(record.entryId);
        if (i < 0)
            return error(404, u"no such entry"_s);
        // The id must exist even when the effect is off; with the effect off the entry stays.
        if (applyEffect)
            history.removeAt(i);
        return {200, "{\"ok\":true}"};
    }
    case Endpoint::Clear:
        if (applyEffect)
            history.clear();
        return {200, "{\"ok\":true}"};
    case Endpoint::Unknown: break;
    }
    return refuse(u"unreachable"_s);
}

StandInClipboardService::Answer StandInClipboardService::addText(const RecordedRequest &record, bool applyEffect)
{
    if (record.header("content-type") != "application/json")
        return refuse(u"add text: Content-Type must be application/json"_s);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(record.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(u"add text: body is not a JSON object"_s);
    const QJsonObject o = doc.object();
    // QJsonObject keeps its keys sorted, so keys() comes back in alphabetical order; the list is
    // written that way. Equality demands these five keys and no others.
    const QStringList expected{u"contentType"_s, u"deviceId"_s, u"deviceLabel"_s, u"preview"_s, u"textContent"_s};
    if (o.keys() != expected)
        return refuse(u"add text: keys must be exactly deviceId, deviceLabel, contentType, textContent, preview"_s);
    for (const QString &key : expected) {
        if (!o.value(key).isString())
            return refuse(u"add text: "_s + key + u" must be a string"_s);
    }
    if (o.value(u"contentType"_s).toString() != u"text" || o.value(u"deviceId"_s).toString().isEmpty())
        return refuse(u"add text: contentType must be text and deviceId non-empty"_s);
    // The checks have passed; with the effect off the answer is ok and nothing is added.
    if (!applyEffect)
        return {200, "{\"ok\":true}"};
    const QString text = o.value(u"textContent"_s).toString();
    // byteSize counts UTF-8 bytes, so "é" counts 2. createdAt is in milliseconds since the epoch.
    QJsonObject wire{{u"id"_s, newId()},
                     {u"contentType"_s, u"text"_s},
                     {u"preview"_s, o.value(u"preview"_s)},
                     {u"textContent"_s, text},
                     {u"hasBlob"_s, false},
                     {u"byteSize"_s, qint64(text.toUtf8().size())},
                     {u"deviceLabel"_s, o.value(u"deviceLabel"_s)},
                     {u"createdAt"_s, QDateTime::currentMSecsSinceEpoch()}};
    m_histories[record.token].prepend({wire, std::nullopt});
    return {200, "{\"ok\":true}"};
}

StandInClipboardService::Answer StandInClipboardService::addBlob(const RecordedRequest &record, bool applyEffect)
{
    // The boundary must be "Boundary-" followed by an upper-case hex UUID, so lower-case hex
    // fails. The captured group is the boundary handed to the parser.
    static const QRegularExpression contentTypeRe(
        u"^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"_s);
    const auto match = contentTypeRe.match(QString::fromLatin1(record.header("content-type")));
    if (!match.hasMatch())
        return refuse(u"add blob: Content-Type must be multipart/form-data with a Boundary-<UPPER-CASE UUID>"_s);
    QString why;
    const auto parts
        = StandInHttp::parseMultipart<Part>(record.body, match.captured(1).toLatin1(), &why, readPartHeader);
    if (!parts)
        return refuse(u"add blob: "_s + why);
    const QList<QByteArray> names{"deviceId", "deviceLabel", "contentType", "mimeType", "filename"};
    // Exactly six parts are expected: the five fields, then the file.
    if (parts->size() != names.size() + 1)
        return refuse(u"add blob: expected five fields and one file part"_s);
    QHash<QByteArray, QString> fields;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const Part &p = parts->at(i);
        // Each field's disposition must be exact text with its name at its position; e.g. part 0
        // must be form-data; name="deviceId". The index in the message counts from 0.
        if (p.disposition != "form-data; name=\"" + names.at(i) + '"' || !p.contentType.isEmpty())
            return refuse(
                u"add blob: field %1 must be %2 without a Content-Type"_s.arg(i).arg(QString::fromLatin1(names.at(i))));
        fields.insert(names.at(i), QString::fromUtf8(p.content));
    }
    const Part &file = parts->last();
    const QString filename = fields.value("filename");
    const QString mimeType = fields.value("mimeType");
    // The file part must repeat the filename field verbatim: a field "a.png" requires form-data;
    // name="file"; filename="a.png".
    if (file.disposition != "form-data; name=\"file\"; filename=\"" + filename.toUtf8() + '"')
        return refuse(u"add blob: the file part must be named file with the field's file name"_s);
    if (file.contentType != mimeType.toUtf8())
        return refuse(u"add blob: the file part's Content-Type must be the field mimeType"_s);
    if (fields.value("deviceId").isEmpty())
        return refuse(u"add blob: deviceId must not be empty"_s);
    if (!applyEffect)
        return {200, "{\"ok\":true}"};
    const QString contentType = fields.value("contentType");
    // The preview is "Image" for contentType "image", otherwise the file name. byteSize is the
    // file part's raw length.
    QJsonObject wire{{u"id"_s, newId()},
                     {u"contentType"_s, contentType},
                     {u"preview"_s, contentType == u"image" ? u"Image"_s : filename},
                     {u"hasBlob"_s, true},
                     {u"mimeType"_s, mimeType},
                     {u"filename"_s, filename},
                     {u"byteSize"_s, qint64(file.content.size())},
                     {u"deviceLabel"_s, fields.value("deviceLabel")},
                     {u"createdAt"_s, QDateTime::currentMSecsSinceEpoch()}};
    // The file bytes are kept as the entry's blob, which FetchBlob returns.
    m_histories[record.token].prepend({wire, file.content});
    return {200, "{\"ok\":true}"};
}
