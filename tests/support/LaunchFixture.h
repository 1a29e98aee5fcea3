#pragma once

#include "app/AppDelegate.h"
#include "platform/AppActivation.h"

#include <QList>
#include <QUrl>

// Records what the application asks of the window system's activation.
class RecordingActivation : public AppActivation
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
        AppActivation::activateIgnoringOtherApps();
    }

    QList<ActivationPolicy> policySets;
    int activations = 0;
};

// The account side of the delegate, with answers a test chooses.
class FakeAccountLink : public AppDelegate::AccountLink
{
public:
    FakeAccountLink() { AppDelegate::setAccountLink(this); }
    ~FakeAccountLink() override { AppDelegate::setAccountLink(nullptr); }

    bool didCompleteLaunchRestore() const override { return restored; }
    bool launchIsSignedIn() const override { return signedIn; }
    bool resumeSignIn(const QUrl &url) override
    {
        resumed.append(url);
        return signInPending;
    }
    void cancelSignIn() override { ++cancels; }
    std::optional<QString> currentSessionAccountId() const override { return sessionAccountId; }
    QStringList welcomeAcknowledgedIds() const override { return acknowledged; }

    bool restored = true;
    bool signedIn = false;
    bool signInPending = true;
    std::optional<QString> sessionAccountId;
    QStringList acknowledged;
    QList<QUrl> resumed;
    int cancels = 0;
};

#include "app/PlumettaApp.h"
#include "panel/MenuBarPanelController.h"
#include "panel/StatusItem.h"
#include "support/FakePointerMonitor.h"

// A tray item that is always there, for the offscreen platform.
class FakeStatusItem : public StatusItem
{
public:
    void setIcon(const QIcon &) override {}
    void setToolTip(const QString &) override {}
    void show() override { shown = true; }
    bool hasButton() const override { return true; }
    QRect geometry() const override { return {700, 0, 24, 24}; }
    bool shown = false;
};

// The application as the entry makes it, with the process-wide pieces a test must not touch
// (crash handlers, the real tray and pointer monitor) replaced. Restores the panel controller.
class TestApp
{
public:
    explicit TestApp(const QStringList &arguments = {QStringLiteral("plumetta")}, PlumettaApp::Hooks hooks = {})
    {
        if (!hooks.installCrashCapture)
            hooks.installCrashCapture = [] {};
        MenuBarPanelController::shared().setStatusItemForTesting(std::make_unique<FakeStatusItem>());
        MenuBarPanelController::shared().setPointerMonitorForTesting(std::make_unique<FakePointerMonitor>());
        app = std::make_unique<PlumettaApp>(arguments, std::move(hooks));
    }
    ~TestApp()
    {
        app.reset();
        MenuBarPanelController::shared().resetForTesting();
    }
    AppDelegate *delegate() const { return app->appDelegate(); }

    std::unique_ptr<PlumettaApp> app;
};
