/*
 * Holds one deprecation notice of either kind as a value type. Endpoint notices carry an optional
 * replacement URL and expiry, client notices a minimum version and an optional current version,
 * and both may carry a reason. Instances come only from the two static factories because the
 * default constructor is private, and the accessors for the other kind's fields read empty or
 * absent.
 */
#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

// A deprecation signal of the identity service: either the endpoint just called is deprecated,
// or this client version is. It has no JSON form.
class CorvaneDeprecationNotice
{
public:
    enum class Kind { endpoint, client };

    static CorvaneDeprecationNotice endpoint(std::optional<QUrl> replacement, std::optional<QDateTime> expires,
                                             std::optional<QString> reason);
    static CorvaneDeprecationNotice client(const QString &minVersion, std::optional<QString> currentVersion,
                                           std::optional<QString> reason);

    Kind kind() const { return m_kind; }
    // endpoint
    const std::optional<QUrl> &replacement() const { return m_replacement; }
    const std::optional<QDateTime> &expires() const { return m_expires; }
    // client
    const QString &minVersion() const { return m_minVersion; }
    const std::optional<QString> &currentVersion() const { return m_currentVersion; }
    // both
    const std::optional<QString> &reason() const { return m_reason; }

    bool operator==(const CorvaneDeprecationNotice &other) const
    {
        // Compares the kind and every field. The factories always leave the other kind's fields
        // empty, so those fields never decide the result between two notices of the same kind.
        return m_kind == other.m_kind && m_replacement == other.m_replacement && m_expires == other.m_expires
            && m_minVersion == other.m_minVersion && m_currentVersion == other.m_currentVersion
            && m_reason == other.m_reason;
    }
    bool operator!=(const CorvaneDeprecationNotice &other) const { return !(*this == other); }

private:
    // Private, so a notice is built only through endpoint() or client().
    CorvaneDeprecationNotice() = default;

    Kind m_kind = Kind::endpoint;
    std::optional<QUrl> m_replacement;
    std::optional<QDateTime> m_expires;
    // Empty, not absent, on an endpoint notice.
    QString m_minVersion;
    std::optional<QString> m_currentVersion;
    std::optional<QString> m_reason;
};
