/*
 * Resolves each remote service's address and keys from, in order, an environment variable,
 * services.ini in the config directory, and a built-in value. url() checks the text and returns an
 * empty QUrl when refused, logging each refused text once per run; refusedAddress() runs the same
 * checks to report why, showing only scheme and host. An address must be https, or http on a
 * loopback host, and every one but the update feed must be a bare origin. The lookup runs on every
 * call, rereading the file each time.
 */
#include "platform/ServiceConfig.h"

#include "platform/OwnFiles.h"
#include "platform/Paths.h"
#include "platform/PlatformLog.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QSet>
#include <QSettings>

namespace {

QString defaultFor(ServiceConfig::Service service)
{
    using S = ServiceConfig::Service;
    // Values outside the enum fall through to the empty string after the switch.
    switch (service) {
    case S::Identity: return QStringLiteral(PLUMETTA_DEFAULT_IDENTITY_URL);
    case S::Auth: return QStringLiteral(PLUMETTA_DEFAULT_AUTH_URL);
    case S::Api: return QStringLiteral(PLUMETTA_DEFAULT_API_URL);
    case S::Marketing: return QStringLiteral(PLUMETTA_DEFAULT_MARKETING_URL);
    case S::Website: return QStringLiteral(PLUMETTA_DEFAULT_WEBSITE_URL);
    case S::Analytics: return QStringLiteral(PLUMETTA_DEFAULT_ANALYTICS_URL);
    case S::UpdateFeed: return QStringLiteral(PLUMETTA_DEFAULT_UPDATE_FEED_URL);
    }
    return {};
}

QString lookup(const QString &envName, const QString &iniKey, const QString &builtIn)
{
    // Trimmed: a variable holding only spaces counts as unset and the file is read.
    const QString env = qEnvironmentVariable(envName.toLatin1().constData()).trimmed();
    if (!env.isEmpty())
        return env;
    // Only a regular file is read (a link to one too: the program never writes this file). A pipe
    // in its place would hold the reader for ever.
    const QString path = Paths::configDir() + QStringLiteral("/services.ini");
    const QFileInfo info(path);
    // A missing file passes this check; QSettings then finds no value and the built-in is
    // returned.
    if (info.exists() && !info.isFile())
        return builtIn;
    // One this large is nothing a person wrote: reading it would hold every request's lookup.
    if (OwnFiles::setAsideIfLarger(path, OwnFiles::largestSettingsFile)) {
        PlatformLog::error(QStringLiteral("config"),
                           QStringLiteral("services.ini is larger than 1 MB: set aside as unreadable, the "
                                          "built-in service addresses are used"));
        return builtIn;
    }
    // Built on every lookup, so an edit to the file takes effect at the next call.
    const QSettings ini(path, QSettings::IniFormat);
    // A key set to empty or spaces does not override the built-in value.
    const QString fromFile = ini.value(iniKey).toString().trimmed();
    if (!fromFile.isEmpty())
        return fromFile;
    return builtIn;
}

// Why a configured address is not used; nullopt when it is fine.
std::optional<ServiceConfig::Refusal> refusal(ServiceConfig::Service service, const QUrl &url)
{
    using R = ServiceConfig::Refusal;
    // Checks run in this order and the first that fails is named: an http address with a path on a
    // non-loopback host is reported insecure, not notOrigin.
    if (!url.isValid() || url.host().isEmpty())
        return R::invalid;
    if (!ServiceConfig::isAcceptableAddress(url))
        return R::insecure;
    // The update feed names a document; every other address is a base that paths are joined to.
    if (service != ServiceConfig::Service::UpdateFeed && !ServiceConfig::isOrigin(url))
        return R::notOrigin;
    return std::nullopt;
}

QString refusalText(ServiceConfig::Refusal why)
{
    switch (why) {
    case ServiceConfig::Refusal::invalid: return QStringLiteral("not a valid address");
    case ServiceConfig::Refusal::insecure: return QStringLiteral("not https, and not http on a loopback host");
    case ServiceConfig::Refusal::notOrigin:
        return QStringLiteral("not an origin: it has a path, query, fragment or user information");
    }
    return {};
}

// Scheme and host only: the refused text may carry user information.
QString shownAddress(const QUrl &url)
{
    // An address with no host is shown as an empty string.
    return url.host().isEmpty() ? QString() : url.scheme() + QStringLiteral("://") + url.host();
}

QString configuredText(ServiceConfig::Service service)
{
    const QString n = ServiceConfig::name(service);
    // UPDATE_FEED, for one, gives the file key update_feed_url; the variable is the prefix, the
    // name and _URL.
    return lookup(QStringLiteral("PLUMETTA_") + n + QStringLiteral("_URL"), n.toLower() + QStringLiteral("_url"),
                  defaultFor(service));
}

// Once per address and run: the lookup runs for every request.
void logRefusalOnce(const QString &name, const QString &text, const QUrl &url, const QString &why)
{
    static QMutex mutex;
    static QSet<QString> logged;
    {
        QMutexLocker lock(&mutex);
        // Keyed by service and text, so a changed address for the same service is logged again.
        const QString key = name + u'\n' + text;
        if (logged.contains(key))
            return;
        logged.insert(key);
    }
    // Logged after the lock is let go, with only scheme and host of the refused text.
    const QString shown = url.host().isEmpty() ? QString() : QStringLiteral(" (") + shownAddress(url) + u')';
    PlatformLog::warn(QStringLiteral("config"),
                      QStringLiteral("The configured %1 address%2 is refused: %3; the service counts as not configured")
                          .arg(name, shown, why));
}

} // namespace

namespace ServiceConfig {

QString name(Service service)
{
    switch (service) {
    case Service::Identity: return QStringLiteral("IDENTITY");
    case Service::Auth: return QStringLiteral("AUTH");
    case Service::Api: return QStringLiteral("API");
    case Service::Marketing: return QStringLiteral("MARKETING");
    case Service::Website: return QStringLiteral("WEBSITE");
    case Service::Analytics: return QStringLiteral("ANALYTICS");
    case Service::UpdateFeed: return QStringLiteral("UPDATE_FEED");
    }
    return {};
}

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isOrigin(const QUrl &url)
{
    // A lone "/" still counts: a base with a trailing slash passes, one ending in /v1 does not.
    return (url.path().isEmpty() || url.path() == u"/") && !url.hasQuery() && !url.hasFragment()
        && url.userInfo().isEmpty();
}

bool isAcceptableAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && isLoopback(url);
}

QUrl url(Service service)
{
    const QString text = configuredText(service);
    // Nothing configured anywhere gives an empty QUrl without a log line.
    if (text.isEmpty())
        return {};
    // StrictMode makes a malformed text invalid, which the first check below refuses.
    const QUrl u(text, QUrl::StrictMode);
    const std::optional<Refusal> why = refusal(service, u);
    if (!why)
        return u;
    logRefusalOnce(name(service), text, u, refusalText(*why));
    return {};
}

// The same checks as url(), but the refusal is returned rather than logged.
std::optional<RefusedAddress> refusedAddress(Service service)
{
    const QString text = configuredText(service);
    if (text.isEmpty())
        return std::nullopt;
    const QUrl u(text, QUrl::StrictMode);
    const std::optional<Refusal> why = refusal(service, u);
    if (!why)
        return std::nullopt;
    return RefusedAddress{*why, shownAddress(u)};
}

// The keys get no checks: whatever the lookup finds is returned, possibly empty.
QString analyticsKey()
{
    return lookup(QStringLiteral("PLUMETTA_ANALYTICS_KEY"), QStringLiteral("analytics_key"),
                  QStringLiteral(PLUMETTA_DEFAULT_ANALYTICS_KEY));
}

QString updatePublicKey()
{
    return lookup(QStringLiteral("PLUMETTA_UPDATE_PUBLIC_KEY"), QStringLiteral("update_public_key"),
                  QStringLiteral(PLUMETTA_DEFAULT_UPDATE_PUBLIC_KEY));
}

} // namespace ServiceConfig
