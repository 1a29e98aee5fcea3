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
    const auto isDigit = [&text](qsizetype i) { return i < text.size() && text[i] >= u'0' && text[i] <= u'9'; };
    QStringList parts;
    qsizetype i = 0;
    // The first number, then up to two more, each after a dot.
    while (parts.size() < 3 && isDigit(parts.isEmpty() ? i : i + 1)) {
        if (!parts.isEmpty())
            ++i; // the dot
        const qsizetype start = i;
        while (isDigit(i))
            ++i;
        parts.append(QString::number(QStringView(text).mid(start, i - start).toULongLong()));
        if (i >= text.size() || text[i] != u'.')
            break;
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
