#pragma once

#include "support/FakeAccountLink.h"
#include "support/RecordingActivation.h"
#include "support/TestApp.h"
#include "support/TestEnvironment.h"

// Where a launch test starts: its own files, an account side whose answers the test sets, the
// activation recorded, and the application with the launch's waits shortened.
struct LaunchFixture
{
    explicit LaunchFixture(const QStringList &arguments = {QStringLiteral("plumetta")})
        : app(arguments)
    {
        delegate()->setAccountLink(&link);
        delegate()->setTimings(fastTimings());
    }

    static AppDelegate::Timings fastTimings()
    {
        AppDelegate::Timings t;
        t.restorePollMs = 1;
        t.gateDelayMs = 0;
        t.panelAfterOnboardingMs = 0;
        t.translocationAlertMs = 0;
        return t;
    }

    AppDelegate *delegate() const { return app.delegate(); }
    MenuBarPanelController *panel() const { return app.panel(); }

    TestEnvironment env;
    FakeAccountLink link;
    RecordingActivation activation;
    TestApp app;
};
