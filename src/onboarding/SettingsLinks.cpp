/*
 * Builds addresses on the configured web site by putting a path, and optionally a query and
 * fragment, on the service URL. An empty or invalid configured URL gives an empty QUrl.
 */
#include "onboarding/SettingsLinks.h"

#include "platform/ServiceConfig.h"

#include <QDesktopServices>

namespace SettingsLinks {

QUrl page(const QString &path, const QString &query, const QString &fragment)
{
    QUrl url = ServiceConfig::url(ServiceConfig::Service::Website);
    if (url.isEmpty() || !url.isValid())
        return {};
    // setPath replaces any path the configured URL had, so every page is rooted at the site's
    // host.
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(query);
    if (!fragment.isEmpty())
        url.setFragment(fragment);
    return url;
}

// "/" is just a probe: any path gives an empty result exactly when no usable site is configured.
bool isAvailable() { return !page(QStringLiteral("/")).isEmpty(); }

void open(const QString &path, const QString &query, const QString &fragment)
{
    const QUrl url = page(path, query, fragment);
    if (!url.isEmpty())
        QDesktopServices::openUrl(url);
}

} // namespace SettingsLinks
