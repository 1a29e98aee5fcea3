#pragma once

#include <QObject>

#include <functional>

// Whether this application may post synthetic key presses to other applications, which the copy
// and paste shortcuts need. On Linux that holds when the application runs on X11 and the server
// offers the XTEST extension; there is no permission for the user to grant, but the reading is
// taken again each time the application becomes active, and onGranted runs when it turned true.
// Main thread only.
class AccessibilityPermission : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isTrusted READ isTrusted NOTIFY isTrustedChanged)

public:
    using TrustReading = std::function<bool()>;

    // Reads the system's answer (systemTrust()).
    explicit AccessibilityPermission(QObject *parent = nullptr);
    // Reads `readTrust` instead (tests); an empty one means the system's answer.
    explicit AccessibilityPermission(TrustReading readTrust, QObject *parent = nullptr);

    bool isTrusted() const { return m_isTrusted; }

    // Called when recheck() finds the trust newly granted.
    std::function<void()> onGranted;

    // Reads the trust again; a change from untrusted to trusted calls onGranted.
    void recheck();
    // Reads the trust again and answers it, without calling onGranted. Linux has no prompt to show.
    bool requestPrompt();
    // Linux has no settings page for this permission: does nothing.
    void openSystemSettings();

    // The X11 platform with the XTEST extension.
    static bool systemTrust();

Q_SIGNALS:
    void isTrustedChanged(bool isTrusted);

private:
    void setTrusted(bool trusted);

    TrustReading m_readTrust;
    bool m_isTrusted = false;
};
