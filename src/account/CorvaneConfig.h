#pragma once

#include "account/AuthScheme.h"
#include "foundation/CorvaneLogLevel.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

// The account package's configuration, built once by the application and never changed. It is
// stored as given and validated nowhere. The application takes the identity and auth base
// addresses from its service configuration, not from constants.
class CorvaneConfig
{
public:
    CorvaneConfig(const QUrl &authorityURL, const QUrl &identityURL, const QString &appSlug, const QString &clientID,
                  const QString &clientVersion, const QString &libVersion, const QUrl &redirectURI,
                  AuthScheme preferredScheme, const std::optional<QString> &keychainAccessGroup,
                  const QStringList &scopes, QNetworkAccessManager *urlSession, const CorvaneLogger &logger,
                  const std::optional<QString> &installID);

    // The OAuth / OpenID Connect issuer on the auth host.
    const QUrl &authorityURL() const { return m_authorityURL; }
    // Base address every identity endpoint path is resolved against.
    const QUrl &identityURL() const { return m_identityURL; }
    const QString &appSlug() const { return m_appSlug; }
    const QString &clientID() const { return m_clientID; }
    const QString &clientVersion() const { return m_clientVersion; }
    const QString &libVersion() const { return m_libVersion; }
    const QUrl &redirectURI() const { return m_redirectURI; }
    AuthScheme preferredScheme() const { return m_preferredScheme; }
    const std::optional<QString> &keychainAccessGroup() const { return m_keychainAccessGroup; }
    const QStringList &scopes() const { return m_scopes; }
    // The HTTP client identity requests go through (not owned).
    QNetworkAccessManager *urlSession() const { return m_urlSession; }
    // The package's log sink; an empty function means none.
    const CorvaneLogger &logger() const { return m_logger; }
    // Presence counts: an empty but present identifier is used as it is.
    const std::optional<QString> &installID() const { return m_installID; }

    // This configuration when installID is present; otherwise a copy whose installID is the
    // persisted install identifier of the same app slug (the access group is not used for it).
    CorvaneConfig withAutoInstallID() const;

private:
    QUrl m_authorityURL;
    QUrl m_identityURL;
    QString m_appSlug;
    QString m_clientID;
    QString m_clientVersion;
    QString m_libVersion;
    QUrl m_redirectURI;
    AuthScheme m_preferredScheme;
    std::optional<QString> m_keychainAccessGroup;
    QStringList m_scopes;
    QNetworkAccessManager *m_urlSession = nullptr;
    CorvaneLogger m_logger;
    std::optional<QString> m_installID;
};
