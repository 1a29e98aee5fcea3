/*
 * Reads and writes the persisted session record through the shared JSON reader and writer, and
 * judges expiry by the shared clock.
 */
#include "account/StoredSession.h"

#include "account/CorvaneJSON.h"
#include "platform/Clock.h"

// Passes the shared clock's current time to the inline overload, so a session counts as expired
// from expiresAt onward.
bool StoredSession::isExpired() const { return isExpired(Clock::shared().now()); }

// Every key but refreshToken is required; a missing or mistyped key throws from the reader, with
// codingPath leading to it.
StoredSession StoredSession::fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    const CorvaneJSON::ObjectReader r(value, codingPath);
    const QString cas = r.requiredString(QStringLiteral("cas"));
    const std::optional<QString> refreshToken = r.optionalString(QStringLiteral("refreshToken"));
    const QDateTime expiresAt = r.requiredDate(QStringLiteral("expiresAt"));
    const CorvaneAccount account = r.required<CorvaneAccount>(QStringLiteral("account"));
    const QString appSlug = r.requiredString(QStringLiteral("appSlug"));
    const QDateTime issuedAt = r.requiredDate(QStringLiteral("issuedAt"));
    return StoredSession(cas, refreshToken, expiresAt, account, appSlug, issuedAt);
}

QJsonValue StoredSession::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.setString(QStringLiteral("cas"), m_cas);
    // An absent refresh token writes no key, matching the optional read in fromJson, so a round
    // trip gives an equal session.
    w.setOptionalString(QStringLiteral("refreshToken"), m_refreshToken);
    w.setDate(QStringLiteral("expiresAt"), m_expiresAt);
    w.set(QStringLiteral("account"), m_account.toJson());
    w.setString(QStringLiteral("appSlug"), m_appSlug);
    w.setDate(QStringLiteral("issuedAt"), m_issuedAt);
    return w.object();
}
