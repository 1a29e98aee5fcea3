/*
 * Supplies the application's identity strings: the bundle identifier and version from build
 * constants, the system version cut down to three numeric parts, and the analytics host taken from
 * the configured service address. version() and systemVersion() pass their real input to
 * versionFrom() and systemVersionFrom(), which hold the rules.
 */
#include "foundation/Constants.h"

#include "platform/ServiceConfig.h"
#include "platform/Version.h"

#include <QStringList>
#include <QSysInfo>

namespace Constants {

QString bundleIdentifier() { return QString::fromLatin1(plumetta::kBundleIdentifier); }

QString versionFrom(const QString &buildVersion)
{
    return buildVersion.isEmpty() ? QStringLiteral("0.1.25") : buildVersion;
}

QString version() { return versionFrom(QString::fromLatin1(plumetta::kVersion)); }

QString systemVersion() { return systemVersionFrom(QSysInfo::kernelVersion()); }

QString systemVersionFrom(const QString &text)
{
    // The numbers and dots it starts with, up to the first dot without a number after it.
    qsizetype end = 0;
    while (end < text.size() && ((text[end] >= u'0' && text[end] <= u'9') || text[end] == u'.'))
        ++end;
    QStringList parts;
    for (const QStringView number : QStringView(text).left(end).split(u'.')) {
        if (number.isEmpty() || parts.size() == 3)
            break;
        // Going through a number drops leading zeros, so "06" becomes "6".
        parts.append(QString::number(number.toULongLong()));
    }
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return parts.join(u'.');
}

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
