#pragma once

#include "account/CorvaneAccount.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The persisted session, kept as JSON under "corvane_session". Keys are the field names:
// "cas", "refreshToken" (only when present), "expiresAt", "account", "appSlug", "issuedAt".
// Other components read this exact record to get the bearer token.
class StoredSession
{
public:
    StoredSession(const QString &cas, const std::optional<QString> &refreshToken, const QDateTime &expiresAt,
                  const CorvaneAccount &account, const QString &appSlug, const QDateTime &issuedAt)
        : m_cas(cas)
        , m_refreshToken(refreshToken)
        , m_expiresAt(expiresAt)
        , m_account(account)
        , m_appSlug(appSlug)
        , m_issuedAt(issuedAt)
    {
    }

    const QString &cas() const { return m_cas; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    const QDateTime &expiresAt() const { return m_expiresAt; }
    const CorvaneAccount &account() const { return m_account; }
    const QString &appSlug() const { return m_appSlug; }
    const QDateTime &issuedAt() const { return m_issuedAt; }

    // True from expiresAt on (at the exact instant too), by the shared clock.
    bool isExpired() const;
    bool isExpired(const QDateTime &now) const { return now >= m_expiresAt; }

    bool operator==(const StoredSession &other) const
    {
        return m_cas == other.m_cas && m_refreshToken == other.m_refreshToken && m_expiresAt == other.m_expiresAt
            && m_account == other.m_account && m_appSlug == other.m_appSlug && m_issuedAt == other.m_issuedAt;
    }
    bool operator!=(const StoredSession &other) const { return !(*this == other); }

    static StoredSession fromJson(const QJsonValue &value, const QStringList &codingPath);
    QJsonValue toJson() const;

private:
    QString m_cas;
    std::optional<QString> m_refreshToken;
    QDateTime m_expiresAt;
    CorvaneAccount m_account;
    QString m_appSlug;
    QDateTime m_issuedAt;
};
