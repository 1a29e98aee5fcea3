#include "support/StandInIdentityService.h"

#include "platform/Clock.h"
#include "support/StandInIdentityWire.h"

#include <QCryptographicHash>
#include <QJsonDocument>

// The sign-in family: the code exchange (with its PKCE check), the refresh, the revoke, the Apple
// authorization code and the app data token.

using namespace StandInIdentityWire;

// expires_in is measured from Clock::shared() when the answer is built, so a session ending 30
// days from now gives 2592000, and one already past gives a negative number.
StandInIdentityService::Answer StandInIdentityService::sessionAnswer(const Session &s) const
{
    const QJsonObject o{{QStringLiteral("ok"), true},
                        {QStringLiteral("cas"), s.cas},
                        {QStringLiteral("refresh_token"), s.refreshToken},
                        {QStringLiteral("expires_in"), Clock::shared().now().secsTo(s.expiresAt)},
                        {QStringLiteral("expires_at"), isoDate(s.expiresAt)},
                        {QStringLiteral("corvane_account_id"), s.accountId},
                        {QStringLiteral("email"), s.email},
                        {QStringLiteral("app_slug"), m_appSlug}};
    return {200, QJsonDocument(o).toJson(QJsonDocument::Compact), {}};
}

StandInIdentityService::Answer StandInIdentityService::handleExchange(const QJsonObject &body, bool applyEffect)
{
    const QString code = body.value(QStringLiteral("code")).toString();
    // A code that was never registered and one already used both end here, because a successful
    // exchange removes the code from m_codes.
    const auto it = m_codes.constFind(code);
    if (it == m_codes.constEnd())
        return error(400, QStringLiteral("invalid_grant"));
    const Code registered = *it;
    const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
    // PKCE S256: the base64url form of the SHA-256 of the verifier's UTF-8 bytes must equal the
    // registered challenge.
    const QString challenge
        = QString::fromLatin1(toBase64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
    // An empty registered challenge or redirect URI turns that check off, so a test can register a
    // code without PKCE or a redirect URI.
    if (!registered.challenge.isEmpty() && challenge != registered.challenge)
        return error(400, QStringLiteral("invalid_grant"));
    if (!registered.redirectUri.isEmpty()
        && body.value(QStringLiteral("redirect_uri")).toString() != registered.redirectUri)
        return error(400, QStringLiteral("invalid_grant"));
    // Without effect, the code stays registered and the answer carries placeholder tokens that no
    // stored session backs, expiring at the current clock time.
    if (!applyEffect)
        return sessionAnswer(Session{registered.accountId, registered.email, QStringLiteral("cas_unused"),
                                     QStringLiteral("rt_unused"), Clock::shared().now()});
    // The code is removed only after every check has passed, so a wrong verifier or redirect URI
    // does not use it up.
    m_codes.remove(code); // one-time
    return sessionAnswer(issue(registered.accountId, registered.email, std::nullopt));
}

StandInIdentityService::Answer StandInIdentityService::handleRefresh(const QJsonObject &body, bool applyEffect)
{
    const QString token = body.value(QStringLiteral("refresh_token")).toString();
    // m_refreshTokens holds only unspent tokens, so a second refresh with the same token fails
    // here with invalid_grant.
    const auto it = m_refreshTokens.constFind(token);
    if (it == m_refreshTokens.constEnd())
        return error(400, QStringLiteral("invalid_grant"));
    const Session old = m_sessions.value(*it);
    // A dry run answers with the old session's own cas and refresh token, unchanged.
    if (!applyEffect)
        return sessionAnswer(old);
    // The token moves to the spent set that isRefreshTokenSpent() reads; nothing here removes or
    // revokes the old session's cas.
    m_refreshTokens.remove(token);
    m_spentRefreshTokens.insert(token);
    return sessionAnswer(issue(old.accountId, old.email, std::nullopt));
}

StandInIdentityService::Answer StandInIdentityService::handleRevoke(const RecordedRequest &record, bool applyEffect)
{
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    // Without effect the token is checked but stays live.
    if (applyEffect)
        m_revoked.insert(record.bearer);
    return {200, "{\"ok\":true}", {}};
}

StandInIdentityService::Answer StandInIdentityService::handleAppleAuthcode(const QJsonObject &body, bool applyEffect)
{
    const QString code = body.value(QStringLiteral("authorization_code")).toString();
    const auto it = m_appleCodes.constFind(code);
    if (it == m_appleCodes.constEnd())
        return error(400, QStringLiteral("invalid_grant"));
    const Code registered = *it;
    // The Apple dry run answers only {"ok":true}, not the session shape.
    if (!applyEffect)
        return {200, "{\"ok\":true}", {}};
    m_appleCodes.remove(code);
    const Session s = issue(registered.accountId, registered.email, std::nullopt);
    // Unlike sessionAnswer(), this has no expires_in or app_slug, and it adds is_new_user from the
    // registration.
    const QJsonObject o{{QStringLiteral("ok"), true},
                        {QStringLiteral("corvane_account_id"), s.accountId},
                        {QStringLiteral("email"), s.email},
                        {QStringLiteral("cas"), s.cas},
                        {QStringLiteral("refresh_token"), s.refreshToken},
                        {QStringLiteral("expires_at"), isoDate(s.expiresAt)},
                        {QStringLiteral("is_new_user"), registered.isNewUser}};
    return {200, QJsonDocument(o).toJson(QJsonDocument::Compact), {}};
}

// Nothing is stored: each call returns a fresh random "adt_" token that expires 900 seconds (15
// minutes) after the clock's now, and the service keeps no record of it.
StandInIdentityService::Answer StandInIdentityService::handleAppDataToken(const RecordedRequest &record)
{
    if (!isLive(record.bearer))
        return error(401, QStringLiteral("unauthorized"));
    const QJsonObject o{{QStringLiteral("ok"), true},
                        {QStringLiteral("app_data_token"), QString(QStringLiteral("adt_") + randomText(12))},
                        {QStringLiteral("expires_at"), isoDate(Clock::shared().now().addSecs(900))}};
    return {200, QJsonDocument(o).toJson(QJsonDocument::Compact), {}};
}
