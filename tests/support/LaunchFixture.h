#pragma once

#include "support/FakeAccountLink.h"
#include "support/RecordingActivation.h"
#include "support/TestApp.h"
#include "support/TestEnvironment.h"

#include <functional>

// Where a launch test starts: its own files, an account side whose answers the test sets, the
// activation recorded, and the application with the launch's waits shortened. `adjust` changes
// what else the delegate is made with.
struct LaunchFixture
{
    using Adjust = std::function<void(AppDelegate::Services &)>;

    explicit LaunchFixture(const QStringList &arguments = {QStringLiteral("plumetta")}, Adjust adjust = {})
        : app(arguments, hooks(&link, std::move(adjust)))
    {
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

private:
    static PlumettaApp::Hooks hooks(FakeAccountLink *link, Adjust adjust)
    {
        PlumettaApp::Hooks hooks;
        hooks.adjustDelegate = [link, adjust = std::move(adjust)](AppDelegate::Services &services) {
            services.accountLink = link;
            services.timings = fastTimings();
            if (adjust)
                adjust(services);
        };
        return hooks;
    }
};
