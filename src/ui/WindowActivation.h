#pragma once

#include "platform/AppActivation.h"

class QWidget;

// The activation of the application's widgets: the policy moves its visible ordinary windows on
// or off the taskbar (EWMH skip-taskbar), and activation raises one of its top-level widgets.
class WindowActivation : public AppActivation
{
public:
    void activateIgnoringOtherApps() override;
    bool hasVisibleOrdinaryWindow() const override;

    static bool isOrdinaryWindow(const QWidget *widget);

    // Makes one the process-wide activation for the rest of the process.
    static void installShared();

protected:
    void applyPolicy(ActivationPolicy policy) override;
};
