/*
 * Discovers an issuer's OpenID configuration and presents authorization requests in an external
 * user agent. discover fetches the discovery document with a size and time limit. It requires an
 * absolute authorization endpoint at an acceptable address without user information, and it maps
 * every failure to a fixed OAuthError whose text holds no URL. present builds the pending session
 * before it asks the user agent to open the request URL, so a failure to open can be reported
 * through that session.
 */
#include "account/internal/OAuthClient.h"

#include "account/internal/OAuthError.h"
#include "account/internal/OAuthUserAgent.h"
#include "foundation/Log.h"
#include "platform/Network.h"
#include "platform/ServiceConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

namespace OAuthClient {

namespace {

OAuthError unreachable()
{
    return OAuthError(OAuthError::generalDomain, OAuthError::networkError,
                      QStringLiteral("The sign-in service could not be reached."));
}

OAuthError badDocument()
{
    return OAuthError(OAuthError::generalDomain, OAuthError::invalidDiscoveryDocument,
                      QStringLiteral("The sign-in service's configuration could not be read."));
}

// Accepts only a string that parses strictly, is absolute and has a host. A relative "/authorize"
// or a host-less "urn:x" gives nothing.
std::optional<QUrl> absoluteUrl(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

QCoro::Task<OAuthServiceConfiguration> discover(QUrl issuer)
{
    // An issuer path "/realm" becomes "/realm/.well-known/openid-configuration", and an empty path
    // becomes "/.well-known/openid-configuration". The issuer's query and fragment are dropped.
    QUrl url = issuer;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral(".well-known/openid-configuration"));
    url.setQuery(QString());
    url.setFragment(QString());
    // Checked after the URL is built, so an empty or relative issuer fails as unreachable without
    // any request being sent.
    if (issuer.isEmpty() || !url.isValid() || url.isRelative())
        throw unreachable();

    QNetworkRequest request = Network::request(url, discoveryTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    const Network::Answer answer = co_await Network::finish(Network::shared().get(request), discoveryBodyLimit);
    // Checked before the status, so an oversized 200 answer counts as a bad document rather than
    // an unreachable service.
    if (answer.tooLarge) {
        Log(QStringLiteral("auth"))
            .warn(QStringLiteral("sign-in configuration refused: the answer is larger than %1 bytes")
                      .arg(discoveryBodyLimit));
        throw badDocument();
    }
    // Our own texts: the transfer's error string names the URL.
    if (!answer.isSuccess())
        throw unreachable();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw badDocument();
    const QJsonObject object = document.object();
    const std::optional<QUrl> authorization = absoluteUrl(object.value(QStringLiteral("authorization_endpoint")));
    if (!authorization)
        throw badDocument();
    // The browser gets the state, the nonce and the code challenge: only at an address the
    // configured ones could be. Scheme and host only in the log: the rest may be anything.
    if (!ServiceConfig::isAcceptableAddress(*authorization)) {
        Log(QStringLiteral("auth"))
            .warn(QStringLiteral(
                      "sign-in configuration refused: its authorization address (%1 at %2) is not https, and not "
                      "http on a loopback host")
                      .arg(authorization->scheme(), authorization->host()));
        throw badDocument();
    }
    // User information in the address would go to the browser (and its history) as it stands, as
    // it may not in a configured address.
    if (!authorization->userInfo().isEmpty()) {
        Log(QStringLiteral("auth"))
            .warn(QStringLiteral("sign-in configuration refused: its authorization address (%1 at %2) holds user "
                                 "information")
                      .arg(authorization->scheme(), authorization->host()));
        throw badDocument();
    }
    OAuthServiceConfiguration configuration;
    // Falls back to the issuer that was asked for when the document's "issuer" is missing or not
    // absolute. A missing token endpoint is left as an empty QUrl here and is no error.
    configuration.issuer = absoluteUrl(object.value(QStringLiteral("issuer"))).value_or(issuer);
    configuration.authorizationEndpoint = *authorization;
    configuration.tokenEndpoint = absoluteUrl(object.value(QStringLiteral("token_endpoint"))).value_or(QUrl());
    co_return configuration;
}

std::shared_ptr<OAuthSession> present(const OAuthAuthorizationRequest &request, OAuthUserAgent &userAgent,
                                      OAuthSession::Completion completion)
{
    // The session exists before the user agent is asked, so a failure to open can run its
    // completion and still hand back that same session.
    auto session = std::make_shared<OAuthSession>(request, std::move(completion));
    if (!userAgent.openUrl(request.authorizationRequestURL())) {
        session->fail(OAuthError(OAuthError::generalDomain, OAuthError::browserUnavailable,
                                 QStringLiteral("The browser could not be opened.")));
    }
    return session;
}

} // namespace OAuthClient
