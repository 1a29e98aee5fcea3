/*
 * Turns a note and its attachment into the JSON object kept in the notes file and back again. The
 * caller supplies the date encoder and decoder; encodeIso8601 and decodeIso8601 are the UTC
 * ISO-8601 pair, written and parsed here by hand. fromJson reads every key that toJson writes and
 * throws PlumetDecodeError through fail() at the first malformed one. Keys written only when set
 * (color, localPath, remoteKey) are read back as absent or null. Id parsing and ordering and the
 * qHash overloads for Plumet and Attachment sit alongside.
 */
#include "notes/Plumet.h"

#include "platform/EnumText.h"

#include <QJsonArray>

#include <cmath>

namespace {

// These names are what the notes file stores under "syncState", and syncStateFromName knows no
// others. Renaming one makes any file written with the old name fail in fromJson.
constexpr auto kSyncStateNames = enumTextTable<Plumet::SyncState>({{Plumet::SyncState::localOnly, u"localOnly"},
                                                                   {Plumet::SyncState::uploading, u"uploading"},
                                                                   {Plumet::SyncState::synced, u"synced"},
                                                                   {Plumet::SyncState::failed, u"failed"}});

// toJson and fromJson both use these keys, so the two sides always spell them the same way.
const QString kId = QStringLiteral("id");
const QString kTitle = QStringLiteral("title");
const QString kText = QStringLiteral("text");
const QString kAttachment = QStringLiteral("attachment");
const QString kColor = QStringLiteral("color");
const QString kPinned = QStringLiteral("pinned");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kUpdatedAt = QStringLiteral("updatedAt");
const QString kSyncState = QStringLiteral("syncState");
const QString kFilename = QStringLiteral("filename");
const QString kMimeType = QStringLiteral("mimeType");
const QString kSizeBytes = QStringLiteral("sizeBytes");
const QString kLocalPath = QStringLiteral("localPath");
const QString kRemoteKey = QStringLiteral("remoteKey");

// The message goes into the exception as UTF-8 through toStdString.
[[noreturn]] void fail(const QString &message) { throw PlumetDecodeError(message.toStdString()); }

// A key that is present with a null value still counts as present here. It returns the null, and
// the caller's type check then rejects it.
QJsonValue required(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        fail(QStringLiteral("missing key \"%1\"").arg(key));
    return it.value();
}

QString requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isString())
        fail(QStringLiteral("\"%1\" is not a string").arg(key));
    return value.toString();
}

// Absent and null both give none.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it.value().isNull())
        return std::nullopt;
    if (!it.value().isString())
        fail(QStringLiteral("\"%1\" is not a string").arg(key));
    return it.value().toString();
}

// When the parsed value is held as an integer, toVariant gives LongLong and it comes back exactly,
// without rounding through double. Otherwise the double must be finite, whole and at least -2^63
// and below 2^63: 5.0 gives 5, 5.5 fails.
qint64 requiredInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = required(object, key);
    if (!value.isDouble())
        fail(QStringLiteral("\"%1\" is not a number").arg(key));
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double d = value.toDouble();
    // An integral number written with a fraction part ("5.0") is still an integer.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        fail(QStringLiteral("\"%1\" is not an integer").arg(key));
    return qint64(d);
}

// Callers make sure `from + count` lies inside `s`. `ok` is only ever cleared, never set, so
// several calls can share one flag and be checked once: "0420" gives 420, while "04a0" clears ok.
int digits(QStringView s, qsizetype from, qsizetype count, bool *ok)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Writes right to left with zero padding, so 7 with count 3 becomes "007". Higher digits that do
// not fit are dropped, so callers pass values that fit in `count`.
void appendDigits(char16_t *out, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

// Returns -1 for anything that is not a hex digit; parseId uses that to reject the text.
int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

// --- Attachment --------------------------------------------------------------------------------

QJsonObject Plumet::Attachment::toJson() const
{
    // localPath and remoteKey are left out when unset rather than written as null.
    QJsonObject object;
    object.insert(kFilename, filename);
    object.insert(kMimeType, mimeType);
    object.insert(kSizeBytes, sizeBytes);
    if (localPath)
        object.insert(kLocalPath, *localPath);
    if (remoteKey)
        object.insert(kRemoteKey, *remoteKey);
    return object;
}

// sizeBytes must be an integer, but its range is not checked here.
Plumet::Attachment Plumet::Attachment::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        fail(QStringLiteral("attachment is not an object"));
    const QJsonObject object = value.toObject();
    Attachment a;
    a.filename = requiredString(object, kFilename);
    a.mimeType = requiredString(object, kMimeType);
    a.sizeBytes = requiredInteger(object, kSizeBytes);
    a.localPath = optionalString(object, kLocalPath);
    a.remoteKey = optionalString(object, kRemoteKey);
    return a;
}

// --- Plumet ------------------------------------------------------------------------------------

QJsonObject Plumet::toJson(const DateEncoder &encodeDate) const
{
    // createdAt and updatedAt take whatever form the caller's encoder gives, and fromJson must be
    // given the matching decoder.
    QJsonObject object;
    object.insert(kId, idText());
    object.insert(kTitle, title);
    object.insert(kText, text);
    if (attachment)
        object.insert(kAttachment, attachment->toJson());
    if (color)
        object.insert(kColor, *color);
    object.insert(kPinned, pinned);
    object.insert(kCreatedAt, encodeDate(createdAt));
    object.insert(kUpdatedAt, encodeDate(updatedAt));
    object.insert(kSyncState, syncStateName(syncState));
    return object;
}

// Unlike the service's list answer, title and text are required here. A missing or null attachment
// gives none, and a missing or null pinned keeps the default. Both dates are required and must
// pass decodeDate.
Plumet Plumet::fromJson(const QJsonValue &value, const DateDecoder &decodeDate)
{
    if (!value.isObject())
        fail(QStringLiteral("note is not an object"));
    const QJsonObject object = value.toObject();
    Plumet p;
    const auto id = parseId(requiredString(object, kId));
    if (!id)
        fail(QStringLiteral("\"id\" is not a UUID"));
    p.id = *id;
    p.title = requiredString(object, kTitle);
    p.text = requiredString(object, kText);
    const auto attachmentIt = object.constFind(kAttachment);
    if (attachmentIt != object.constEnd() && !attachmentIt.value().isNull())
        p.attachment = Attachment::fromJson(attachmentIt.value());
    p.color = optionalString(object, kColor);
    const auto pinnedIt = object.constFind(kPinned);
    if (pinnedIt != object.constEnd() && !pinnedIt.value().isNull()) {
        if (!pinnedIt.value().isBool())
            fail(QStringLiteral("\"pinned\" is not a Boolean"));
        p.pinned = pinnedIt.value().toBool();
    }
    // required() throws on a missing key; a key that is present but undecodable fails just below.
    const auto created = decodeDate(required(object, kCreatedAt));
    if (!created)
        fail(QStringLiteral("\"createdAt\" is not a date"));
    p.createdAt = *created;
    const auto updated = decodeDate(required(object, kUpdatedAt));
    if (!updated)
        fail(QStringLiteral("\"updatedAt\" is not a date"));
    p.updatedAt = *updated;
    const auto state = syncStateFromName(requiredString(object, kSyncState));
    if (!state)
        fail(QStringLiteral("\"syncState\" names no state"));
    p.syncState = *state;
    return p;
}

QJsonValue Plumet::encodeIso8601(const QDateTime &date) { return formatIso8601(date); }

// The output always has the fixed 24-character form YYYY-MM-DDTHH:MM:SS.mmmZ in UTC. For example,
// 7 ms is written as ".007".
QString Plumet::formatIso8601(const QDateTime &date)
{
    // Written by hand: the notes file holds thousands of dates and this is on every save.
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Invalid dates and years outside 0 to 9999 do not fit four digits, so Qt's own ISO form takes
    // them.
    if (!d.isValid() || d.year() < 0 || d.year() > 9999)
        return utc.toString(Qt::ISODateWithMs);
    // Each of the 24 positions is written below, so no uninitialised character is left behind.
    QString out(24, Qt::Uninitialized);
    char16_t *p = reinterpret_cast<char16_t *>(out.data());
    appendDigits(p, d.year(), 4);
    p[4] = u'-';
    appendDigits(p + 5, d.month(), 2);
    p[7] = u'-';
    appendDigits(p + 8, d.day(), 2);
    p[10] = u'T';
    appendDigits(p + 11, t.hour(), 2);
    p[13] = u':';
    appendDigits(p + 14, t.minute(), 2);
    p[16] = u':';
    appendDigits(p + 17, t.second(), 2);
    p[19] = u'.';
    appendDigits(p + 20, t.msec(), 3);
    p[23] = u'Z';
    return out;
}

std::optional<QDateTime> Plumet::decodeIso8601(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return parseIso8601(value.toString());
}

// At least 20 characters guarantees that text[19] exists, so the zone slice below is never empty
// and front() is valid.
std::optional<QDateTime> Plumet::parseIso8601(QStringView text)
{
    if (text.size() < 20)
        return std::nullopt;
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    bool ok = true;
    const int year = digits(text, 0, 4, &ok);
    const int month = digits(text, 5, 2, &ok);
    const int day = digits(text, 8, 2, &ok);
    const int hour = digits(text, 11, 2, &ok);
    const int minute = digits(text, 14, 2, &ok);
    const int second = digits(text, 17, 2, &ok);
    if (!ok)
        return std::nullopt;
    // An optional fraction of one to nine digits; milliseconds are kept, finer digits dropped.
    int msec = 0;
    QStringView zone = text.sliced(19);
    if (zone.front() == u'.') {
        qsizetype n = 1;
        while (n < zone.size() && zone[n] >= u'0' && zone[n] <= u'9')
            ++n;
        const qsizetype count = n - 1;
        if (count < 1 || count > 9)
            return std::nullopt;
        // Only the first three fraction digits count, padded with zeros: ".5" gives 500 ms, and
        // ".123456" gives 123.
        for (qsizetype i = 1; i <= 3; ++i)
            msec = msec * 10 + (i <= count ? zone[i].unicode() - u'0' : 0);
        // After the fraction the rest must be a zone. An empty rest has size 0 and falls to the
        // final else, so the time is refused.
        zone = zone.sliced(n);
    }
    int offsetSeconds = 0;
    if (zone.size() == 1) {
        if (zone[0] != u'Z')
            return std::nullopt;
    } else if (zone.size() == 6) {
        const QChar sign = zone[0];
        if ((sign != u'+' && sign != u'-') || zone[3] != u':')
            return std::nullopt;
        const int oh = digits(zone, 1, 2, &ok);
        const int om = digits(zone, 4, 2, &ok);
        if (!ok || oh > 23 || om > 59)
            return std::nullopt;
        // The offset is signed and then subtracted to reach UTC: 12:00+02:00 gives 7200 seconds
        // and ends as 10:00 UTC.
        offsetSeconds = (oh * 3600 + om * 60) * (sign == u'-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    // QDate and QTime reject fields that match the pattern but name no real time, such as month 13
    // or hour 24.
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time, Qt::UTC);
    if (offsetSeconds != 0)
        result = result.addSecs(-offsetSeconds);
    return result;
}

QString Plumet::syncStateName(SyncState state) { return kSyncStateNames.text(state); }

std::optional<Plumet::SyncState> Plumet::syncStateFromName(QStringView name) { return kSyncStateNames.value(name); }

// Upper case is used in the notes file, while NotesServiceWire::idForWire writes lower case for
// the service.
QString Plumet::idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Only the bare 36-character hyphenated form is accepted, with hyphens at 8, 13, 18 and 23 and hex
// digits elsewhere. Braces and other forms QUuid::fromString would take are refused before it is
// called.
std::optional<QUuid> Plumet::parseId(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != u'-' : hexValue(text[i].unicode()) < 0)
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

bool Plumet::idLess(const QUuid &a, const QUuid &b)
{
    // The canonical text lists the fields most significant first, and in upper case the digits
    // sort before A-F, so comparing the fields as numbers orders like the text.
    if (a.data1 != b.data1)
        return a.data1 < b.data1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2;
    if (a.data3 != b.data3)
        return a.data3 < b.data3;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i])
            return a.data4[i] < b.data4[i];
    }
    // Equal ids compare false both ways, as a strict ordering requires.
    return false;
}

// --- hashing -----------------------------------------------------------------------------------

namespace {
// Presence is mixed in first, so none and a present empty string hash differently.
size_t hashOptional(const std::optional<QString> &value, size_t seed)
{
    seed = qHashMulti(seed, value.has_value());
    return value ? qHash(*value, seed) : seed;
}
} // namespace

size_t qHash(const Plumet::Attachment &a, size_t seed)
{
    seed = qHashMulti(seed, a.filename, a.mimeType, a.sizeBytes);
    seed = hashOptional(a.localPath, seed);
    return hashOptional(a.remoteKey, seed);
}

// The hash covers every field that toJson writes. The attachment's presence goes in before its
// contents, and the sync state is hashed by its stored name.
size_t qHash(const Plumet &p, size_t seed)
{
    seed = qHashMulti(seed, p.id, p.title, p.text, p.attachment.has_value());
    if (p.attachment)
        seed = qHash(*p.attachment, seed);
    seed = qHashMulti(seed, p.createdAt, p.updatedAt);
    seed = hashOptional(p.color, seed);
    return qHashMulti(seed, p.pinned, Plumet::syncStateName(p.syncState));
}
