/*
 * Turns the clipboard service's list answer into ClipboardItem values, all or nothing. decodeList
 * parses the body and takes the "items" array, then hands each element to decodeItem. decodeItem
 * checks the required fields with requiredString and wholeNumber and the nullable text fields with
 * optionalString before filling an item. The first element that fails any check makes the whole
 * list fail.
 */
#include "autoplumet/ClipboardItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

using namespace Qt::StringLiterals;

// Only a JSON string counts; a missing key, null, a number or a Boolean all give nothing.
std::optional<QString> requiredString(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// Absent for a missing key or null; false for any other type.
bool optionalString(const QJsonObject &o, const QString &key, std::optional<QString> &out)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

// JSON numbers arrive as doubles, so a value passes only when finite, without a fraction and
// inside qint64: 4096 passes, while 1.5, NaN and 1e19 give nothing. After these checks toInteger
// returns the number itself.
std::optional<qint64> wholeNumber(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // 2^63 itself does not fit.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return v.toInteger();
}

std::optional<ClipboardItem> decodeItem(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    ClipboardItem item;
    const auto id = requiredString(o, u"id"_s);
    const auto contentType = requiredString(o, u"contentType"_s);
    const auto preview = requiredString(o, u"preview"_s);
    const QJsonValue hasBlob = o.value(u"hasBlob"_s);
    const auto byteSize = wholeNumber(o.value(u"byteSize"_s));
    const auto createdAt = wholeNumber(o.value(u"createdAt"_s));
    // hasBlob must be a real JSON Boolean: 1 or "true" make the entry fail.
    if (!id || !contentType || !preview || !hasBlob.isBool() || !byteSize || !createdAt)
        return std::nullopt;
    if (!optionalString(o, u"textContent"_s, item.textContent) || !optionalString(o, u"mimeType"_s, item.mimeType)
        || !optionalString(o, u"filename"_s, item.filename) || !optionalString(o, u"deviceLabel"_s, item.deviceLabel))
        return std::nullopt;
    item.id = *id;
    item.contentType = *contentType;
    item.preview = *preview;
    item.hasBlob = hasBlob.toBool();
    item.byteSize = *byteSize;
    // createdAt counts milliseconds and is read as UTC, so the same number gives the same
    // QDateTime whatever the local time zone.
    item.createdAt = QDateTime::fromMSecsSinceEpoch(*createdAt, Qt::UTC);
    return item;
}

} // namespace

std::optional<QList<ClipboardItem>> ClipboardItem::decodeList(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue items = doc.object().value(u"items"_s);
    if (!items.isArray())
        return std::nullopt;
    QList<ClipboardItem> out;
    const QJsonArray array = items.toArray();
    out.reserve(array.size());
    for (const QJsonValue &v : array) {
        auto item = decodeItem(v);
        // One bad entry discards the entries already decoded, so no partial list is ever returned.
        if (!item)
            return std::nullopt;
        out.append(std::move(*item));
    }
    return out;
}
