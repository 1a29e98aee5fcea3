#include "foundation/Constants.h"

#include "platform/ServiceConfig.h"
#include "platform/Version.h"

namespace Constants {

QString bundleIdentifier() { return QString::fromLatin1(plumetta::kBundleIdentifier); }

QString versionFrom(const QString &buildVersion)
{
    return buildVersion.isEmpty() ? QStringLiteral("0.1.25") : buildVersion;
}

QString version() { return versionFrom(QString::fromLatin1(plumetta::kVersion)); }

namespace Analytics {

QString postHogHost()
{
    const QUrl url = ServiceConfig::url(ServiceConfig::Service::Analytics);
    if (url.isEmpty())
        return {};
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash
                  | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace Analytics

} // namespace Constants
