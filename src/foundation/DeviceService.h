#pragma once

#include <QObject>
#include <QString>

// This installation's stable device identifier (kept in the secret store under "deviceId"), the
// application's version and a readable device name. Made once at start-up on the main thread;
// the identifier never changes afterwards and may be read from any thread.
class DeviceService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentDeviceId READ currentDeviceId CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString currentDeviceName READ currentDeviceName)

public:
    explicit DeviceService(QObject *parent = nullptr);

    // A lower-case UUID when this application made it; a value taken over from the legacy
    // preference "plumetta.deviceId" is kept exactly as it was. Never empty.
    const QString &currentDeviceId() const { return m_currentDeviceId; }
    // The build's version, or "unknown".
    QString appVersion() const;
    // The machine's pretty host name, else its host name, else "Linux"; without a trailing ".local".
    QString currentDeviceName() const;

    // The naming rule on its own inputs.
    static QString deviceName(const QString &prettyHostName, const QString &hostName);
    // The pretty host name set in the system's settings (/etc/machine-info), or empty.
    static QString prettyHostName();

private:
    static QString resolveDeviceId();

    const QString m_currentDeviceId;
};
