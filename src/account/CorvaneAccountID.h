#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// An account identifier exactly as received. Its JSON form is one bare string; decoding does not
// validate, isWellFormed() does.
class CorvaneAccountID
{
public:
    CorvaneAccountID() = default;
    explicit CorvaneAccountID(const QString &raw)
        : m_raw(raw)
    {
    }

    const QString &raw() const { return m_raw; }
    QString description() const { return m_raw; }

    // "ca_" followed by a lower-case UUID of version 7 with the standard variant, and nothing else.
    bool isWellFormed() const;

    bool operator==(const CorvaneAccountID &other) const { return m_raw == other.m_raw; }
    bool operator!=(const CorvaneAccountID &other) const { return m_raw != other.m_raw; }

    static CorvaneAccountID fromJson(const QJsonValue &value, const QStringList &codingPath);
    QJsonValue toJson() const { return m_raw; }

private:
    QString m_raw;
};

inline size_t qHash(const CorvaneAccountID &id, size_t seed = 0) noexcept { return qHash(id.raw(), seed); }
