/*
 * Builds one authorization-code request. The constructor draws a fresh state, a fresh nonce and
 * one PKCE verifier/challenge pair, which stay fixed for the object's life.
 * authorizationRequestURL serializes them, together with the client, redirect, scope and extra
 * parameters, into the endpoint's query.
 */
#include "account/internal/OAuthAuthorizationRequest.h"

#include "account/internal/PKCE.h"
#include "account/internal/SecureRandom.h"

#include <QUrlQuery>

OAuthAuthorizationRequest::OAuthAuthorizationRequest(const OAuthServiceConfiguration &configuration,
                                                     const QString &clientID, const QStringList &scopes,
                                                     const QUrl &redirectURL, const QString &responseType,
                                                     const QMap<QString, QString> &additionalParameters)
    : m_configuration(configuration)
    , m_clientID(clientID)
    , m_scopes(scopes)
    , m_redirectURL(redirectURL)
    , m_responseType(responseType)
    , m_state(SecureRandom::urlSafeString(32))
    , m_nonce(SecureRandom::urlSafeString(32))
    , m_additionalParameters(additionalParameters)
{
    // The verifier and challenge are taken from the same generate call, so the challenge sent in
    // the URL is the one this verifier answers.
    const PKCE pkce = PKCE::generate();
    m_codeVerifier = pkce.codeVerifier();
    m_codeChallenge = pkce.codeChallenge();
    m_codeChallengeMethod = pkce.codeChallengeMethod();
}

QUrl OAuthAuthorizationRequest::authorizationRequestURL() const
{
    QUrl url = m_configuration.authorizationEndpoint;
    // Starting from the endpoint's own query keeps its existing items in front of the added ones.
    QUrlQuery query(url);
    const auto add = [&query](const QString &key, const QString &value) {
        // Encoded by hand so that "+", "&" and "=" inside a value can never change its meaning.
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("response_type"), m_responseType);
    add(QStringLiteral("client_id"), m_clientID);
    // The URL is fully encoded first and then encoded once more as a value, so a "%" in it becomes
    // "%25" and its "?" and "&" stay inside the value.
    add(QStringLiteral("redirect_uri"), m_redirectURL.toString(QUrl::FullyEncoded));
    if (!m_scopes.isEmpty())
        add(QStringLiteral("scope"), m_scopes.join(QLatin1Char(' ')));
    add(QStringLiteral("state"), m_state);
    add(QStringLiteral("nonce"), m_nonce);
    add(QStringLiteral("code_challenge"), m_codeChallenge);
    add(QStringLiteral("code_challenge_method"), m_codeChallengeMethod);
    // Added in QMap key order, after the standard items. A key equal to a standard one adds a
    // second item; it does not replace the first.
    for (auto it = m_additionalParameters.cbegin(); it != m_additionalParameters.cend(); ++it)
        add(it.key(), it.value());
    // The query is already fully encoded, so StrictMode sets it without a further pass that would
    // decode or re-encode the hand-made escapes.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}
