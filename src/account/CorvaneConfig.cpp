/*
 * Stores the configuration exactly as given. withAutoInstallID fills in a missing install
 * identifier from the persisted one of the same app slug.
 */
#include "account/CorvaneConfig.h"

#include "account/CorvaneInstallMetrics.h"

CorvaneConfig::CorvaneConfig(const QUrl &authorityURL, const QUrl &identityURL, const QString &appSlug,
                             const QString &clientID, const QString &clientVersion, const QString &libVersion,
                             const QUrl &redirectURI, AuthScheme preferredScheme,
                             const std::optional<QString> &keychainAccessGroup, const QStringList &scopes,
                             QNetworkAccessManager *urlSession, const CorvaneLogger &logger,
                             const std::optional<QString> &installID)
    : m_authorityURL(authorityURL)
    , m_identityURL(identityURL)
    , m_appSlug(appSlug)
    , m_clientID(clientID)
    , m_clientVersion(clientVersion)
    , m_libVersion(libVersion)
    , m_redirectURI(redirectURI)
    , m_preferredScheme(preferredScheme)
    , m_keychainAccessGroup(keychainAccessGroup)
    , m_scopes(scopes)
    , m_urlSession(urlSession)
    , m_logger(logger)
    , m_installID(installID)
{
}

CorvaneConfig CorvaneConfig::withAutoInstallID() const
{
    // An install ID that is present is kept even when it is empty.
    if (m_installID)
        return *this;
    CorvaneConfig copy = *this;
    // Only the install ID differs from this configuration; the HTTP client pointer is copied, not
    // the client it points to.
    copy.m_installID = CorvaneInstallMetrics(m_appSlug).installID();
    return copy;
}
