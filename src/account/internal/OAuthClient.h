#pragma once

#include "account/internal/OAuthAuthorizationRequest.h"
#include "account/internal/OAuthServiceConfiguration.h"
#include "account/internal/OAuthSession.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

class OAuthUserAgent;

// Our own small OAuth 2.0 / OpenID Connect client: issuer discovery and presenting an
// authorization request in an external user agent. Lives on the main thread.
namespace OAuthClient {

inline constexpr int discoveryTimeoutMs = 60 * 1000;
// A discovery document is a few hundred bytes of addresses and names; reading stops past this.
inline constexpr qint64 discoveryBodyLimit = 1024 * 1024;

// GET ".well-known/openid-configuration" under the issuer. Throws OAuthError (general domain):
// networkError when the service cannot be reached or answers another status than 2xx,
// invalidDiscoveryDocument when the document has no usable "authorization_endpoint", names one
// that is neither https nor http on a loopback host, or is larger than discoveryBodyLimit (both
// logged).
QCoro::Task<OAuthServiceConfiguration> discover(QUrl issuer);

// Opens the request's authorization URL in the user agent and returns the pending session at
// once. When the user agent cannot open it, the completion has run (browserUnavailable) before
// this returns, and the returned session is already done.
std::shared_ptr<OAuthSession> present(const OAuthAuthorizationRequest &request, OAuthUserAgent &userAgent,
                                      OAuthSession::Completion completion);

} // namespace OAuthClient
