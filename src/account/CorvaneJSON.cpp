/*
 * Implements the account package's JSON rules. It pairs a strict internet date-time reader with a
 * UTC millisecond writer that share one year range. A parser and writer handle bare values by
 * wrapping them in an array, and an object reader and writer handle typed fields. Every failure is
 * thrown as a CorvaneCodingError whose kind separates missing keys, nulls, wrong types and
 * unreadable data, with the reader's path plus the key as its path. Decoder and Encoder hold no
 * state and are shared as function-local statics.
 */
#include "account/CorvaneJSON.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace CorvaneJSON {

namespace {

using Kind = CorvaneCodingError::Kind;

// Internet date-time: date, "T", time with seconds, optional fraction, then "Z" or +hh:mm / -hh:mm.
// Matched against the whole text (no trailing newline slips through as it would with "$").
const QRegularExpression &dateTimePattern()
{
    // Groups 1 to 6 capture year, month, day, hour, minute and second, group 7 the optional
    // fraction digits and group 8 the zone, and parseDate reads them by these numbers. Any count
    // of fraction digits matches; field ranges are checked afterwards.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})"
                       "(?:\\.([0-9]+))?(Z|[+-][0-9]{2}:[0-9]{2})")));
    return re;
}

// The years the writer's four-digit form can hold, in UTC. The reader keeps to them as well, so
// whatever it accepted can be written back.
bool isWritableYear(const QDateTime &utc)
{
    const int year = utc.date().year();
    // Callers apply this after converting to UTC, because a local time early on the first day of
    // year 1 with a positive offset lands before year 1 in UTC.
    return year >= 1 && year <= 9999;
}

QJsonValue::Type typeOf(const QJsonValue &value) { return value.type(); }

[[noreturn]] void typeMismatch(const QStringList &path, const QString &expected, const QJsonValue &found)
{
    // Produces messages such as "Expected to decode String but found a number instead.".
    throw CorvaneCodingError(Kind::typeMismatch, path,
                             QStringLiteral("Expected to decode ") + expected + QStringLiteral(" but found ")
                                 + describeType(found) + QStringLiteral(" instead."));
}

} // namespace

QString describeType(const QJsonValue &value)
{
    switch (typeOf(value)) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("a dictionary");
    // Undefined is what QJsonObject gives for a key it lacks, so it reads as nothing.
    case QJsonValue::Undefined: return QStringLiteral("nothing");
    }
    return QStringLiteral("an unknown value");
}

QString formatDate(const QDateTime &date)
{
    if (!date.isValid())
        throw CorvaneCodingError(Kind::invalidValue, {}, QStringLiteral("An invalid date cannot be encoded."));
    const QDateTime utc = date.toUTC();
    if (!isWritableYear(utc))
        throw CorvaneCodingError(Kind::invalidValue, {},
                                 QStringLiteral("A date outside the years 1 to 9999 cannot be encoded."));
    // On a UTC value this form always writes three fraction digits and a trailing Z.
    return utc.toString(Qt::ISODateWithMs);
}

std::optional<QDateTime> parseDate(const QString &text)
{
    const QRegularExpressionMatch m = dateTimePattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // toInt cannot fail on these groups because the pattern lets only digits through, and two- or
    // four-digit runs fit an int.
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    int ms = 0;
    const QStringView fraction = m.capturedView(7);
    if (!fraction.isEmpty()) {
        // Milliseconds are what the encoder keeps; further digits are dropped.
        const QString digits = QString(fraction.left(3).toString() + QStringLiteral("00")).left(3);
        ms = digits.toInt();
    }
    const QTime time(number(4), number(5), number(6), ms);
    // QDate and QTime reject impossible fields such as month 13, day 31 of a 30-day month, hour 24
    // or second 60; that rejection is the only range check for them.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    const QStringView zone = m.capturedView(8);
    // The pattern guarantees a zone of Z or sign, two digits, colon, two digits, so offsets 1 and
    // 4 pick out hours and minutes.
    if (zone != u"Z") {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // For example, -05:30 gives (5·3600 + 30·60)·-1 = -19800 seconds.
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.front() == u'-' ? -1 : 1);
    }
    // Converted to UTC so every parsed instant comes back in the same time spec whatever offset it
    // was written with.
    const QDateTime result = QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
    // The year is checked on the UTC instant, since the offset can move it out of range.
    if (!result.isValid() || !isWritableYear(result))
        return std::nullopt;
    return result;
}

QDateTime decodeDate(const QJsonValue &value, const QStringList &codingPath)
{
    if (!value.isString())
        typeMismatch(codingPath, QStringLiteral("String"), value);
    const QString text = value.toString();
    if (const std::optional<QDateTime> date = parseDate(text))
        return *date;
    // The bad text is quoted back in full, e.g. "Bad ISO 8601 date: 2020-01-01".
    throw CorvaneCodingError(Kind::dataCorrupted, codingPath, QStringLiteral("Bad ISO 8601 date: ") + text);
}

QString decodeString(const QJsonValue &value, const QStringList &codingPath)
{
    if (!value.isString())
        typeMismatch(codingPath, QStringLiteral("String"), value);
    return value.toString();
}

// ---- coders ------------------------------------------------------------------------------------

QJsonValue Decoder::parse(const QByteArray &bytes) const
{
    // QJsonDocument reads only objects and arrays; wrapping the text in an array lets a bare
    // value through as well. Exactly one element must come out.
    QJsonParseError error{};
    // With the wrapping, the text 1, 2 parses as a two-element array and empty input as an empty
    // array, so the size check is what rejects both.
    const QJsonDocument doc = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw CorvaneCodingError(Kind::dataCorrupted, {}, QStringLiteral("The given data was not valid JSON."));
    // The single wrapped element is the parsed value.
    return doc.array().at(0);
}

QByteArray Encoder::write(const QJsonValue &value) const
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isUndefined())
        throw CorvaneCodingError(Kind::invalidValue, {}, QStringLiteral("Nothing to encode."));
    // A bare value: write it inside an array and take the brackets off again.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Strips the leading [ and trailing ] of the compact array form, so ["a"] gives "a".
    return wrapped.mid(1, wrapped.size() - 2);
}

const Decoder &decoder()
{
    // Built once on first use; the language makes this initialisation thread-safe.
    static const Decoder instance;
    return instance;
}

const Encoder &encoder()
{
    static const Encoder instance;
    return instance;
}

// ---- object reading ----------------------------------------------------------------------------

ObjectReader::ObjectReader(const QJsonValue &value, const QStringList &codingPath)
    : m_path(codingPath)
{
    // The path is stored first, and a non-object throws from the constructor under the caller's
    // path.
    if (!value.isObject())
        typeMismatch(codingPath, QStringLiteral("Dictionary"), value);
    m_object = value.toObject();
}

// Each error thrown for a field names the full chain of keys down to it.
QStringList ObjectReader::path(const QString &key) const { return m_path + QStringList{key}; }

QJsonValue ObjectReader::requiredValue(const QString &key, const QString &expected) const
{
    const auto it = m_object.constFind(key);
    // A missing key and a present null are reported differently: keyNotFound versus valueNotFound,
    // both under the key's path.
    if (it == m_object.constEnd())
        throw CorvaneCodingError(Kind::keyNotFound, path(key),
                                 QStringLiteral("No value associated with key \"") + key + QStringLiteral("\"."));
    const QJsonValue v = it.value();
    if (v.isNull())
        throw CorvaneCodingError(Kind::valueNotFound, path(key),
                                 QStringLiteral("Expected ") + expected
                                     + QStringLiteral(" value but found null instead."));
    return v;
}

std::optional<QJsonValue> ObjectReader::optionalValue(const QString &key) const
{
    const auto it = m_object.constFind(key);
    // Missing and null both read as absent; only a present non-null value goes on to the type
    // checks.
    if (it == m_object.constEnd() || it.value().isNull())
        return std::nullopt;
    return it.value();
}

QString ObjectReader::requiredString(const QString &key) const
{
    // requiredValue reports a missing or null key, and decodeString then reports a non-string,
    // both under the same path.
    return decodeString(requiredValue(key, QStringLiteral("String")), path(key));
}

std::optional<QString> ObjectReader::optionalString(const QString &key) const
{
    const std::optional<QJsonValue> v = optionalValue(key);
    if (!v)
        return std::nullopt;
    return decodeString(*v, path(key));
}

bool ObjectReader::requiredBool(const QString &key) const
{
    const QJsonValue v = requiredValue(key, QStringLiteral("Bool"));
    if (!v.isBool())
        typeMismatch(path(key), QStringLiteral("Bool"), v);
    return v.toBool();
}

std::optional<qint64> ObjectReader::optionalInt64(const QString &key) const
{
    const std::optional<QJsonValue> v = optionalValue(key);
    if (!v)
        return std::nullopt;
    if (!v->isDouble())
        typeMismatch(path(key), QStringLiteral("Int64"), *v);
    const QVariant variant = v->toVariant();
    // When the variant holds a LongLong, the integer is returned as it is without a round trip
    // through double.
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    // A number that arrived as floating point counts only when it is a whole number in range.
    const double d = v->toDouble();
    // The upper bound is exclusive because 2^63 is the first double above qint64's maximum, while
    // -2^63 is exact and allowed. For example, 3.0 gives 3, while 1.5 or 1e19 fails.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<qint64>(d);
    throw CorvaneCodingError(Kind::dataCorrupted, path(key),
                             QStringLiteral("Parsed JSON number <") + QString::number(d, 'g', 17)
                                 + QStringLiteral("> does not fit in Int64."));
}

QDateTime ObjectReader::requiredDate(const QString &key) const
{
    return decodeDate(requiredValue(key, QStringLiteral("String")), path(key));
}

std::optional<QDateTime> ObjectReader::optionalDate(const QString &key) const
{
    const std::optional<QJsonValue> v = optionalValue(key);
    if (!v)
        return std::nullopt;
    return decodeDate(*v, path(key));
}

// ---- object writing ----------------------------------------------------------------------------

void ObjectWriter::setOptionalString(const QString &key, const std::optional<QString> &value)
{
    // An empty string is still present and so is written; only an absent value is skipped.
    if (value)
        m_object.insert(key, *value);
}

// formatDate may throw, and the key is then left unset.
void ObjectWriter::setDate(const QString &key, const QDateTime &value) { m_object.insert(key, formatDate(value)); }

void ObjectWriter::setOptionalDate(const QString &key, const std::optional<QDateTime> &value)
{
    if (value)
        setDate(key, *value);
}

void ObjectWriter::setOptionalInt64(const QString &key, const std::optional<qint64> &value)
{
    if (value)
        m_object.insert(key, *value);
}

} // namespace CorvaneJSON
