/*
 * Builds and sends diagnostics reports. Both paths read the session token from the keyring, build
 * a metadata document and a zipped report, and post them as one multipart body. The manual path
 * throws DiagnosticError and returns the server's short code. The automatic path passes a
 * preference gate, a per-reason throttle kept in Preferences, an in-flight set and a reachability
 * probe, and swallows every failure. The report JSON is written by hand with each log entry's size
 * counted first, so an oversized log can be halved without re-serialising.
 */
#include "telemetry/DiagnosticUploader.h"

#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "foundation/Constants.h"
#include "foundation/DiagnosticLogger.h"
#include "foundation/Multipart.h"
#include "foundation/Tasks.h"
#include "notes/PlumetStore.h"
#include "platform/Clock.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"
#include "telemetry/DiagnosticError.h"
#include "telemetry/MinimalZip.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QUuid>
#include <QVariantMap>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Preferences map from reason to the seconds since the epoch of its last successful automatic
// report.
const QString kThrottleKey = u"corvane.diagnostic_throttle"_s;
const QString kEnabledKey = u"plumetta.diagnosticsEnabled"_s;
const QString kClientKind = u"plumetta-mac"_s;

// Seconds with a millisecond fraction, the unit the throttle map stores.
double nowSeconds() { return double(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0; }

// A stored value of any other type counts as no record, so the report is allowed.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return true;
    default: return false;
    }
}

QJsonValue nullableText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// The text as a JSON string (UTF-8, with the quote, the backslash and control characters escaped),
// appended to `out` unless it is null; the number of bytes either way.
qsizetype appendJsonString(QByteArray *out, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    const char *data = utf8.constData();
    // Byte count: the UTF-8 length plus the two quotes, with each escape's extra bytes added
    // below.
    qsizetype size = utf8.size() + 2;
    if (out)
        *out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = quint8(data[i]);
        // Every byte of a multi-byte UTF-8 sequence is at least 0x80, so non-ASCII text is copied
        // unescaped.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        const char *escape = nullptr;
        switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        case '\b': escape = "\\b"; break;
        case '\f': escape = "\\f"; break;
        default: break;
        }
        size += escape ? 1 : 5;
        // With no output the same walk only counts, which keeps the counted size equal to what
        // would be written; buildReportJson relies on that.
        if (!out)
            continue;
        out->append(data + runStart, i - runStart);
        runStart = i + 1;
        if (escape) {
            out->append(escape, 2);
        } else {
            const char unicode[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out->append(unicode, 6);
        }
    }
    if (out) {
        out->append(data + runStart, utf8.size() - runStart);
        *out += '"';
    }
    return size;
}

// One log entry as a JSON object, appended to `out` unless it is null; its size either way.
qsizetype appendLogEntry(QByteArray *out, const LogEntry &entry)
{
    static constexpr char ts[] = "{\"ts\":";
    static constexpr char level[] = ",\"level\":";
    static constexpr char category[] = ",\"category\":";
    static constexpr char msg[] = ",\"msg\":";
    if (out)
        out->append(ts);
    // sizeof counts the terminating NUL, hence the minus one: "{\"ts\":" is six bytes.
    qsizetype size = qsizetype(sizeof ts - 1) + appendJsonString(out, LogEntry::formatTime(entry.ts));
    if (out)
        out->append(level);
    size += qsizetype(sizeof level - 1) + appendJsonString(out, entry.level);
    if (out)
        out->append(category);
    size += qsizetype(sizeof category - 1) + appendJsonString(out, entry.category);
    if (out)
        out->append(msg);
    size += qsizetype(sizeof msg - 1) + appendJsonString(out, entry.msg);
    if (out)
        *out += '}';
    return size + 1;
}

} // namespace

DiagnosticUploader &DiagnosticUploader::shared()
{
    // Created on the first call; held by pointer, it is not destroyed during static destruction.
    static auto *uploader = new DiagnosticUploader();
    return *uploader;
}

DiagnosticUploader::DiagnosticUploader(QObject *parent)
    : DiagnosticUploader(Timings{}, parent)
{
}

DiagnosticUploader::DiagnosticUploader(Timings timings, QObject *parent)
    : QObject(parent)
    , m_timings(timings)
{
}

void DiagnosticUploader::setPlumetStore(PlumetStore *store) { m_plumetStore = store; }

PlumetStore *DiagnosticUploader::plumetStore() const { return m_plumetStore; }

void DiagnosticUploader::startAutoUpload(const QString &reason)
{
    Tasks::start(this, uploadAuto(reason), u"automatic diagnostics report"_s);
}

bool DiagnosticUploader::isDiagnosticsEnabled() { return Preferences::shared().boolValue(kEnabledKey, true); }

std::optional<QUrl> DiagnosticUploader::uploadURL()
{
    return Network::endpoint(ServiceConfig::url(ServiceConfig::Service::Identity), u"/diagnostics"_s);
}

std::optional<QUrl> DiagnosticUploader::reachabilityURL()
{
    return Network::endpoint(ServiceConfig::url(ServiceConfig::Service::Identity), u"/health"_s);
}

// ---- the two uploads ---------------------------------------------------------------------------------

QCoro::Task<QString> DiagnosticUploader::uploadManualAsync()
{
    // Checked and set before the first co_await, so on the main thread a second call made while
    // the first is suspended sees the flag.
    if (m_manualInFlight)
        throw DiagnosticError::inFlight();
    m_manualInFlight = true;
    // Its destructor clears the flag on every exit: return, throw, or destruction of a suspended
    // coroutine.
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_manualInFlight};

    const std::optional<QString> token = co_await readCAS();
    if (!token)
        throw DiagnosticError::notSignedIn();
    const QByteArray metadata = buildMetadata(u"manual"_s, std::nullopt);
    const QByteArray blob = buildBlob();
    const std::optional<QString> code = co_await post(*token, metadata, blob);
    // A 2xx answer without a string short_code, or with an empty one, lands here; other failures
    // were thrown by post.
    if (!code || code->isEmpty())
        throw DiagnosticError::malformedResponse();
    co_return *code;
}

QCoro::Task<void> DiagnosticUploader::uploadAuto(QString terminateReason)
{
    // Each gate below ends quietly without recording, so a later trigger tries again.
    if (!isDiagnosticsEnabled())
        co_return;
    const std::optional<QString> token = co_await readCAS();
    if (!token)
        co_return;
    if (!shouldFireThrottle(terminateReason))
        co_return;
    // A report for this reason is still on its way: the throttle records only after it arrives,
    // so without this every failure of a burst would send its own report.
    if (m_autoInFlight.contains(terminateReason))
        co_return;
    // No co_await lies between the check and the insert, so two triggers on the main thread cannot
    // both get past.
    m_autoInFlight.insert(terminateReason);
    // Removes the reason on every exit, including a failed probe and the catch below.
    struct Release
    {
        QSet<QString> &set;
        QString reason;
        ~Release() { set.remove(reason); }
    } release{m_autoInFlight, terminateReason};

    if (!co_await reachabilityProbe())
        co_return;
    try {
        const QByteArray metadata = buildMetadata(u"auto"_s, terminateReason);
        const QByteArray blob = buildBlob();
        co_await post(*token, metadata, blob);
    } catch (...) {
        // Nothing is recorded, so the next trigger tries again.
        co_return;
    }
    // Reached once post returns normally, with or without a short code.
    recordThrottleFire(terminateReason);
}

// ---- session and throttle ------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> DiagnosticUploader::readCAS()
{
    // Runs on the keyring's thread. Only a token beginning with "cas_" counts; a missing session
    // or any other value reads as signed out.
    const SessionKeyring::Job<std::optional<QString>> read = [](KeychainStorage &storage) -> std::optional<QString> {
        const std::optional<StoredSession> session = storage.getJSON<StoredSession>(KeychainStorage::Keys::session);
        if (!session || session->cas().isEmpty() || !session->cas().startsWith(u"cas_"_s))
            return std::nullopt;
        return session->cas();
    };
    co_return co_await m_keyring.run(read);
}

bool DiagnosticUploader::shouldFireThrottle(const QString &reason) const
{
    // An absent key reads as an empty map, so the first report for any reason goes out.
    const QVariantMap map = Preferences::shared().value(kThrottleKey).toMap();
    const auto it = map.constFind(reason);
    if (it == map.constEnd() || !isNumber(*it))
        return true;
    // Example: recorded at 1000.0 s, refused at 4599.9 s, allowed from 4600 s. A clock moved back
    // gives a negative gap, refused until it catches up.
    return nowSeconds() - it->toDouble() >= kThrottleSeconds;
}

void DiagnosticUploader::recordThrottleFire(const QString &reason)
{
    // Rewrites the whole map, keeping other reasons' entries; none is removed here.
    QVariantMap map = Preferences::shared().value(kThrottleKey).toMap();
    map.insert(reason, nowSeconds());
    Preferences::shared().setValue(kThrottleKey, map);
}

// ---- the report ------------------------------------------------------------------------------------------

int DiagnosticUploader::plumetCount() const { return m_plumetStore ? int(m_plumetStore->plumets().size()) : 0; }

QString DiagnosticUploader::firstGraphemes(const QString &text, qsizetype count)
{
    // Each toNextBoundary step passes one user-perceived character and returns -1 once the text is
    // used up, so a text shorter than `count` comes back whole. Example: "e" plus a combining
    // accent is one grapheme of two code units. A count of zero gives an empty string.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype end = 0;
    while (taken < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
        ++taken;
    }
    return text.left(end);
}

QJsonObject DiagnosticUploader::capExtra(QJsonObject extra)
{
    // QJsonObject iterates in key order, so the alphabetically first member goes first; each round
    // re-serialises, and an emptied object ends the loop.
    while (!extra.isEmpty() && QJsonDocument(extra).toJson(QJsonDocument::Compact).size() > kExtraLimit)
        extra.erase(extra.begin());
    return extra;
}

QString DiagnosticUploader::capJSON(const QString &text, qsizetype maxBytes)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return text;
    const QByteArray cut = bytes.left(maxBytes);
    // The text was whole, so only its last character can be cut: that one becomes a single U+FFFD
    // (Qt's decoder would write one for every byte of it).
    qsizetype lead = cut.size() - 1;
    // Steps back over continuation bytes (10xxxxxx), at most three, to the lead byte of the last
    // character.
    while (lead > 0 && lead > cut.size() - 4 && (quint8(cut.at(lead)) & 0xC0) == 0x80)
        --lead;
    if (lead >= 0) {
        const quint8 first = quint8(cut.at(lead));
        // Example: a cut ending in E2 82, the first two bytes of a three-byte character, finds the
        // lead E2, wants 3, has 2, and drops both for one U+FFFD.
        const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (cut.size() - lead < length)
            return QString::fromUtf8(cut.left(lead)) + QChar(QChar::ReplacementCharacter);
    }
    // A complete last character, or an empty cut when maxBytes is zero, decodes as it stands.
    return QString::fromUtf8(cut);
}

QByteArray DiagnosticUploader::buildMetadata(const QString &kind, const std::optional<QString> &terminateReason) const
{
    QJsonObject extra;
    // The count appears only while a store is set and still alive; the QPointer reads null once
    // the store is destroyed.
    if (m_plumetStore)
        extra.insert(u"plumet_count"_s, int(m_plumetStore->plumets().size()));
    const QJsonObject metadata{
        {u"kind"_s, kind},
        {u"session_id"_s, QJsonValue(QJsonValue::Null)},
        {u"client_kind"_s, kClientKind},
        {u"client_version"_s, firstGraphemes(Constants::version(), 64)},
        {u"client_role"_s, QJsonValue(QJsonValue::Null)},
        {u"os_version"_s, firstGraphemes(QSysInfo::prettyProductName(), 128)},
        {u"terminate_reason"_s,
         nullableText(terminateReason ? std::optional<QString>(firstGraphemes(*terminateReason, 64)) : std::nullopt)},
        {u"codec"_s, QJsonValue(QJsonValue::Null)},
        {u"extra"_s, capExtra(extra)},
    };
    return QJsonDocument(metadata).toJson(QJsonDocument::Compact);
}

QByteArray DiagnosticUploader::buildReportJson() const
{
    // Written by hand rather than through QJsonDocument, which takes several times as long for a
    // full buffer: the entries' sizes are counted first, so dropping the older half is arithmetic,
    // and the kept entries are written once into a buffer of the final size.
    const QList<LogEntry> entries = DiagnosticLogger::shared().buffer();
    // First pass: each entry's exact serialised size, with nothing written.
    QList<qsizetype> sizes;
    sizes.reserve(entries.size());
    qsizetype logBytes = 0;
    for (const LogEntry &entry : entries) {
        const qsizetype size = appendLogEntry(nullptr, entry);
        sizes.append(size);
        logBytes += size;
    }

    QByteArray head = "{\"schema_version\":1,\"captured_at\":";
    appendJsonString(&head, LogEntry::formatTime(Clock::shared().now()));
    head += ",\"log_buffer\":[";
    const QJsonObject stats{
        {u"app"_s,
         QJsonObject{{u"version"_s, Constants::version()},
                     {u"platform"_s, kClientKind},
                     {u"session_id"_s, QJsonValue(QJsonValue::Null)}}},
        {u"extra"_s, QJsonObject{{u"plumet_count"_s, plumetCount()}}},
    };
    // The tail closes the log array, adds the stats and closes the outer object.
    const QByteArray tail = "],\"stats\":" + QJsonDocument(stats).toJson(QJsonDocument::Compact) + '}';

    // The entries from `first` on, with the commas between them.
    qsizetype first = 0;
    auto total = [&] {
        const qsizetype count = entries.size() - first;
        // One comma between each two kept entries. Example: head 60 bytes, three entries of 100,
        // tail 80: 60 + 300 + 2 + 80 = 442.
        return head.size() + logBytes + (count > 0 ? count - 1 : 0) + tail.size();
    };
    // Stops once the report fits or every entry is gone; head and tail alone are kept even if
    // still over the limit.
    while (total() > kReportLimit && first < entries.size()) {
        // The newer half stays (of 5 entries, 3).
        const qsizetype count = entries.size() - first;
        // A single entry is dropped whole, since half of one rounds to nothing.
        const qsizetype drop = count == 1 ? 1 : count / 2;
        for (qsizetype i = first; i < first + drop; ++i)
            logBytes -= sizes.at(i);
        first += drop;
    }

    QByteArray json;
    // The counted total is exact, so the buffer is allocated once.
    json.reserve(total());
    json += head;
    for (qsizetype i = first; i < entries.size(); ++i) {
        if (i > first)
            json += ',';
        appendLogEntry(&json, entries.at(i));
    }
    json += tail;
    return json;
}

QByteArray DiagnosticUploader::buildBlob() const
{
    return MinimalZip::archive(u"diagnostic.json"_s, buildReportJson());
}

// ---- the wire --------------------------------------------------------------------------------------------

std::optional<QString> DiagnosticUploader::parseError(const QByteArray &body) { return Network::serverMessage(body); }

QByteArray DiagnosticUploader::buildBody(const QByteArray &boundary, const QByteArray &filename,
                                         const QByteArray &metadata, const QByteArray &blob)
{
    QByteArray body;
    // An estimate: the extra 256 bytes allow for the part headers and closing line, and appends
    // grow the buffer if it falls short.
    body.reserve(metadata.size() + blob.size() + 2 * boundary.size() + filename.size() + 256);
    Multipart::appendTypedField(body, u"metadata"_s, "text/plain; charset=utf-8", metadata, boundary);
    Multipart::appendFilePartHeader(body, QString::fromUtf8(filename), u"application/zip"_s, boundary, u"blob"_s);
    // Appended on its own: a string-builder expression copies it byte by byte.
    body.append(blob);
    body += Multipart::fileTailAndClose(boundary);
    return body;
}

QCoro::Task<bool> DiagnosticUploader::reachabilityProbe()
{
    const std::optional<QUrl> url = reachabilityURL();
    if (!url)
        co_return false;
    const Network::Answer answer = co_await Network::finish(
        Network::shared().head(Network::request(*url, m_timings.probeMs)), Network::kSmallAnswerLimit);
    // Any HTTP answer from 200 to 499 counts as reachable, a client error included; a 5xx or a
    // non-HTTP result does not.
    co_return answer.isHttp() && answer.status >= 200 && answer.status <= 499;
}

QCoro::Task<std::optional<QString>> DiagnosticUploader::post(QString bearer, QByteArray metadataJSON, QByteArray blob)
{
    // The metadata is capped to kMetadataLimit UTF-8 bytes here, whichever caller built it.
    const QByteArray metadata = capJSON(QString::fromUtf8(metadataJSON), kMetadataLimit).toUtf8();
    // An oversized archive fails before any request is made.
    if (blob.size() > kArchiveLimit)
        throw DiagnosticError::server(u"Diagnostic blob exceeded "_s + QString::number(kArchiveLimit)
                                      + u" bytes after content trimming."_s);
    const std::optional<QUrl> url = uploadURL();
    if (!url)
        throw DiagnosticError::transport();

    // A fresh uppercase UUID per upload, so the boundary differs each time.
    const QByteArray boundary
        = "plumetta-diag-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QNetworkRequest request = Network::request(*url, m_timings.postMs);
    Network::setBearer(request, bearer);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.setRawHeader("Accept", "application/json");

    const QByteArray filename
        = kClientKind.toUtf8() + '-' + QByteArray::number(Clock::shared().now().toSecsSinceEpoch()) + ".zip";
    const QByteArray body = buildBody(boundary, filename, metadata, blob);

    // The deadline also covers sending the archive.
    const Network::Answer answer
        = co_await Network::finish(Network::shared().post(request, body), Network::kSmallAnswerLimit,
                                   std::chrono::milliseconds(m_timings.uploadMs));
    // A transfer failure keeps the network layer's text; a non-HTTP answer becomes the generic
    // transport error.
    switch (answer.kind) {
    case Network::Answer::Kind::transferFailed: throw DiagnosticError::transferFailed(answer.errorText);
    case Network::Answer::Kind::notHttp: throw DiagnosticError::transport();
    case Network::Answer::Kind::http: break;
    }
    // A 2xx body without a string short_code gives nullopt, which the manual path reports as
    // malformed and the automatic path ignores.
    if (answer.status >= 200 && answer.status <= 299) {
        const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
        const QJsonValue code = doc.isObject() ? doc.object().value(u"short_code"_s) : QJsonValue();
        if (code.isString())
            co_return code.toString();
        co_return std::nullopt;
    }
    // Other statuses use the server's own message when its body has one, else text such as
    // "Diagnostic upload returned HTTP 503.".
    throw DiagnosticError::server(
        parseError(answer.body)
            .value_or(u"Diagnostic upload returned HTTP "_s + QString::number(answer.status) + u"."_s));
}
