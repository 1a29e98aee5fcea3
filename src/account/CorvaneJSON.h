#pragma once

#include "account/CorvaneCodingError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The account package's JSON coding. Dates are written in UTC as
// "yyyy-MM-ddTHH:mm:ss.SSSZ" (exactly three fractional digits) and read strictly as an internet
// date-time with or without a fraction. Keys are used exactly as each type declares them.
//
// A codable type T provides
//     static T fromJson(const QJsonValue &value, const QStringList &codingPath); // throws CorvaneCodingError
//     QJsonValue toJson() const;                                               // may throw CorvaneCodingError
// or, for an enumeration, a specialisation of CorvaneCoding<T> with the same two functions.
template <typename T>
struct CorvaneCoding
{
    static T fromJson(const QJsonValue &value, const QStringList &codingPath) { return T::fromJson(value, codingPath); }
    static QJsonValue toJson(const T &value) { return value.toJson(); }
};

namespace CorvaneJSON {

// The encoder's date form. Throws CorvaneCodingError (invalidValue) for an invalid date.
QString formatDate(const QDateTime &date);
// The decoder's date rule: with a fraction first, then without one. Nothing for any other text
// (a bare date, a time without zone, trailing text, impossible fields, an instant outside the
// years 1 to 9999 in UTC, which the encoder could not write).
std::optional<QDateTime> parseDate(const QString &text);

// Reads a date value: a JSON string in one of the two forms. A non-string is a type mismatch;
// an unreadable text fails with "Bad ISO 8601 date: <text>".
QDateTime decodeDate(const QJsonValue &value, const QStringList &codingPath);

class Decoder
{
public:
    // Parses the bytes as one JSON value (objects, arrays and bare values alike).
    QJsonValue parse(const QByteArray &bytes) const;

    template <typename T>
    T decode(const QByteArray &bytes) const
    {
        return CorvaneCoding<T>::fromJson(parse(bytes), QStringList());
    }
};

class Encoder
{
public:
    // Compact UTF-8 text of one JSON value.
    QByteArray write(const QJsonValue &value) const;

    template <typename T>
    QByteArray encode(const T &value) const
    {
        return write(CorvaneCoding<T>::toJson(value));
    }
};

// The shared coders, made once per process.
const Decoder &decoder();
const Encoder &encoder();

// Reads the fields of one JSON object with the package's rules: a required field fails when its
// key is missing, its value is null or of the wrong type; an optional field is absent when its
// key is missing or its value null, and fails when present with the wrong type. Undeclared keys
// are ignored.
class ObjectReader
{
public:
    // Throws a type mismatch when the value is not an object.
    ObjectReader(const QJsonValue &value, const QStringList &codingPath);

    QString requiredString(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    bool requiredBool(const QString &key) const;
    std::optional<qint64> optionalInt64(const QString &key) const;
    QDateTime requiredDate(const QString &key) const;
    std::optional<QDateTime> optionalDate(const QString &key) const;

    template <typename T>
    T required(const QString &key) const
    {
        return CorvaneCoding<T>::fromJson(requiredValue(key, QStringLiteral("Value")), path(key));
    }

    template <typename T>
    std::optional<T> optional(const QString &key) const
    {
        const std::optional<QJsonValue> v = optionalValue(key);
        if (!v)
            return std::nullopt;
        return CorvaneCoding<T>::fromJson(*v, path(key));
    }

    // The raw value of a required key (missing: key not found; null: value not found).
    QJsonValue requiredValue(const QString &key, const QString &expected) const;
    // The raw value of an optional key, nothing when missing or null.
    std::optional<QJsonValue> optionalValue(const QString &key) const;
    QStringList path(const QString &key) const;

private:
    QJsonObject m_object;
    QStringList m_path;
};

// Reads a string value (bare JSON string).
QString decodeString(const QJsonValue &value, const QStringList &codingPath);

// Builds a JSON object; optional values are written only when present.
class ObjectWriter
{
public:
    void set(const QString &key, const QJsonValue &value) { m_object.insert(key, value); }
    void setString(const QString &key, const QString &value) { m_object.insert(key, value); }
    void setOptionalString(const QString &key, const std::optional<QString> &value);
    void setDate(const QString &key, const QDateTime &value);
    void setOptionalDate(const QString &key, const std::optional<QDateTime> &value);
    void setOptionalInt64(const QString &key, const std::optional<qint64> &value);

    template <typename T>
    void setOptional(const QString &key, const std::optional<T> &value)
    {
        if (value)
            m_object.insert(key, CorvaneCoding<T>::toJson(*value));
    }

    QJsonObject object() const { return m_object; }

private:
    QJsonObject m_object;
};

// A name for the JSON type of a value, for error descriptions ("a string", "null", ...).
QString describeType(const QJsonValue &value);

} // namespace CorvaneJSON
