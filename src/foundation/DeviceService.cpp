#include "foundation/DeviceService.h"

#include "foundation/KeychainHelper.h"
#include "platform/Preferences.h"
#include "platform/Version.h"

#include <QFile>
#include <QSysInfo>
#include <QUuid>

namespace {
const QString kKeychainKey = QStringLiteral("deviceId");
const QString kLegacyPreference = QStringLiteral("plumetta.deviceId");
} // namespace

DeviceService::DeviceService(QObject *parent)
    : QObject(parent)
    , m_currentDeviceId(resolveDeviceId())
{
}

QString DeviceService::resolveDeviceId()
{
    if (const auto stored = KeychainHelper::load(kKeychainKey); stored && !stored->isEmpty())
        return *stored;

    Preferences &prefs = Preferences::shared();
    const QString legacy = prefs.stringValue(kLegacyPreference);
    if (!legacy.isEmpty()) {
        // The preference is the only other copy: it goes only once a lasting store holds the value
        // (the memory fallback without a Secret Service does not count), read back to be sure.
        if (KeychainHelper::save(legacy, kKeychainKey) && KeychainHelper::load(kKeychainKey) == legacy)
            prefs.remove(kLegacyPreference);
        return legacy;
    }

    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // A failed save goes unnoticed: the value serves this run and the next launch tries again.
    KeychainHelper::save(made, kKeychainKey);
    return made;
}

QString DeviceService::appVersion() const
{
    const QString version = QString::fromLatin1(plumetta::kVersion);
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

QString DeviceService::currentDeviceName() const { return deviceName(prettyHostName(), QSysInfo::machineHostName()); }

QString DeviceService::deviceName(const QString &prettyHostName, const QString &hostName)
{
    QString name = !prettyHostName.isEmpty() ? prettyHostName : hostName;
    if (name.isEmpty())
        name = QStringLiteral("Linux");
    if (name.endsWith(QStringLiteral(".local")))
        name.chop(6);
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString DeviceService::prettyHostName()
{
    QFile file(QStringLiteral("/etc/machine-info"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Shell-style KEY=value lines; the value may be quoted.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QStringLiteral("PRETTY_HOSTNAME=")))
            continue;
        QString value = line.mid(16);
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
        value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        return value;
    }
    return {};
}
