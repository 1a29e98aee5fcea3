#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The maker's service addresses and keys. Looked up, in order, in the environment
// (PLUMETTA_<NAME>_URL, PLUMETTA_ANALYTICS_KEY, PLUMETTA_UPDATE_PUBLIC_KEY), in
// $XDG_CONFIG_HOME/Plumetta/services.ini, and in the build-time defaults, which are empty.
// An address that is not https (or http on a loopback host), or that is not an origin (scheme, host
// and optional port; the update feed, a document, may have a path), counts as not configured, and
// the refusal is logged once per address.
namespace ServiceConfig {

enum class Service {
    Identity,  // PLUMETTA_IDENTITY_URL
    Auth,      // PLUMETTA_AUTH_URL
    Api,       // PLUMETTA_API_URL: notes and clipboard
    Marketing, // PLUMETTA_MARKETING_URL
    Website,   // PLUMETTA_WEBSITE_URL
    Analytics, // PLUMETTA_ANALYTICS_URL
    UpdateFeed // PLUMETTA_UPDATE_FEED_URL
};

// The configured base address, or an empty QUrl when none (or a refused one) is configured.
QUrl url(Service service);

// Why a configured address is not used.
enum class Refusal {
    invalid,   // not an address with a host
    insecure,  // neither https nor http on a loopback host
    notOrigin, // a path, query, fragment or user information beside the scheme, host and port
};
struct RefusedAddress
{
    Refusal why;
    // Its scheme and host ("http://example.com"), empty when it has no host: the refused text may
    // carry user information, which is shown nowhere.
    QString shown;
};
// The address configured for `service` when it is refused; nullopt when none is configured or it
// is used.
std::optional<RefusedAddress> refusedAddress(Service service);
// The environment/ini name of a service, e.g. "IDENTITY".
QString name(Service service);

QString analyticsKey();    // PLUMETTA_ANALYTICS_KEY, ini key analytics_key
QString updatePublicKey(); // PLUMETTA_UPDATE_PUBLIC_KEY, ini key update_public_key (base64 Ed25519)

// True for https, and for http on 127.0.0.1, ::1 or localhost.
bool isAcceptableAddress(const QUrl &url);
bool isLoopback(const QUrl &url);
// True without a path (other than "/"), query, fragment or user information.
bool isOrigin(const QUrl &url);

} // namespace ServiceConfig
