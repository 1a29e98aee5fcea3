#pragma once

// The application's activation policy. "Regular": its ordinary windows have a taskbar entry and
// it may take the focus; "accessory": it lives in the tray and its windows stay off the taskbar.
enum class ActivationPolicy { Regular, Accessory };

// The process-wide policy and activation. The windows are the widget layer's: the default here
// only records the policy (a process without windows); the application installs the one that
// moves its windows (WindowActivation), and tests install a subclass to watch the calls.
class AppActivation
{
public:
    virtual ~AppActivation() = default;

    virtual ActivationPolicy policy() const;
    // Records the policy and applies it to the visible ordinary windows.
    virtual void setPolicy(ActivationPolicy policy);
    // Brings the frontmost ordinary window (else any visible window) forward with the focus.
    virtual void activateIgnoringOtherApps();
    // A visible top-level window that is not a panel, tool window, popup, dialog or the tray
    // icon's own window.
    virtual bool hasVisibleOrdinaryWindow() const;

    static AppActivation &shared();
    // nullptr restores the default. The caller keeps ownership.
    static void setShared(AppActivation *activation);

protected:
    // Moves the visible ordinary windows on or off the taskbar after a change of policy.
    virtual void applyPolicy(ActivationPolicy policy);

private:
    ActivationPolicy m_policy = ActivationPolicy::Regular;
};
