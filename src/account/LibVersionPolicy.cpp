/*
 * Reads and writes the version policy as a JSON object through CorvaneJSON's reader and writer,
 * using the same five keys in both directions.
 */
#include "account/LibVersionPolicy.h"

#include "account/CorvaneJSON.h"

LibVersionPolicy LibVersionPolicy::fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    // Every key is read through an optional accessor, so each field may come back absent.
    const CorvaneJSON::ObjectReader r(value, codingPath);
    auto minVersion = r.optionalString(QStringLiteral("minVersion"));
    auto currentVersion = r.optionalString(QStringLiteral("currentVersion"));
    auto replacement = r.optionalString(QStringLiteral("replacement"));
    auto reason = r.optionalString(QStringLiteral("reason"));
    auto expires = r.optionalDate(QStringLiteral("expires"));
    return LibVersionPolicy(minVersion, currentVersion, replacement, reason, expires);
}

QJsonValue LibVersionPolicy::toJson() const
{
    // The keys match the ones fromJson reads, one for one.
    CorvaneJSON::ObjectWriter w;
    w.setOptionalString(QStringLiteral("minVersion"), m_minVersion);
    w.setOptionalString(QStringLiteral("currentVersion"), m_currentVersion);
    w.setOptionalString(QStringLiteral("replacement"), m_replacement);
    w.setOptionalString(QStringLiteral("reason"), m_reason);
    w.setOptionalDate(QStringLiteral("expires"), m_expires);
    return w.object();
}
