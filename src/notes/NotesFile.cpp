/*
 * Converts between the notes list and the bytes of the notes file. encode reserves an estimate,
 * then appendNote writes each note's members in sorted key order through appendKey, appendText and
 * appendEscaped. Dates go through appendDate, which clamps them to the range canHold accepts and
 * computes the civil date with integer arithmetic. decode goes the other way, through
 * QJsonDocument and Plumet::fromJson, and reports the index of the first note that fails. write
 * encodes on the calling thread and hands the bytes to NotesFileWriter::writeNow.
 */
#include "notes/NotesFile.h"

#include "notes/NotesFileWriter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

// Written by hand rather than through QJsonDocument: the whole file is rewritten on every change and
// this is several times faster. The output is what QJsonDocument would write.

namespace {

// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since 1970.
constexpr qint64 kFirstSecond = -62135596800LL;
constexpr qint64 kLastSecond = 253402300799LL;

// Rounds toward negative infinity, where plain division truncates: -1 ms gives -1 s, -1000 gives
// -1, and -1001 gives -2. This keeps the milliseconds part of a pre-1970 date between 0 and 999.
qint64 floorSeconds(qint64 ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

void appendEscaped(QByteArray &out, const QString &text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    const char *p = utf8.constData();
    const qsizetype n = utf8.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        // Only the quote, the backslash and bytes below 0x20 need escaping. UTF-8 multibyte
        // sequences use bytes of 0x80 and above, so they pass through as they are.
        if (c != '"' && c != '\\' && c >= 0x20)
            continue;
        // Flushes the run of plain bytes before this one in a single append.
        out.append(p + start, i - start);
        start = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(escape, 6);
        }
        }
    }
    // The run after the last escaped byte, or the whole text when nothing needed escaping.
    out.append(p + start, n - start);
    out += '"';
}

// UTC with milliseconds: two edits of one second must still be told apart after a restart. A date
// the reader would refuse is moved to the nearest one it accepts (an invalid one to 1970): one odd
// date must never make the whole file unreadable.
void appendDate(QByteArray &out, const QDateTime &date)
{
    // An invalid date becomes 0 ms, which is written as 1970-01-01T00:00:00.000Z.
    const qint64 ms
        = date.isValid() ? std::clamp(date.toMSecsSinceEpoch(), kFirstSecond * 1000, kLastSecond * 1000 + 999) : 0;
    const qint64 secs = floorSeconds(ms);
    // Example: ms = -1 gives secs = -1 and millis = 999, so 1969-12-31T23:59:59.999Z.
    const qint64 millis = ms - secs * 1000;
    // Civil date from days since 1970 (proleptic Gregorian).
    const qint64 days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    const qint64 sod = secs - days * 86400;
    // Years are counted from March 1, so a leap day is the last day of its year; 719468 moves day
    // 0 from 1970-01-01 to 0000-03-01, and an era is a 400-year cycle of 146097 days. Trace for
    // days = 0: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, day = 1, month =
    // 1, year = 369 + 1600 + 1 = 1970.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // A quote, the 24 characters of "YYYY-MM-DDTHH:MM:SS.mmmZ", and a closing quote.
    char buffer[26];
    // Writes exactly `width` digits from the right, with leading zeros. The clamp above keeps
    // every value non-negative and within its width (years 1 to 9999).
    auto put = [&buffer](int at, qint64 value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            buffer[at + i] = char('0' + value % 10);
            value /= 10;
        }
    };
    buffer[0] = '"';
    put(1, year, 4);
    buffer[5] = '-';
    put(6, month, 2);
    buffer[8] = '-';
    put(9, day, 2);
    buffer[11] = 'T';
    put(12, sod / 3600, 2);
    buffer[14] = ':';
    put(15, (sod / 60) % 60, 2);
    buffer[17] = ':';
    put(18, sod % 60, 2);
    buffer[20] = '.';
    put(21, millis, 3);
    buffer[24] = 'Z';
    buffer[25] = '"';
    out.append(buffer, 26);
}

void appendKey(QByteArray &out, int depth, const char *key)
{
    out.append(qsizetype(depth) * 4, ' ');
    out += '"';
    out += key;
    out += "\": ";
}

// One "key": "text" member and the comma that follows it (every member here has one after it).
void appendText(QByteArray &out, int depth, const char *key, const QString &value)
{
    appendKey(out, depth, key);
    appendEscaped(out, value);
    out += ",\n";
}

void appendOptionalText(QByteArray &out, int depth, const char *key, const std::optional<QString> &value)
{
    if (value)
        appendText(out, depth, key, *value);
}

void appendNote(QByteArray &out, const Plumet &p)
{
    // The note object sits at depth 1 inside the top-level array; its members are at depth 2 and
    // the attachment's members at depth 3.
    out += "    {\n";
    if (p.attachment) {
        const Attachment &a = *p.attachment;
        appendKey(out, 2, "attachment");
        out += "{\n";
        appendText(out, 3, "filename", a.filename);
        appendOptionalText(out, 3, "localPath", a.localPath);
        appendText(out, 3, "mimeType", a.mimeType);
        appendOptionalText(out, 3, "remoteKey", a.remoteKey);
        appendKey(out, 3, "sizeBytes");
        out += QByteArray::number(a.sizeBytes);
        // The closing brace gets eight spaces, the attachment key's depth of 2.
        out += "\n        },\n";
    }
    appendOptionalText(out, 2, "color", p.color);
    appendKey(out, 2, "createdAt");
    appendDate(out, p.createdAt);
    out += ",\n";
    appendKey(out, 2, "id");
    out += '"';
    // The id is written uppercase and without braces.
    out += p.id.toByteArray(QUuid::WithoutBraces).toUpper();
    out += "\",\n";
    appendKey(out, 2, "pinned");
    out += p.pinned ? "true,\n" : "false,\n";
    appendText(out, 2, "syncState", Plumet::syncStateName(p.syncState));
    appendText(out, 2, "text", p.text);
    appendText(out, 2, "title", p.title);
    // updatedAt is the last key in sorted order, so it alone is written without the trailing comma
    // that appendText would add.
    appendKey(out, 2, "updatedAt");
    appendDate(out, p.updatedAt);
    out += "\n    }";
}

} // namespace

QByteArray NotesFile::encode(const QList<Plumet> &plumets)
{
    QByteArray out;
    // Only a guess for reserve: 16 bytes for the brackets, and per note 400 plus up to three UTF-8
    // bytes per UTF-16 unit of title and text. Output beyond the estimate still grows the array as
    // usual.
    qsizetype estimate = 16;
    for (const Plumet &p : plumets)
        estimate += 400 + (p.title.size() + p.text.size()) * 3 + (p.attachment ? 300 : 0);
    out.reserve(estimate);
    out += "[\n";
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        appendNote(out, plumets.at(i));
        // A comma between notes and none after the last; an empty list gives "[\n]\n".
        out += i + 1 < plumets.size() ? ",\n" : "\n";
    }
    out += "]\n";
    return out;
}

std::optional<QList<Plumet>> NotesFile::decode(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // `error` is written on every failure, so callers must pass a valid pointer.
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("The data couldn't be read because it isn't in the correct format (%1 at offset %2).")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
        return std::nullopt;
    }
    if (!document.isArray()) {
        *error = QStringLiteral("The data couldn't be read because it isn't a list of notes.");
        return std::nullopt;
    }
    const QJsonArray array = document.array();
    QList<Plumet> plumets;
    plumets.reserve(array.size());
    // Plumet::fromJson signals a bad note by throwing PlumetDecodeError. At the catch,
    // plumets.size() is the zero-based index of the failing note: if the third note fails, the
    // message says "note 2".
    try {
        for (const QJsonValue &value : array)
            plumets.append(Plumet::fromJson(value));
    } catch (const PlumetDecodeError &e) {
        *error = QStringLiteral("The data couldn't be read because it is missing or invalid (note %1: %2).")
                     .arg(plumets.size())
                     .arg(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    return plumets;
}

std::optional<QString> NotesFile::write(const QString &path, const QList<Plumet> &plumets)
{
    // Synchronous: the encoding and the atomic write both happen on the calling thread.
    return NotesFileWriter::writeNow(path, encode(plumets));
}

bool NotesFile::canHold(const QDateTime &date)
{
    if (!date.isValid())
        return false;
    // Uses the same flooring as appendDate, so exactly the dates that appendDate leaves unclamped
    // are reported as holdable.
    const qint64 secs = floorSeconds(date.toMSecsSinceEpoch());
    return secs >= kFirstSecond && secs <= kLastSecond;
}
