/*
 * Checks and records the telemetry endpoints: error-event batches, the health probe, diagnostics
 * uploads and app events. An error batch goes from handleErrorEvents() through checkErrorBatch()
 * and checkErrorEvent() down to checkKeys() and the small format predicates, and the first reason
 * found is refused. A diagnostics request goes through processDiagnostics() for the method and
 * token and then handleDiagnosticsUpload(), which takes the multipart body apart by its exact
 * bytes. Error batches and diagnostics reports are kept only when applyEffect is set. App events
 * take another path: handleAppEvent() records the request, adds any violation to the ledger and
 * writes to the socket itself, possibly with junk.
 */
#include "support/StandInIdentityService.h"

#include "platform/Clock.h"
#include "support/StandInHttp.h"
#include "support/StandInIdentityWire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cmath>

// The telemetry family: error events, diagnostics uploads and app events.

using namespace StandInIdentityWire;

// ---- error telemetry ------------------------------------------------------------------------------

namespace {

// The length is checked first, then the pattern, so upper-case digits or a wrong length both fail;
// "0123456789abcdef" passes for length 16.
bool isLowerHex(const QString &text, qsizetype length)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]+$"));
    return text.size() == length && hex.match(text).hasMatch();
}

bool isLowerUuid(const QString &text)
{
    // Only the hyphenated 8-4-4-4-12 form in lower case passes; braces or upper-case hex fail.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(text).hasMatch();
}

bool isWireTime(const QString &text)
{
    // The pattern fixes the shape; the parse below then rejects digits the pattern allows but no
    // time has, such as a month of 13 or an hour of 25.
    static const QRegularExpression time(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
    if (!time.match(text).hasMatch())
        return false;
    // The trailing Z is matched as a literal in the format, so the parse only checks that the
    // fields form a real date and time.
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")).isValid();
}

bool isWholeNumber(const QJsonValue &value)
{
    // JSON numbers arrive as doubles, so 3 and 3.0 pass while 3.5 fails; no range is checked here.
    return value.isDouble() && value.toDouble() == std::floor(value.toDouble());
}

enum class Type { string, number, boolean, array };

// "number" here means a whole number. No type accepts an object or null, so a null value always
// fails.
bool hasType(const QJsonValue &value, Type type)
{
    switch (type) {
    case Type::string: return value.isString();
    case Type::number: return isWholeNumber(value);
    case Type::boolean: return value.isBool();
    case Type::array: return value.isArray();
    }
    return false;
}

// Required keys must be there with their type; optional ones may be absent but never null; no other key.
std::optional<QString> checkKeys(const QJsonObject &object, const QList<QPair<QString, Type>> &required,
                                 const QList<QPair<QString, Type>> &optional, const QString &where)
{
    QStringList known;
    // Required keys are checked in list order and the first failure returns, so the reason names
    // the earliest bad key.
    for (const auto &[key, type] : required) {
        known.append(key);
        if (!object.contains(key))
            return where + QStringLiteral(": ") + key + QStringLiteral(" is required");
        if (!hasType(object.value(key), type))
            return where + QStringLiteral(": ") + key + QStringLiteral(" has the wrong type");
    }
    for (const auto &[key, type] : optional) {
        known.append(key);
        // A key that is present with a null value fails the type check and gets the "never null"
        // reason; a missing optional key passes.
        if (object.contains(key) && !hasType(object.value(key), type))
            return where + QStringLiteral(": ") + key + QStringLiteral(" must be absent or of its type, never null");
    }
    // Unknown keys are looked for only after every known key has passed, so a missing key is
    // reported before an extra one.
    for (const QString &key : object.keys()) {
        if (!known.contains(key))
            return where + QStringLiteral(": unexpected key ") + key;
    }
    return std::nullopt;
}

std::optional<QString> checkErrorEvent(const QJsonObject &event, const QString &where)
{
    if (auto why = checkKeys(event,
                             {{QStringLiteral("client_event_id"), Type::string},
                              {QStringLiteral("severity"), Type::string},
                              {QStringLiteral("category"), Type::string},
                              {QStringLiteral("fingerprint"), Type::string},
                              {QStringLiteral("message_template"), Type::string},
                              {QStringLiteral("count"), Type::number},
                              {QStringLiteral("first_seen"), Type::string},
                              {QStringLiteral("last_seen"), Type::string},
                              {QStringLiteral("signed_in"), Type::boolean},
                              {QStringLiteral("online"), Type::boolean}},
                             {{QStringLiteral("spec_id"), Type::string},
                              {QStringLiteral("exception_type"), Type::string},
                              {QStringLiteral("top_frames"), Type::array},
                              {QStringLiteral("frame_digest"), Type::string},
                              {QStringLiteral("breadcrumbs"), Type::array},
                              {QStringLiteral("session_uptime_seconds"), Type::number}},
                             where))
        return why;
    // These format checks run only after checkKeys() has passed, so each toString() here reads a
    // value of the right type.
    if (!isLowerUuid(event.value(QStringLiteral("client_event_id")).toString()))
        return where + QStringLiteral(": client_event_id is not a lower-case UUID");
    if (!isLowerHex(event.value(QStringLiteral("fingerprint")).toString(), 16))
        return where + QStringLiteral(": fingerprint is not 16 lower-case hex digits");
    if (event.contains(QStringLiteral("frame_digest"))
        && !isLowerHex(event.value(QStringLiteral("frame_digest")).toString(), 12))
        return where + QStringLiteral(": frame_digest is not 12 lower-case hex digits");
    // The limit counts QString UTF-16 units, so a character outside the basic plane counts as two.
    if (event.value(QStringLiteral("message_template")).toString().size() > 256)
        return where + QStringLiteral(": message_template is longer than 256 characters");
    // count is already known to be whole, so this refuses 0 and any negative value.
    if (event.value(QStringLiteral("count")).toDouble() < 1)
        return where + QStringLiteral(": count must be at least 1");
    // Each time is checked on its own; nothing checks that first_seen comes before last_seen.
    for (const QString &key : {QStringLiteral("first_seen"), QStringLiteral("last_seen")}) {
        if (!isWireTime(event.value(key).toString()))
            return where + QStringLiteral(": ") + key + QStringLiteral(" is not yyyy-MM-ddTHH:mm:ss.SSSZ");
    }
    if (event.contains(QStringLiteral("session_uptime_seconds"))) {
        const double uptime = event.value(QStringLiteral("session_uptime_seconds")).toDouble();
        // For example, 0 and 90 pass, while 45 and -30 fail.
        if (uptime < 0 || std::fmod(uptime, 30) != 0)
            return where + QStringLiteral(": session_uptime_seconds is not a multiple of 30");
    }
    if (event.contains(QStringLiteral("top_frames"))) {
        const QJsonArray frames = event.value(QStringLiteral("top_frames")).toArray();
        // At most 3 frames, each a string; the length of a frame is not limited.
        if (frames.size() > 3)
            return where + QStringLiteral(": more than 3 top_frames");
        for (const QJsonValue &frame : frames) {
            if (!frame.isString())
                return where + QStringLiteral(": a top frame is not a string");
        }
    }
    if (event.contains(QStringLiteral("breadcrumbs"))) {
        const QJsonArray crumbs = event.value(QStringLiteral("breadcrumbs")).toArray();
        // At most 10 breadcrumbs, each an object with exactly the four string keys; a reason reads
        // like "error events event 2 breadcrumb: msg is required".
        if (crumbs.size() > 10)
            return where + QStringLiteral(": more than 10 breadcrumbs");
        for (const QJsonValue &crumb : crumbs) {
            if (!crumb.isObject())
                return where + QStringLiteral(": a breadcrumb is not an object");
            if (auto why = checkKeys(crumb.toObject(),
                                     {{QStringLiteral("ts"), Type::string},
                                      {QStringLiteral("level"), Type::string},
                                      {QStringLiteral("category"), Type::string},
                                      {QStringLiteral("msg"), Type::string}},
                                     {}, where + QStringLiteral(" breadcrumb")))
                return why;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> StandInIdentityService::checkErrorBatch(const QByteArray &body) const
{
    // The size is checked on the raw bytes before any parsing; exactly 262144 bytes is still
    // accepted.
    if (body.size() > 262144)
        return QStringLiteral("error events: body larger than 262144 bytes");
    const auto batch = compactObject(body);
    if (!batch)
        return QStringLiteral("error events: body is not a JSON object");
    const QString where = QStringLiteral("error events");
    if (auto why = checkKeys(*batch,
                             {{QStringLiteral("schema_version"), Type::number},
                              {QStringLiteral("batch_id"), Type::string},
                              {QStringLiteral("daily_token"), Type::string},
                              {QStringLiteral("app_slug"), Type::string},
                              {QStringLiteral("platform"), Type::string},
                              {QStringLiteral("app_version"), Type::string},
                              {QStringLiteral("os_version"), Type::string},
                              {QStringLiteral("events"), Type::array}},
                             {}, where))
        return why;
    // schema_version has already passed as a whole number, so only the value 1 passes here.
    if (batch->value(QStringLiteral("schema_version")).toDouble() != 1)
        return where + QStringLiteral(": schema_version must be 1");
    if (!isLowerUuid(batch->value(QStringLiteral("batch_id")).toString()))
        return where + QStringLiteral(": batch_id is not a lower-case UUID");
    if (!isLowerHex(batch->value(QStringLiteral("daily_token")).toString(), 16))
        return where + QStringLiteral(": daily_token is not 16 lower-case hex digits");
    // The slug must equal the one set with setAppSlug().
    if (batch->value(QStringLiteral("app_slug")).toString() != m_appSlug)
        return where + QStringLiteral(": app_slug must be ") + m_appSlug;
    const QJsonArray events = batch->value(QStringLiteral("events")).toArray();
    // An empty array and one of 51 events are both refused, and the reason gives the count.
    if (events.isEmpty() || events.size() > 50)
        return where + QStringLiteral(": 1 to 50 events expected, not ") + QString::number(events.size());
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (!events.at(i).isObject())
            return where + QStringLiteral(": event ") + QString::number(i) + QStringLiteral(" is not an object");
        // Events are numbered from 0 in the reason, for example "error events event 3: count must
        // be at least 1".
        if (auto why = checkErrorEvent(events.at(i).toObject(), where + QStringLiteral(" event ") + QString::number(i)))
            return why;
    }
    return std::nullopt;
}

StandInIdentityService::Answer StandInIdentityService::handleErrorEvents(const RecordedRequest &record,
                                                                         bool applyEffect)
{
    // The order is method, then the exact Content-Type (a "; charset=utf-8" suffix fails), then no
    // Authorization, then no query, and the body last.
    if (record.method != "POST")
        return refuse(QStringLiteral("error events: method must be POST, not ") + QString::fromUtf8(record.method));
    if (record.header("content-type") != "application/json")
        return refuse(QStringLiteral("error events: Content-Type must be application/json"));
    if (record.hasHeader("authorization"))
        return refuse(QStringLiteral("error events: no Authorization expected"));
    if (!record.query.isEmpty())
        return refuse(QStringLiteral("error events: no query expected"));
    if (auto why = checkErrorBatch(record.body))
        return refuse(*why);
    // The body is parsed again only to store it; checkErrorBatch() has already accepted it.
    if (applyEffect)
        m_errorBatches.append(QJsonDocument::fromJson(record.body).object());
    return {200, QByteArrayLiteral("{\"ok\":true}"), {}};
}

// ---- diagnostics ------------------------------------------------------------------------------------

StandInIdentityService::Answer StandInIdentityService::processDiagnostics(RecordedRequest &record, bool applyEffect)
{
    // The query rule covers both the health probe and the upload, and it is checked before the
    // method.
    if (!record.query.isEmpty())
        return refuse(endpointName(record.endpoint) + QStringLiteral(": no query expected"));
    // The health probe needs no token or headers and answers 200 with an empty body.
    if (record.endpoint == Endpoint::Health) {
        if (record.method != "HEAD")
            return refuse(QStringLiteral("health: method must be HEAD, not ") + QString::fromUtf8(record.method));
        return {200, {}, {}};
    }
    if (record.method != "POST")
        return refuse(QStringLiteral("diagnostics: method must be POST, not ") + QString::fromUtf8(record.method));
    // Unlike the other bearer endpoints, a DPoP header here is a rule broken, not a proof to
    // verify.
    if (record.hasHeader("dpop"))
        return refuse(QStringLiteral("diagnostics: no DPoP expected"));
    // A missing token is refused as a broken rule, while a token that isLive() rejects gets the
    // 401 error answer instead.
    if (record.bearer.isEmpty())
        return refuse(QStringLiteral("diagnostics: a bearer token is required"));
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    return handleDiagnosticsUpload(record, applyEffect);
}

StandInIdentityService::Answer StandInIdentityService::handleDiagnosticsUpload(const RecordedRequest &record,
                                                                               bool applyEffect)
{
    // Accept must match exactly; no parameters or alternatives are allowed.
    if (record.header("accept") != "application/json")
        return refuse(QStringLiteral("diagnostics: Accept must be application/json"));
    const QByteArray contentType = record.header("content-type");
    static const QByteArray typePrefix = "multipart/form-data; boundary=";
    // The boundary is read only after this exact prefix; any other Content-Type gives an empty
    // boundary, which fails the check below.
    const QByteArray boundary = contentType.startsWith(typePrefix) ? contentType.mid(typePrefix.size()) : QByteArray();
    static const QByteArray boundaryPrefix = "plumetta-diag-";
    const QByteArray uuid = boundary.mid(boundaryPrefix.size());
    // The UUID must have 36 characters, be upper case, and come back unchanged from QUuid in
    // hyphenated form, so only a well-formed upper-case UUID passes. Error events want lower case
    // instead.
    if (!boundary.startsWith(boundaryPrefix) || uuid.size() != 36 || uuid != uuid.toUpper()
        || QUuid::fromString(QLatin1StringView(uuid)).toString(QUuid::WithoutBraces).toUpper().toLatin1() != uuid)
        return refuse(
            QStringLiteral("diagnostics: Content-Type must be multipart/form-data; boundary=plumetta-diag-<UUID>, not ")
            + QString::fromUtf8(contentType));

    // The two parts, byte for byte as the client frames them.
    const QByteArray &body = record.body;
    // The part headers are compared byte for byte, so their order, their case and the CRLF line
    // ends must match the client's framing exactly.
    const QByteArray metadataHead = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    const QByteArray separator = "\r\n--" + boundary + "\r\n";
    const QByteArray closing = "\r\n--" + boundary + "--\r\n";
    if (!body.startsWith(metadataHead))
        return refuse(QStringLiteral("diagnostics: the body must open with the metadata part"));
    // The first separator after the metadata head ends the metadata, so the metadata text runs up
    // to that point.
    const qsizetype metadataEnd = body.indexOf(separator, metadataHead.size());
    if (metadataEnd < 0)
        return refuse(QStringLiteral("diagnostics: no second part"));
    const QByteArray metadataText = body.mid(metadataHead.size(), metadataEnd - metadataHead.size());
    const qsizetype blobAt = metadataEnd + separator.size();
    static const QByteArray blobDisposition = "Content-Disposition: form-data; name=\"blob\"; filename=\"";
    // The blob part must follow right after the separator, and its disposition must carry a
    // filename.
    if (body.mid(blobAt, blobDisposition.size()) != blobDisposition)
        return refuse(QStringLiteral("diagnostics: the second part must be \"blob\" with a file name"));
    const qsizetype nameAt = blobAt + blobDisposition.size();
    static const QByteArray blobHeadEnd = "\"\r\nContent-Type: application/zip\r\n\r\n";
    // The file name runs up to the first quote that is followed by the application/zip
    // Content-Type line and the blank line.
    const qsizetype nameEnd = body.indexOf(blobHeadEnd, nameAt);
    if (nameEnd < 0)
        return refuse(QStringLiteral("diagnostics: the blob part must be application/zip"));
    const QString filename = QString::fromUtf8(body.mid(nameAt, nameEnd - nameAt));
    static const QRegularExpression namePattern(QStringLiteral("^plumetta-mac-[0-9]+\\.zip$"));
    // For example, "plumetta-mac-42.zip" passes, while "plumetta-mac-.zip" and
    // "plumetta-mac-42.ZIP" fail.
    if (!namePattern.match(filename).hasMatch())
        return refuse(QStringLiteral("diagnostics: file name ") + filename
                      + QStringLiteral(" is not plumetta-mac-<seconds>.zip"));
    const qsizetype archiveAt = nameEnd + blobHeadEnd.size();
    // The second condition makes sure the closing delimiter starts no earlier than the archive,
    // which keeps the length given to mid() below from being negative.
    if (!body.endsWith(closing) || body.size() - closing.size() < archiveAt)
        return refuse(QStringLiteral("diagnostics: the body must end with the closing delimiter"));
    const QByteArray archive = body.mid(archiveAt, body.size() - closing.size() - archiveAt);
    // Only the ZIP local-file-header signature at the start is checked; the archive is never
    // opened.
    if (!archive.startsWith("PK\x03\x04"))
        return refuse(QStringLiteral("diagnostics: the blob is not a ZIP archive"));

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(metadataText, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return refuse(QStringLiteral("diagnostics: metadata is not a JSON object"));
    const QJsonObject metadata = doc.object();
    const QStringList keys{
        QStringLiteral("client_kind"), QStringLiteral("client_role"), QStringLiteral("client_version"),
        QStringLiteral("codec"),       QStringLiteral("extra"),       QStringLiteral("kind"),
        QStringLiteral("os_version"),  QStringLiteral("session_id"),  QStringLiteral("terminate_reason")};
    // sortedKeys() is compared with the alphabetical list, so exactly these nine keys must appear.
    // Apart from kind, client_kind and extra, their values are not checked.
    if (sortedKeys(metadata) != keys)
        return refuse(QStringLiteral("diagnostics: metadata keys must be ") + keys.join(QStringLiteral(", ")));
    const QString kind = metadata.value(QStringLiteral("kind")).toString();
    if (kind != QStringLiteral("manual") && kind != QStringLiteral("auto"))
        return refuse(QStringLiteral("diagnostics: kind must be manual or auto"));
    if (metadata.value(QStringLiteral("client_kind")).toString() != QStringLiteral("plumetta-mac"))
        return refuse(QStringLiteral("diagnostics: client_kind must be plumetta-mac"));
    if (!metadata.value(QStringLiteral("extra")).isObject())
        return refuse(QStringLiteral("diagnostics: extra must be an object"));

    // A dry run answers 200 with an empty body: no report is kept and no short code is given.
    if (!applyEffect)
        return {200, {}, {}};
    m_diagnosticReports.append({record.bearer, boundary, filename, metadataText, metadata, archive});
    // The default code counts the accepted reports, including this one, so the first is DX-1 and
    // the third DX-3. A code set with setDiagnosticsShortCode() is used for every report until it
    // is reset to nothing.
    const QString code
        = m_diagnosticsShortCode.value_or(QStringLiteral("DX-") + QString::number(m_diagnosticReports.size()));
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("short_code"), code}}).toJson(QJsonDocument::Compact), {}};
}

// --- App events ---------------------------------------------------------------------------------

bool StandInIdentityService::handleAppEvent(RecordedRequest record, QTcpSocket *socket)
{
    // App events skip process(), so the bearer token is filled in here.
    record.bearer = record.bearerToken();
    QString violation;
    // The rules are tried in order and only the first one broken becomes the violation.
    if (record.method != "POST")
        violation = QStringLiteral("app event: method ") + QString::fromUtf8(record.method);
    else if (record.header("content-type") != "application/json" || record.header("accept") != "application/json")
        violation = QStringLiteral("app event: not JSON headers");
    else if (!QJsonDocument::fromJson(record.body).isObject())
        violation = QStringLiteral("app event: body is not a JSON object");
    else if (record.hasHeader("authorization") != record.hasHeader("x-corvane-app-session")
             || (record.hasHeader("authorization") && record.bearer.toUtf8() != record.header("x-corvane-app-session")))
        violation = QStringLiteral("app event: token headers disagree");
    // A valid event gets whatever setAppEventAnswer() last set; a violation replaces it with a 400
    // that carries the reason.
    Answer answer{m_appEventStatus, m_appEventBody, {}};
    if (!violation.isEmpty()) {
        m_ledger.addViolation(violation);
        answer = error(400, violation);
    }
    // The request is kept in m_appEvents whether or not it broke a rule, with the status chosen
    // above.
    record.status = answer.status;
    m_appEvents.append(record);
    // Junk goes only to valid events. The counter is reset first, and m_junkTaken is shared with
    // sendJunk() so it can keep counting after this method returns.
    if (violation.isEmpty() && m_appEventJunk > 0) {
        *m_junkTaken = 0;
        StandInHttp::sendJunk(socket, m_appEventJunk, m_junkTaken);
    } else {
        send(socket, answer);
    }
    // The signal comes after the request is stored and the answer (or the junk) has started, so a
    // listener already finds it in appEvents().
    Q_EMIT appEventReceived();
    // Always true, whatever was found wrong with the request.
    return true;
}
