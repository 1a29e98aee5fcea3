#include "notes/NotesServiceWire.h"

#include "foundation/Multipart.h"
#include "notes/PlumetStore.h"
#include "platform/Network.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

[[noreturn]] void fail(const QString &path, const QString &what)
{
    throw NotesServiceDecodeError(path + QStringLiteral(": ") + what);
}

bool present(const QJsonObject &o, const QString &key)
{
    const auto it = o.constFind(key);
    return it != o.constEnd() && !it->isNull();
}

QString requiredString(const QJsonObject &o, const QString &key, const QString &path)
{
    const auto it = o.constFind(key);
    if (it == o.constEnd() || it->isNull())
        fail(path + u'.' + key, QStringLiteral("missing"));
    if (!it->isString())
        fail(path + u'.' + key, QStringLiteral("not a string"));
    return it->toString();
}

std::optional<QString> optionalString(const QJsonObject &o, const QString &key, const QString &path)
{
    if (!present(o, key))
        return std::nullopt;
    const QJsonValue v = o.value(key);
    if (!v.isString())
        fail(path + u'.' + key, QStringLiteral("not a string"));
    return v.toString();
}

qint64 toInt64(const QJsonValue &v, const QString &path)
{
    if (!v.isDouble())
        fail(path, QStringLiteral("not a number"));
    const double d = v.toDouble();
    // Whole numbers only, within the range a double holds exactly.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740992.0)
        fail(path, QStringLiteral("not a 64-bit integer"));
    return qint64(d);
}

qint64 requiredInt64(const QJsonObject &o, const QString &key, const QString &path)
{
    if (!present(o, key))
        fail(path + u'.' + key, QStringLiteral("missing"));
    return toInt64(o.value(key), path + u'.' + key);
}

std::optional<qint64> optionalInt64(const QJsonObject &o, const QString &key, const QString &path)
{
    if (!present(o, key))
        return std::nullopt;
    return toInt64(o.value(key), path + u'.' + key);
}

// Milliseconds of 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z: the notes file holds only
// dates with four-digit years, so a time outside them (microseconds sent as milliseconds) is not a
// date the store could write and read back.
constexpr qint64 kEarliestMs = -62135596800000LL;
constexpr qint64 kLatestMs = 253402300799999LL;

qint64 checkedTime(qint64 ms, const QString &path)
{
    if (ms < kEarliestMs || ms > kLatestMs)
        fail(path, QStringLiteral("not a time between the years 1 and 9999"));
    return ms;
}

std::optional<bool> optionalBool(const QJsonObject &o, const QString &key, const QString &path)
{
    if (!present(o, key))
        return std::nullopt;
    const QJsonValue v = o.value(key);
    if (!v.isBool())
        fail(path + u'.' + key, QStringLiteral("not a boolean"));
    return v.toBool();
}

QDateTime fromMillis(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// What stands for a byte that is not valid UTF-8 inside a text, so that the rest of the answer can
// be read: a noncharacter, which no note's text holds.
constexpr char16_t kUnreadable = 0xFDD0;

// The length of the valid UTF-8 sequence at `i`, or 0.
qsizetype validSequence(const QByteArray &bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return k < bytes.size() ? quint8(bytes.at(k)) : quint8(0); };
    const quint8 b = at(i);
    const auto tail = [&](qsizetype k) { return (at(k) & 0xC0) == 0x80; };
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return tail(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const quint8 c = at(i + 1);
        const bool ok = tail(i + 1) && tail(i + 2) && !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c >= 0xA0);
        return ok ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const quint8 c = at(i + 1);
        const bool ok
            = tail(i + 1) && tail(i + 2) && tail(i + 3) && !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c >= 0x90);
        return ok ? 4 : 0;
    }
    return 0;
}

// The answer with every byte that is not valid UTF-8 written as the escape of kUnreadable.
QByteArray markUnreadable(const QByteArray &body)
{
    QByteArray out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size();) {
        const qsizetype length = validSequence(body, i);
        if (length == 0) {
            out.append("\\uFDD0");
            ++i;
        } else {
            out.append(body.constData() + i, length);
            i += length;
        }
    }
    return out;
}

// The first key of the entry (or of its attachment) whose text held a byte that was not UTF-8.
std::optional<QString> unreadableKey(const QJsonObject &o, const QString &path)
{
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (it->isString() && it->toString().contains(QChar(kUnreadable)))
            return path + u'.' + it.key();
        if (it->isObject()) {
            if (auto inner = unreadableKey(it->toObject(), path + u'.' + it.key()))
                return inner;
        }
    }
    return std::nullopt;
}

} // namespace

NotesServiceDecodeError::NotesServiceDecodeError(const QString &detail)
    : m_detail(detail)
{
    setWhat(description());
}

QString NotesServiceDecodeError::description() const
{
    return QStringLiteral("The notes list could not be read: ") + m_detail + u'.';
}

Plumet WirePlumet::toPlumet() const & { return WirePlumet(*this).toPlumet(); }

Plumet WirePlumet::toPlumet() &&
{
    Plumet p;
    p.id = id;
    p.title = std::move(title).value_or(QString());
    p.text = std::move(text).value_or(QString());
    if (attachment) {
        Plumet::Attachment a;
        a.filename = attachment->filename;
        a.mimeType = attachment->mime.value_or(QStringLiteral("application/octet-stream"));
        a.sizeBytes = attachment->size.value_or(0);
        a.remoteKey = QStringLiteral("synced");
        p.attachment = a;
    }
    p.createdAt = fromMillis(createdAt.value_or(updatedAt));
    p.updatedAt = fromMillis(updatedAt);
    p.color = color;
    p.pinned = pinned.value_or(false);
    p.syncState = Plumet::SyncState::synced;
    return p;
}

PlumetListWireResponse PlumetListWireResponse::decode(QByteArray body)
{
    QJsonParseError parseError;
    QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A text that is not UTF-8 makes the parser refuse the whole answer: read again with each such
    // byte marked, and leave out the entries that hold one.
    const bool marked = parseError.error == QJsonParseError::IllegalUTF8String;
    if (marked) {
        body = markUnreadable(std::exchange(body, QByteArray()));
        doc = QJsonDocument::fromJson(body, &parseError);
    }
    // The document holds what the answer says: its bytes go before the notes are made of it.
    body = QByteArray();
    if (parseError.error != QJsonParseError::NoError)
        fail(QStringLiteral("body"), QStringLiteral("not JSON (") + parseError.errorString() + u')');
    if (!doc.isObject())
        fail(QStringLiteral("body"), QStringLiteral("not an object"));
    QJsonValue plumets = doc.object().value(QStringLiteral("plumets"));
    if (plumets.isUndefined() || plumets.isNull())
        fail(QStringLiteral("plumets"), QStringLiteral("missing"));
    if (!plumets.isArray())
        fail(QStringLiteral("plumets"), QStringLiteral("not an array"));
    // The array alone holds the entries now, so each one taken from it is freed once read: the
    // document shrinks as the notes grow.
    QJsonArray list = plumets.toArray();
    plumets = QJsonValue();
    doc = QJsonDocument();

    PlumetListWireResponse response;
    response.plumets.reserve(list.size());
    // From the end, where taking an entry moves no other.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        const QString path = QStringLiteral("plumets[%1]").arg(i);
        try {
            response.plumets.append(decodeEntry(list.takeAt(i), path, marked));
        } catch (const NotesServiceDecodeError &e) {
            response.skipped.append(e.detail());
        }
    }
    std::reverse(response.plumets.begin(), response.plumets.end());
    std::reverse(response.skipped.begin(), response.skipped.end());
    return response;
}

WirePlumet PlumetListWireResponse::decodeEntry(const QJsonValue &entry, const QString &path, bool marked)
{
    if (!entry.isObject())
        fail(path, QStringLiteral("not an object"));
    const QJsonObject o = entry.toObject();
    if (marked) {
        if (const auto key = unreadableKey(o, path))
            fail(*key, QStringLiteral("not valid UTF-8"));
    }
    WirePlumet w;
    const QString idText = requiredString(o, QStringLiteral("id"), path);
    const auto id = Plumet::parseId(idText);
    if (!id)
        fail(path + QStringLiteral(".id"), QStringLiteral("not a UUID"));
    w.id = *id;
    w.title = optionalString(o, QStringLiteral("title"), path);
    w.text = optionalString(o, QStringLiteral("text"), path);
    w.updatedAt = checkedTime(requiredInt64(o, QStringLiteral("updatedAt"), path), path + QStringLiteral(".updatedAt"));
    w.createdAt = optionalInt64(o, QStringLiteral("createdAt"), path);
    if (w.createdAt)
        checkedTime(*w.createdAt, path + QStringLiteral(".createdAt"));
    if (present(o, QStringLiteral("attachment"))) {
        const QString apath = path + QStringLiteral(".attachment");
        if (!o.value(QStringLiteral("attachment")).isObject())
            fail(apath, QStringLiteral("not an object"));
        const QJsonObject a = o.value(QStringLiteral("attachment")).toObject();
        WireAttachment wa;
        wa.filename = requiredString(a, QStringLiteral("filename"), apath);
        wa.mime = optionalString(a, QStringLiteral("mime"), apath);
        wa.size = optionalInt64(a, QStringLiteral("size"), apath);
        // No file can be larger than the store accepts; a negative or larger size would throw
        // the storage total off.
        if (wa.size && (*wa.size < 0 || *wa.size > PlumetStore::fileSizeLimit))
            fail(apath + QStringLiteral(".size"), QStringLiteral("not a file size"));
        w.attachment = wa;
    }
    w.color = optionalString(o, QStringLiteral("color"), path);
    w.pinned = optionalBool(o, QStringLiteral("pinned"), path);
    w.deleted = optionalBool(o, QStringLiteral("deleted"), path);
    return w;
}

namespace NotesServiceWire {

QString idForWire(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toLower(); }

QByteArray upsertBody(const Plumet &plumet, const QString &deviceId)
{
    const QJsonObject note{
        {QStringLiteral("id"), idForWire(plumet.id)},
        {QStringLiteral("title"), plumet.title},
        {QStringLiteral("text"), plumet.text},
        {QStringLiteral("color"), plumet.color ? QJsonValue(*plumet.color) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("pinned"), plumet.pinned},
        // Whole milliseconds; QDateTime holds no finer fraction to drop.
        {QStringLiteral("updatedAt"), plumet.updatedAt.toMSecsSinceEpoch()},
    };
    const QJsonObject top{{QStringLiteral("deviceId"), deviceId}, {QStringLiteral("plumet"), note}};
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

QByteArray multipartHead(const QString &deviceId, const QUuid &plumetId, const QString &filename,
                         const QString &mimeType, const QByteArray &boundary)
{
    QByteArray head;
    Multipart::appendMultipartField(head, QStringLiteral("deviceId"), deviceId, boundary);
    Multipart::appendMultipartField(head, QStringLiteral("plumetId"), idForWire(plumetId), boundary);
    Multipart::appendFilePartHeader(head, filename, mimeType, boundary);
    return head;
}

QByteArray multipartTail(const QByteArray &boundary) { return Multipart::fileTailAndClose(boundary); }

std::optional<QString> parseErrorMessage(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue error = doc.object().value(QStringLiteral("error"));
    if (!error.isString())
        return std::nullopt;
    return Network::serviceText(error.toString());
}

} // namespace NotesServiceWire
