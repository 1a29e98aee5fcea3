/*
 * A test double for the notes API under "/api/plumetta/". handleRequest first passes clipboard
 * paths to a separate handler. Otherwise it maps path and method to an endpoint, resolves the
 * account from the bearer token, records the request, notifies the observer and emits
 * requestReceived, and takes the endpoint's next queued fault. process then runs shared checks and
 * dispatches to per-endpoint handlers. The handlers read and change m_accounts, where each account
 * keeps notes as wire-format JSON objects and attachments, both keyed by lower-case id. Deleted
 * notes stay as tombstones. Faults can replace the answer with a status, malformed JSON or junk
 * bytes, cut or trickle the body, drop the connection, or delay or hold delivery. A held request
 * may also postpone its effect until it is released.
 */
#include "support/StandInNotesService.h"

#include "support/StandInHttp.h"

#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cmath>

namespace {

// Every route lives under this prefix; the text after it selects the endpoint and carries any id.
const QString kPrefix = QStringLiteral("/api/plumetta/");

bool isLowerUuid(const QString &text)
{
    // The pattern is anchored and allows only lower-case hex, so an upper-case UUID is refused.
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re.match(text).hasMatch();
}

bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // JSON numbers arrive as doubles. A value counts as an integer when it is finite, has no
    // fraction and is below 9e15 in magnitude, inside the range a double holds exactly. So 1.5 and
    // 1e16 both fail.
    return std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15;
}

QString decodeFilename(QString name)
{
    // Only these four percent sequences are turned back into characters; anything else, such as
    // %20, stays as written.
    name.replace(QStringLiteral("%22"), QStringLiteral("\""));
    name.replace(QStringLiteral("%0D"), QStringLiteral("\r"));
    name.replace(QStringLiteral("%0A"), QStringLiteral("\n"));
    name.replace(QStringLiteral("%5C"), QStringLiteral("\\"));
    return name;
}

// Reads a quoted string the way standard multipart parsers do (a backslash escapes the next
// character) from `pos`, which must be at the opening quote; moves `pos` past the closing quote.
std::optional<QString> quotedString(const QString &text, qsizetype &pos)
{
    // For example, the text "a\"b" (with its quotes) read from position 0 yields a"b and leaves
    // pos at 6, just past the closing quote.
    if (pos >= text.size() || text.at(pos) != u'"')
        return std::nullopt;
    QString out;
    for (++pos; pos < text.size(); ++pos) {
        const QChar c = text.at(pos);
        if (c == u'"') {
            ++pos;
            return out;
        }
        if (c == u'\\') {
            // A backslash at the very end has nothing to escape, so the string is malformed.
            if (++pos >= text.size())
                return std::nullopt;
            out += text.at(pos);
            continue;
        }
        out += c;
    }
    return std::nullopt; // the quotes never close
}

// `form-data; name="…"` with an optional `; filename="…"`, nothing else.
bool parseDisposition(const QString &value, QString *name, std::optional<QString> *filename)
{
    const QString namePrefix = QStringLiteral("form-data; name=");
    // The prefix must match exactly, with a single space; other spacing or another parameter first
    // is refused.
    if (!value.startsWith(namePrefix))
        return false;
    qsizetype pos = namePrefix.size();
    const auto n = quotedString(value, pos);
    if (!n)
        return false;
    *name = *n;
    // A name with nothing after it is a plain field with no file name.
    if (pos == value.size())
        return true;
    const QString filePrefix = QStringLiteral("; filename=");
    if (value.mid(pos, filePrefix.size()) != filePrefix)
        return false;
    pos += filePrefix.size();
    const auto f = quotedString(value, pos);
    // Anything after the file name's closing quote makes the header malformed.
    if (!f || pos != value.size())
        return false;
    *filename = decodeFilename(*f);
    return true;
}

struct Part
{
    QString name;
    std::optional<QString> filename;
    QByteArray contentType;
    QByteArray content;
};

// A part's headers: Content-Disposition and Content-Type, quoted names read as standard parsers
// read them.
bool readPartHeader(Part &part, const QByteArray &line, QString *why)
{
    // A CR left inside a header line is refused rather than read as part of a value.
    if (line.contains('\r')) {
        *why = QStringLiteral("bare CR in a part header");
        return false;
    }
    if (line.startsWith("Content-Disposition: ")) {
        // 21 is the length of "Content-Disposition: ", so only the value is parsed.
        if (!parseDisposition(QString::fromUtf8(line.mid(21)), &part.name, &part.filename)) {
            *why = QStringLiteral("malformed Content-Disposition: ") + QString::fromUtf8(line);
            return false;
        }
    } else if (line.startsWith("Content-Type: ")) {
        // 14 is the length of "Content-Type: "; the value is kept byte for byte.
        part.contentType = line.mid(14);
    } else {
        *why = QStringLiteral("unexpected part header: ") + QString::fromUtf8(line);
        return false;
    }
    return true;
}

} // namespace

// The server starts listening here, so baseUrl() is usable right after construction.
StandInNotesService::StandInNotesService(QObject *parent)
    : QAbstractHttpServer(parent)
    , m_baseUrl(StandInHttp::listenOnLoopback(this))
{
}

void StandInNotesService::installAsApi() { m_apiUrl.set(m_baseUrl.toString().toUtf8()); }

void StandInNotesService::addAccount(const QString &token, const QString &accountId)
{
    m_tokens.insert(token, accountId);
    // operator[] creates an empty account, so a fresh account lists no notes. Several tokens may
    // map to one account.
    m_accounts[accountId];
}

void StandInNotesService::revokeToken(const QString &token) { m_tokens.remove(token); }

QJsonObject StandInNotesService::note(const QString &accountId, const QString &id) const
{
    // Ids are stored lower-case, so the lookup lowers the id too; an unknown id gives an empty
    // object.
    return m_accounts.value(accountId).notes.value(id.toLower());
}

QList<QJsonObject> StandInNotesService::liveNotes(const QString &accountId) const
{
    QList<QJsonObject> out;
    // Tombstones stay in the notes map, so they are filtered out here.
    for (const auto &n : m_accounts.value(accountId).notes) {
        if (!n.value(QStringLiteral("deleted")).toBool())
            out.append(n);
    }
    return out;
}

bool StandInNotesService::isDeleted(const QString &accountId, const QString &id) const
{
    // An unknown id reads as not deleted, because its empty object has no "deleted" member.
    return note(accountId, id).value(QStringLiteral("deleted")).toBool();
}

std::optional<StandInNotesService::Attachment> StandInNotesService::attachment(const QString &accountId,
                                                                               const QString &id) const
{
    const auto &attachments = m_accounts.value(accountId).attachments;
    const auto it = attachments.constFind(id.toLower());
    if (it == attachments.constEnd())
        return std::nullopt;
    return *it;
}

void StandInNotesService::putNote(const QString &accountId, const QJsonObject &wireNote)
{
    // The key is the lower-cased "id" member; the object itself is stored exactly as given.
    m_accounts[accountId].notes.insert(wireNote.value(QStringLiteral("id")).toString().toLower(), wireNote);
}

void StandInNotesService::putAttachment(const QString &accountId, const QString &id, const Attachment &attachment)
{
    Account &account = m_accounts[accountId];
    account.attachments.insert(id.toLower(), attachment);
    // The note's metadata mirrors the attachment's filename, mime type and size. When no note
    // exists under the id, the result is a note holding only the attachment member.
    QJsonObject n = account.notes.value(id.toLower());
    n.insert(QStringLiteral("attachment"),
             QJsonObject{{QStringLiteral("filename"), attachment.filename},
                         {QStringLiteral("mime"), attachment.mime},
                         {QStringLiteral("size"), qint64(attachment.bytes.size())}});
    account.notes.insert(id.toLower(), n);
}

void StandInNotesService::markDeleted(const QString &accountId, const QString &id)
{
    Account &account = m_accounts[accountId];
    QJsonObject n = account.notes.value(id.toLower());
    // A tombstone keeps the id and updatedAt (0 when missing), is flagged as deleted, and loses
    // its attachment metadata along with the stored bytes.
    n.insert(QStringLiteral("id"), id.toLower());
    if (!n.contains(QStringLiteral("updatedAt")))
        n.insert(QStringLiteral("updatedAt"), 0);
    n.insert(QStringLiteral("deleted"), true);
    n.remove(QStringLiteral("attachment"));
    account.notes.insert(id.toLower(), n);
    account.attachments.remove(id.toLower());
}

QString StandInNotesService::endpointName(Endpoint endpoint)
{
    // These names prefix the refusal reasons, such as "upsert: …".
    switch (endpoint) {
    case Endpoint::List: return QStringLiteral("list");
    case Endpoint::Upsert: return QStringLiteral("upsert");
    case Endpoint::Delete: return QStringLiteral("delete");
    case Endpoint::UploadAttachment: return QStringLiteral("upload attachment");
    case Endpoint::DownloadAttachment: return QStringLiteral("download attachment");
    case Endpoint::DeleteAttachment: return QStringLiteral("delete attachment");
    case Endpoint::Unknown: break;
    }
    return QStringLiteral("unknown");
}

StandInNotesService::Answer StandInNotesService::error(int status, const QString &message)
{
    return {status, QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact)};
}

StandInNotesService::Answer StandInNotesService::refuse(const QString &reason)
{
    // Only refusals are listed as violations; 401 and 404 answers made with error() are not.
    m_ledger.addViolation(reason);
    return error(400, reason);
}

bool StandInNotesService::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Clipboard requests go wholly to m_clipboard. They are not recorded, faulted or checked here.
    if (m_clipboard && request.url().path().startsWith(kPrefix + QStringLiteral("clipboard")))
        return m_clipboard(request, socket);
    RecordedRequest record;
    record.take(request);
    record.path = request.url().path();
    record.query = request.query();

    // A path outside the prefix leaves rest empty, which matches no endpoint.
    const QString rest = record.path.startsWith(kPrefix) ? record.path.mid(kPrefix.size()) : QString();
    const bool get = record.method == "GET", post = record.method == "POST", del = record.method == "DELETE";
    // Both path and method decide the endpoint. For example, PUT on "plumets" or GET on
    // "plumets/<id>" stays Unknown.
    if (rest == u"plumets" && get)
        record.endpoint = Endpoint::List;
    else if (rest == u"plumets" && post)
        record.endpoint = Endpoint::Upsert;
    else if (rest.startsWith(u"plumets/") && del)
        record.endpoint = Endpoint::Delete;
    else if (rest == u"attachments" && post)
        record.endpoint = Endpoint::UploadAttachment;
    else if (rest.startsWith(u"attachments/") && get)
        record.endpoint = Endpoint::DownloadAttachment;
    else if (rest.startsWith(u"attachments/") && del)
        record.endpoint = Endpoint::DeleteAttachment;

    // A missing or unknown token leaves accountId empty, which process answers with 401.
    if (const QString token = record.bearerToken(); !token.isEmpty())
        record.accountId = m_tokens.value(token);

    // The request is recorded before process runs, so the observer and signal see it before its
    // effect. The ledger fills in the status later.
    const int index = m_ledger.record(record);
    if (m_observer)
        m_observer(m_ledger.request(index));
    Q_EMIT requestReceived(index);

    const std::optional<Fault> fault
        = record.endpoint == Endpoint::Unknown ? std::nullopt : m_ledger.takeFault(record.endpoint);
    // A status, malformed JSON, a drop or junk bytes replace the real answer, so the effect is not
    // applied. A delay, hold, cut or trickle keeps the effect.
    const bool overridden = fault && (fault->status != 0 || fault->malformed || fault->drop || fault->junkBytes > 0);

    // The request's effect and its answer; at once, or when a held request with a late effect is
    // released.
    const auto respond = [this, index, fault, overridden] {
        // process reads the record through the ledger by index, so it works the same whether it
        // runs now or on release.
        Answer answer = process(m_ledger.request(index), !overridden);
        if (fault && fault->status != 0) {
            // An injected status without a body gets the standard error body with the message
            // "injected".
            answer = fault->body.isEmpty() ? error(fault->status, QStringLiteral("injected"))
                                           : Answer{fault->status, fault->body, "application/json"};
        } else if (fault && fault->malformed) {
            // A 200 whose body is truncated JSON lets tests exercise the client's parse failure.
            answer = {200, QByteArrayLiteral("{\"plumets\": [ this is not json"), "application/json"};
        }
        return answer;
    };
    // Only a held fault that asks for a late effect postpones process until releaseHeld().
    // Otherwise the effect happens now and only the delivery waits.
    const bool late = fault && fault->hold && fault->effectOnRelease;
    const Answer early = late ? Answer{} : respond();

    const bool cut = fault && fault->cut;
    const qint64 junk = fault ? fault->junkBytes : 0;
    // With no fault this value is never used, because junk is then 0.
    const bool announced = !fault || fault->junkAnnounced;
    const int trickleMs = fault ? fault->trickleMs : 0;
    m_ledger.answer(this, socket, index, fault,
                    [this, late, respond, early, cut, junk, announced, trickleMs](QTcpSocket *target) {
                        // Junk answers reset the counter behind m_junkTaken first, and the status
                        // 200 is recorded even when the connection is gone.
                        if (junk > 0) {
                            *m_junkTaken = 0;
                            if (target)
                                StandInHttp::sendJunk(target, junk, m_junkTaken, announced);
                            return 200;
                        }
                        // A late request is validated and applied only now, at release.
                        const Answer answer = late ? respond() : early;
                        if (target)
                            send(target, answer, cut, trickleMs);
                        return answer.status;
                    });
    return true;
}

void StandInNotesService::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    send(socket, error(404, QStringLiteral("no such route")));
}

void StandInNotesService::send(QTcpSocket *socket, const Answer &answer, bool cut, int trickleMs)
{
    // The head always announces the full body length, even when the body is cut.
    const QByteArray head = StandInHttp::answerHead(answer.status, answer.contentType, answer.body.size());
    if (trickleMs > 0) {
        // A trickle takes precedence, so a cut is ignored when trickleMs is set.
        StandInHttp::sendTrickling(socket, head, answer.body, trickleMs);
        return;
    }
    // One write, without Nagle's delay: a split answer would wait for the client's delayed ACK.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!cut) {
        socket->write(head + answer.body);
        return;
    }
    // The whole length announced, half the body sent, then the connection closed.
    socket->write(head + answer.body.left(answer.body.size() / 2));
    // disconnectFromHost closes only after the pending bytes are written, so the client gets half
    // the body under a full Content-Length.
    socket->disconnectFromHost();
}

StandInNotesService::Answer StandInNotesService::process(const RecordedRequest &record, bool applyEffect)
{
    // The checks run in order: an unknown endpoint is refused first, then a missing account gets
    // 401, then the headers and query are checked.
    if (record.endpoint == Endpoint::Unknown)
        return refuse(QStringLiteral("unknown endpoint: ") + QString::fromUtf8(record.method) + u' ' + record.path);

    if (record.accountId.isEmpty())
        return error(401, QStringLiteral("unauthorized"));

    const QString label = endpointName(record.endpoint) + QStringLiteral(": ");
    // Downloads are exempt because they answer with the attachment's own bytes and mime type.
    if (record.endpoint != Endpoint::DownloadAttachment && record.header("accept") != "application/json")
        return refuse(label + QStringLiteral("Accept must be application/json"));

    const bool takesBody = record.endpoint == Endpoint::Upsert || record.endpoint == Endpoint::UploadAttachment;
    if (takesBody) {
        if (!record.query.isEmpty())
            return refuse(label + QStringLiteral("no query expected"));
    } else {
        // For example, "?deviceId=a&x=1" has two items and is refused, as is an empty deviceId.
        const auto items = record.query.queryItems(QUrl::FullyDecoded);
        if (items.size() != 1 || items.first().first != u"deviceId" || items.first().second.isEmpty())
            return refuse(label + QStringLiteral("the only query item must be a non-empty deviceId"));
        if (!record.body.isEmpty())
            return refuse(label + QStringLiteral("no body expected"));
    }

    const QString rest = record.path.mid(kPrefix.size());
    // section takes everything after the first slash: "plumets/<id>" gives the id, while
    // "attachments/a/b" gives "a/b", which then fails the UUID check.
    const QString id = rest.section(u'/', 1);
    // List carries no id, and the body-carrying endpoints take their id from the body.
    if (!takesBody && record.endpoint != Endpoint::List && !isLowerUuid(id))
        return refuse(label + QStringLiteral("note id in the path must be a lower-case UUID: ") + id);

    switch (record.endpoint) {
    case Endpoint::List: return handleList(record);
    case Endpoint::Upsert: return handleUpsert(record, applyEffect);
    case Endpoint::Delete: return handleDelete(record, id, applyEffect);
    case Endpoint::UploadAttachment: return handleUpload(record, applyEffect);
    case Endpoint::DownloadAttachment: return handleDownload(record, id);
    case Endpoint::DeleteAttachment: return handleDeleteAttachment(record, id, applyEffect);
    case Endpoint::Unknown: break;
    }
    // Reached only if the switch falls through, which the Unknown check before it rules out.
    return refuse(QStringLiteral("unreachable"));
}

StandInNotesService::Answer StandInNotesService::handleList(const RecordedRequest &record)
{
    QJsonArray list;
    // Tombstones are listed too, each with "deleted" true, so a client learns of deletions.
    for (const auto &n : m_accounts.value(record.accountId).notes)
        list.append(n);
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("plumets"), list}}).toJson(QJsonDocument::Compact)};
}

StandInNotesService::Answer StandInNotesService::handleUpsert(const RecordedRequest &record, bool applyEffect)
{
    if (record.header("content-type") != "application/json")
        return refuse(QStringLiteral("upsert: Content-Type must be application/json"));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(record.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(QStringLiteral("upsert: body is not a JSON object"));
    const QJsonObject top = doc.object();
    // QJsonObject::keys() returns its keys sorted, so an exact comparison with a sorted list means
    // exactly these members and no others.
    if (top.keys() != QStringList{QStringLiteral("deviceId"), QStringLiteral("plumet")})
        return refuse(QStringLiteral("upsert: top level must hold exactly deviceId and plumet"));
    if (!top.value(QStringLiteral("deviceId")).isString() || top.value(QStringLiteral("deviceId")).toString().isEmpty())
        return refuse(QStringLiteral("upsert: deviceId must be a non-empty string"));
    if (!top.value(QStringLiteral("plumet")).isObject())
        return refuse(QStringLiteral("upsert: plumet must be an object"));
    const QJsonObject p = top.value(QStringLiteral("plumet")).toObject();
    const QStringList expected{QStringLiteral("color"), QStringLiteral("id"),    QStringLiteral("pinned"),
                               QStringLiteral("text"),  QStringLiteral("title"), QStringLiteral("updatedAt")};
    // The expected list is alphabetical for the same reason.
    if (p.keys() != expected)
        return refuse(QStringLiteral("upsert: plumet must hold exactly id, title, text, color, pinned, updatedAt"));
    const QString id = p.value(QStringLiteral("id")).toString();
    if (!isLowerUuid(id))
        return refuse(QStringLiteral("upsert: id must be a lower-case UUID"));
    if (!p.value(QStringLiteral("title")).isString() || !p.value(QStringLiteral("text")).isString())
        return refuse(QStringLiteral("upsert: title and text must be strings"));
    // A null color is accepted; the stored note then has no color member.
    if (!p.value(QStringLiteral("color")).isString() && !p.value(QStringLiteral("color")).isNull())
        return refuse(QStringLiteral("upsert: color must be a string or null"));
    if (!p.value(QStringLiteral("pinned")).isBool())
        return refuse(QStringLiteral("upsert: pinned must be a boolean"));
    if (!isInteger(p.value(QStringLiteral("updatedAt"))))
        return refuse(QStringLiteral("upsert: updatedAt must be an integer"));

    // With the effect off, the request is fully validated but the store is left untouched.
    if (!applyEffect)
        return {200, "{\"ok\":true}"};
    Account &account = m_accounts[record.accountId];
    QJsonObject stored = account.notes.value(id);
    if (stored.value(QStringLiteral("deleted")).toBool())
        return {200, "{\"ok\":true}"}; // deletes win: the note stays deleted
    const qint64 updatedAt = p.value(QStringLiteral("updatedAt")).toInteger();
    // An older write is ignored, while an equal updatedAt replaces the note. For example, with 200
    // stored, 150 is ignored and 200 replaces it.
    if (!stored.isEmpty() && stored.value(QStringLiteral("updatedAt")).toInteger() > updatedAt)
        return {200, "{\"ok\":true}"}; // an older write does not replace a newer one
    // createdAt is kept from the first store; the first write uses its own updatedAt.
    QJsonObject next{{QStringLiteral("id"), id},
                     {QStringLiteral("title"), p.value(QStringLiteral("title"))},
                     {QStringLiteral("text"), p.value(QStringLiteral("text"))},
                     {QStringLiteral("pinned"), p.value(QStringLiteral("pinned"))},
                     {QStringLiteral("updatedAt"), updatedAt},
                     {QStringLiteral("createdAt"),
                      stored.contains(QStringLiteral("createdAt")) ? stored.value(QStringLiteral("createdAt"))
                                                                   : QJsonValue(updatedAt)}};
    if (p.value(QStringLiteral("color")).isString())
        next.insert(QStringLiteral("color"), p.value(QStringLiteral("color")));
    // The upsert body cannot carry attachment metadata, so the stored metadata is carried over.
    if (stored.contains(QStringLiteral("attachment")))
        next.insert(QStringLiteral("attachment"), stored.value(QStringLiteral("attachment")));
    account.notes.insert(id, next);
    return {200, "{\"ok\":true}"};
}

StandInNotesService::Answer StandInNotesService::handleDelete(const RecordedRequest &record, const QString &id,
                                                              bool applyEffect)
{
    Account &account = m_accounts[record.accountId];
    // An already-deleted note still exists as a tombstone, so deleting it again succeeds and keeps
    // its updatedAt.
    if (!account.notes.contains(id))
        return error(404, QStringLiteral("Plumet not found"));
    if (applyEffect)
        markDeleted(record.accountId, id);
    return {200, "{\"ok\":true}"};
}

StandInNotesService::Answer StandInNotesService::handleUpload(const RecordedRequest &record, bool applyEffect)
{
    // The boundary must be "Boundary-" followed by an upper-case UUID, which is captured to split
    // the body.
    static const QRegularExpression contentType(QStringLiteral(
        "^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto m = contentType.match(QString::fromUtf8(record.header("content-type")));
    if (!m.hasMatch())
        return refuse(
            QStringLiteral("upload: Content-Type must be multipart/form-data with a Boundary-<UUID> boundary"));
    QString why;
    // Each part's header lines go through readPartHeader; the first bad line fails the whole
    // upload with its reason.
    const auto parts = StandInHttp::parseMultipart<Part>(record.body, m.captured(1).toUtf8(), &why, readPartHeader);
    if (!parts)
        return refuse(QStringLiteral("upload: ") + why);
    // Exactly three parts, in this order.
    if (parts->size() != 3 || parts->at(0).name != u"deviceId" || parts->at(1).name != u"plumetId"
        || parts->at(2).name != u"file")
        return refuse(QStringLiteral("upload: expected the parts deviceId, plumetId and file, in that order"));
    if (parts->at(0).filename || parts->at(1).filename || !parts->at(0).contentType.isEmpty()
        || !parts->at(1).contentType.isEmpty())
        return refuse(QStringLiteral("upload: deviceId and plumetId must be plain text fields"));
    if (parts->at(0).content.isEmpty())
        return refuse(QStringLiteral("upload: deviceId must not be empty"));
    const QString id = QString::fromUtf8(parts->at(1).content);
    if (!isLowerUuid(id))
        return refuse(QStringLiteral("upload: plumetId must be a lower-case UUID"));
    const Part &file = parts->at(2);
    // The file part needs a non-empty file name and a Content-Type; its content may be empty.
    if (!file.filename || file.filename->isEmpty() || file.contentType.isEmpty())
        return refuse(QStringLiteral("upload: the file part needs a file name and a Content-Type"));

    const Account &account = m_accounts[record.accountId];
    // Uploading to a missing or deleted note is answered 404.
    if (!account.notes.contains(id) || account.notes.value(id).value(QStringLiteral("deleted")).toBool())
        return error(404, QStringLiteral("Plumet not found"));
    if (applyEffect)
        putAttachment(record.accountId, id, {*file.filename, QString::fromUtf8(file.contentType), file.content});
    return {200, "{\"ok\":true}"};
}

StandInNotesService::Answer StandInNotesService::handleDownload(const RecordedRequest &record, const QString &id)
{
    const auto a = attachment(record.accountId, id);
    if (!a)
        return error(404, QStringLiteral("Attachment not found"));
    // The stored bytes are returned raw, with the stored mime type as the Content-Type.
    return {200, a->bytes, a->mime.toUtf8()};
}

StandInNotesService::Answer StandInNotesService::handleDeleteAttachment(const RecordedRequest &record,
                                                                        const QString &id, bool applyEffect)
{
    // Removing an attachment drops both the bytes and the note's attachment metadata; the note
    // itself stays.
    if (!attachment(record.accountId, id))
        return error(404, QStringLiteral("Attachment not found"));
    if (applyEffect) {
        Account &account = m_accounts[record.accountId];
        account.attachments.remove(id);
        QJsonObject n = account.notes.value(id);
        n.remove(QStringLiteral("attachment"));
        account.notes.insert(id, n);
    }
    return {200, "{\"ok\":true}"};
}
