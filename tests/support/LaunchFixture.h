#pragma once

#include "app/AppDelegate.h"
#include "app/PlumettaApp.h"
#include "panel/MenuBarPanelController.h"
#include "support/FakeAccountLink.h"
#include "support/FakePointerMonitor.h"
#include "support/FakeStatusItem.h"
#include "support/RecordingActivation.h"
#include "support/TestEnvironment.h"

#include <memory>

// The application as the entry makes it, with the process-wide pieces a test must not touch
// (crash handlers, the real tray icon and pointer monitor) replaced.
class TestApp
{
public:
    explicit TestApp(const QStringList &arguments = {QStringLiteral("plumetta")}, PlumettaApp::Hooks hooks = {})
    {
        if (!hooks.installCrashCapture)
            hooks.installCrashCapture = [] {};
        app = std::make_unique<PlumettaApp>(arguments, std::move(hooks));
        panel()->setStatusItemForTesting(std::make_unique<FakeStatusItem>());
        panel()->setPointerMonitorForTesting(std::make_unique<FakePointerMonitor>());
    }
    AppDelegate *delegate() const { return app->appDelegate(); }
    MenuBarPanelController *panel() const { return app->panelController(); }

    std::unique_ptr<PlumettaApp> app;
};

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
