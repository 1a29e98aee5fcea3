#pragma once

#include "ui/WindowActivation.h"

#include <QList>

// Records what the application asks of the window system's activation; installs itself as the
// shared one for its lifetime. The calls still reach the real activation.
class RecordingActivation : public WindowActivation
{
public:
    RecordingActivation() { AppActivation::setShared(this); }
    ~RecordingActivation() override { AppActivation::setShared(nullptr); }

    void setPolicy(ActivationPolicy policy) override
    {
        policySets.append(policy);
        AppActivation::setPolicy(policy);
    }
    void activateIgnoringOtherApps() override
    {
        ++activations;
        WindowActivation::activateIgnoringOtherApps();
    }

    QList<ActivationPolicy> policySets;
    int activations = 0;
};
