#pragma once

#include "account/internal/OAuthServiceConfiguration.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

// One authorization-code request with PKCE (S256). The state, the nonce and the code verifier
// are made here, fresh for every request; no client secret is ever sent.
class OAuthAuthorizationRequest
{
public:
    inline static const QString responseTypeCode = QStringLiteral("code");

    OAuthAuthorizationRequest(const OAuthServiceConfiguration &configuration, const QString &clientID,
                              const QStringList &scopes, const QUrl &redirectURL, const QString &responseType,
                              const QMap<QString, QString> &additionalParameters);

    const OAuthServiceConfiguration &configuration() const { return m_configuration; }
    const QString &clientID() const { return m_clientID; }
    const QStringList &scopes() const { return m_scopes; }
    const QUrl &redirectURL() const { return m_redirectURL; }
    const QString &responseType() const { return m_responseType; }
    const QString &state() const { return m_state; }
    const QString &nonce() const { return m_nonce; }
    const QString &codeVerifier() const { return m_codeVerifier; }
    const QString &codeChallenge() const { return m_codeChallenge; }
    const QString &codeChallengeMethod() const { return m_codeChallengeMethod; }
    const QMap<QString, QString> &additionalParameters() const { return m_additionalParameters; }

    // The authorization endpoint with every parameter of the request in its query (scopes joined
    // by spaces); a query the endpoint already has is kept in front.
    QUrl authorizationRequestURL() const;

private:
    OAuthServiceConfiguration m_configuration;
    QString m_clientID;
    QStringList m_scopes;
    QUrl m_redirectURL;
    QString m_responseType;
    QString m_state;
    QString m_nonce;
    QString m_codeVerifier;
    QString m_codeChallenge;
    QString m_codeChallengeMethod;
    QMap<QString, QString> m_additionalParameters;
};
