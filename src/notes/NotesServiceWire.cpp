#include "notes/NotesServiceWire.h"

#include "foundation/Multipart.h"
#include "notes/PlumetStore.h"
#include "platform/Network.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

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

Plumet WirePlumet::toPlumet() const
{
    Plumet p;
    p.id = id;
    p.title = title.value_or(QString());
    p.text = text.value_or(QString());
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

PlumetListWireResponse PlumetListWireResponse::decode(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        fail(QStringLiteral("body"), QStringLiteral("not JSON (") + parseError.errorString() + u')');
    if (!doc.isObject())
        fail(QStringLiteral("body"), QStringLiteral("not an object"));
    const QJsonObject top = doc.object();
    if (!present(top, QStringLiteral("plumets")))
        fail(QStringLiteral("plumets"), QStringLiteral("missing"));
    if (!top.value(QStringLiteral("plumets")).isArray())
        fail(QStringLiteral("plumets"), QStringLiteral("not an array"));

    PlumetListWireResponse response;
    const QJsonArray list = top.value(QStringLiteral("plumets")).toArray();
    response.plumets.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = QStringLiteral("plumets[%1]").arg(i);
        if (!list.at(i).isObject())
            fail(path, QStringLiteral("not an object"));
        const QJsonObject o = list.at(i).toObject();
        WirePlumet w;
        const QString idText = requiredString(o, QStringLiteral("id"), path);
        const auto id = Plumet::parseId(idText);
        if (!id)
            fail(path + QStringLiteral(".id"), QStringLiteral("not a UUID"));
        w.id = *id;
        w.title = optionalString(o, QStringLiteral("title"), path);
        w.text = optionalString(o, QStringLiteral("text"), path);
        w.updatedAt
            = checkedTime(requiredInt64(o, QStringLiteral("updatedAt"), path), path + QStringLiteral(".updatedAt"));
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
        response.plumets.append(w);
    }
    return response;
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
