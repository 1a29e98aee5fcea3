#include "account/CasResponse.h"

#include "account/CorvaneJSON.h"

CasResponse CasResponse::fromJson(const QJsonValue &value, const QStringList &codingPath)
{
    const CorvaneJSON::ObjectReader r(value, codingPath);
    CasResponse c;
    // Declaration order: the first failing field is the error of the whole decode.
    c.m_ok = r.requiredBool(QStringLiteral("ok"));
    c.m_cas = r.requiredString(QStringLiteral("cas"));
    c.m_sessionToken = r.optionalString(QStringLiteral("session_token"));
    c.m_refreshToken = r.optionalString(QStringLiteral("refresh_token"));
    c.m_expiresIn = r.optionalInt64(QStringLiteral("expires_in"));
    c.m_expiresAt = r.requiredDate(QStringLiteral("expires_at"));
    c.m_corvaneAccountId = r.required<CorvaneAccountID>(QStringLiteral("corvane_account_id"));
    c.m_email = r.requiredString(QStringLiteral("email"));
    c.m_appSlug = r.requiredString(QStringLiteral("app_slug"));
    c.m_platform = r.optionalString(QStringLiteral("platform"));
    c.m_appDataToken = r.optionalString(QStringLiteral("app_data_token"));
    c.m_appDataTokenExpiresAt = r.optionalDate(QStringLiteral("app_data_token_expires_at"));
    c.m_libVersionPolicy = r.optional<LibVersionPolicy>(QStringLiteral("corvane_lib_version"));
    return c;
}

QJsonValue CasResponse::toJson() const
{
    CorvaneJSON::ObjectWriter w;
    w.set(QStringLiteral("ok"), m_ok);
    w.setString(QStringLiteral("cas"), m_cas);
    w.setOptionalString(QStringLiteral("session_token"), m_sessionToken);
    w.setOptionalString(QStringLiteral("refresh_token"), m_refreshToken);
    w.setOptionalInt64(QStringLiteral("expires_in"), m_expiresIn);
    w.setDate(QStringLiteral("expires_at"), m_expiresAt);
    w.set(QStringLiteral("corvane_account_id"), m_corvaneAccountId.toJson());
    w.setString(QStringLiteral("email"), m_email);
    w.setString(QStringLiteral("app_slug"), m_appSlug);
    w.setOptionalString(QStringLiteral("platform"), m_platform);
    w.setOptionalString(QStringLiteral("app_data_token"), m_appDataToken);
    w.setOptionalDate(QStringLiteral("app_data_token_expires_at"), m_appDataTokenExpiresAt);
    w.setOptional(QStringLiteral("corvane_lib_version"), m_libVersionPolicy);
    return w.object();
}

bool CasResponse::operator==(const CasResponse &other) const
{
    return m_ok == other.m_ok && m_cas == other.m_cas && m_sessionToken == other.m_sessionToken
        && m_refreshToken == other.m_refreshToken && m_expiresIn == other.m_expiresIn
        && m_expiresAt == other.m_expiresAt && m_corvaneAccountId == other.m_corvaneAccountId
        && m_email == other.m_email && m_appSlug == other.m_appSlug && m_platform == other.m_platform
        && m_appDataToken == other.m_appDataToken && m_appDataTokenExpiresAt == other.m_appDataTokenExpiresAt
        && m_libVersionPolicy == other.m_libVersionPolicy;
}
