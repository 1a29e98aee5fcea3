#pragma once

class QWidget;

// The application's activation policy. "Regular": its ordinary windows have a taskbar entry and
// it may take the focus; "accessory": it lives in the tray and its windows stay off the taskbar.
enum class ActivationPolicy { Regular, Accessory };

// The process-wide policy and activation. Tests install a subclass to watch the calls.
class AppActivation
{
public:
    virtual ~AppActivation() = default;

    virtual ActivationPolicy policy() const;
    // Records the policy and moves the visible ordinary windows on or off the taskbar.
    virtual void setPolicy(ActivationPolicy policy);
    // Brings the frontmost ordinary window (else any visible window) forward with the focus.
    virtual void activateIgnoringOtherApps();
    // A visible top-level window that is not a panel, tool window, popup, dialog or the tray
    // icon's own window.
    virtual bool hasVisibleOrdinaryWindow() const;

    static bool isOrdinaryWindow(const QWidget *widget);

    static AppActivation &shared();
    // nullptr restores the default. The caller keeps ownership.
    static void setShared(AppActivation *activation);

private:
    ActivationPolicy m_policy = ActivationPolicy::Regular;
};
