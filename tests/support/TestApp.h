#pragma once

#include "app/AppDelegate.h"
#include "app/PlumettaApp.h"
#include "panel/MenuBarPanelController.h"
#include "support/FakePointerMonitor.h"
#include "support/FakeStatusItem.h"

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
        panel()->adoptStatusItem(std::make_unique<FakeStatusItem>());
        panel()->adoptPointerMonitor(std::make_unique<FakePointerMonitor>());
    }
    AppDelegate *delegate() const { return app->appDelegate(); }
    MenuBarPanelController *panel() const { return app->panelController(); }

    std::unique_ptr<PlumettaApp> app;
};
