/*
 * Tracks whether synthetic key input is possible. The reading comes through a replaceable
 * function, once at construction and again each time the application becomes active. Observers
 * hear of it only on a change: isTrustedChanged fires when the value differs, and onGranted only
 * on a change from false to true.
 */
#include "autoplumet/AccessibilityPermission.h"

#include "platform/x11/X11SyntheticInput.h"

#include <QGuiApplication>

AccessibilityPermission::AccessibilityPermission(QObject *parent)
    : AccessibilityPermission(&AccessibilityPermission::systemTrust, parent)
{
}

AccessibilityPermission::AccessibilityPermission(TrustReading readTrust, QObject *parent)
    : QObject(parent)
    , m_readTrust(readTrust ? std::move(readTrust) : TrustReading(&AccessibilityPermission::systemTrust))
    , m_isTrusted(m_readTrust())
{
    // Without a QGuiApplication there is no state signal to follow; the first reading stays until
    // recheck() is called.
    if (!qGuiApp)
        return;
    // The recheck runs on a later turn of the main loop; it is dropped when the watcher has gone.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            QMetaObject::invokeMethod(this, &AccessibilityPermission::recheck, Qt::QueuedConnection);
    });
}

void AccessibilityPermission::recheck()
{
    const bool trusted = m_readTrust();
    // Worked out before setTrusted() updates m_isTrusted: a stored false and a new true give
    // granted, while true and true do not.
    const bool granted = trusted && !m_isTrusted;
    setTrusted(trusted);
    if (granted && onGranted)
        onGranted();
}

bool AccessibilityPermission::requestPrompt()
{
    setTrusted(m_readTrust());
    return m_isTrusted;
}

void AccessibilityPermission::openSystemSettings() {}

bool AccessibilityPermission::systemTrust()
{
    // Any platform other than xcb, such as a native Wayland client, always reads as untrusted.
    return QGuiApplication::platformName() == QLatin1String("xcb") && X11SyntheticInput::isAvailable();
}

void AccessibilityPermission::setTrusted(bool trusted)
{
    if (trusted == m_isTrusted)
        return;
    m_isTrusted = trusted;
    Q_EMIT isTrustedChanged(trusted);
}
