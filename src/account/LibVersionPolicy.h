/*
 * Holds a version policy's five optional fields as a value whose fields cannot change after
 * construction. The fields are set only through the constructor or fromJson, read through const
 * getters, compared field by field, and written back with toJson.
 */
#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The identity service's statement about the package version. JSON keys are the field names
// themselves (camel case); every field is optional.
class LibVersionPolicy
{
public:
    LibVersionPolicy() = default;
    // Each argument is taken by value and moved into its field.
    LibVersionPolicy(std::optional<QString> minVersion, std::optional<QString> currentVersion,
                     std::optional<QString> replacement, std::optional<QString> reason,
                     std::optional<QDateTime> expires)
        : m_minVersion(std::move(minVersion))
        , m_currentVersion(std::move(currentVersion))
        , m_replacement(std::move(replacement))
        , m_reason(std::move(reason))
        , m_expires(std::move(expires))
    {
    }

    const std::optional<QString> &minVersion() const { return m_minVersion; }
    const std::optional<QString> &currentVersion() const { return m_currentVersion; }
    const std::optional<QString> &replacement() const { return m_replacement; }
    const std::optional<QString> &reason() const { return m_reason; }
    // The expiry is only stored; nothing in this class compares it with the current time.
    const std::optional<QDateTime> &expires() const { return m_expires; }

    // Equal only when every field matches. Absent matches absent, but an absent field never equals
    // a present one, not even a present empty string.
    bool operator==(const LibVersionPolicy &other) const
    {
        return m_minVersion == other.m_minVersion && m_currentVersion == other.m_currentVersion
            && m_replacement == other.m_replacement && m_reason == other.m_reason && m_expires == other.m_expires;
    }
    bool operator!=(const LibVersionPolicy &other) const { return !(*this == other); }

    static LibVersionPolicy fromJson(const QJsonValue &value, const QStringList &codingPath);
    QJsonValue toJson() const;

private:
    // The version strings are kept as given; nothing here parses or orders them as versions.
    std::optional<QString> m_minVersion;
    std::optional<QString> m_currentVersion;
    std::optional<QString> m_replacement;
    std::optional<QString> m_reason;
    std::optional<QDateTime> m_expires;
};
