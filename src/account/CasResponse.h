#pragma once

#include "account/CorvaneAccountID.h"
#include "account/LibVersionPolicy.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The identity service's session answer to the code exchange and the refresh. Only decoding makes
// one; each field is carried as received (no field stands in for another).
class CasResponse
{
public:
    bool ok() const { return m_ok; }
    const QString &cas() const { return m_cas; }
    const std::optional<QString> &sessionToken() const { return m_sessionToken; }
    const std::optional<QString> &refreshToken() const { return m_refreshToken; }
    const std::optional<qint64> &expiresIn() const { return m_expiresIn; }
    const QDateTime &expiresAt() const { return m_expiresAt; }
    const CorvaneAccountID &corvaneAccountId() const { return m_corvaneAccountId; }
    const QString &email() const { return m_email; }
    const QString &appSlug() const { return m_appSlug; }
    const std::optional<QString> &platform() const { return m_platform; }
    const std::optional<QString> &appDataToken() const { return m_appDataToken; }
    const std::optional<QDateTime> &appDataTokenExpiresAt() const { return m_appDataTokenExpiresAt; }
    const std::optional<LibVersionPolicy> &libVersionPolicy() const { return m_libVersionPolicy; }

    bool operator==(const CasResponse &other) const;
    bool operator!=(const CasResponse &other) const { return !(*this == other); }

    // Keys: "ok", "cas", "session_token", "refresh_token", "expires_in", "expires_at",
    // "corvane_account_id", "email", "app_slug", "platform", "app_data_token",
    // "app_data_token_expires_at", "corvane_lib_version".
    static CasResponse fromJson(const QJsonValue &value, const QStringList &codingPath);
    QJsonValue toJson() const;

private:
    CasResponse() = default;

    bool m_ok = false;
    QString m_cas;
    std::optional<QString> m_sessionToken;
    std::optional<QString> m_refreshToken;
    std::optional<qint64> m_expiresIn;
    QDateTime m_expiresAt;
    CorvaneAccountID m_corvaneAccountId;
    QString m_email;
    QString m_appSlug;
    std::optional<QString> m_platform;
    std::optional<QString> m_appDataToken;
    std::optional<QDateTime> m_appDataTokenExpiresAt;
    std::optional<LibVersionPolicy> m_libVersionPolicy;
};
