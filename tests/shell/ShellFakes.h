/*
 * Two test doubles that each install themselves as the shared instance when constructed and set
 * the shared slot to null when destroyed. RecordingActivation records every policy set and counts
 * activations, then forwards each call to the base class so its behaviour still runs.
 * FakeAccountLink answers the delegate's account questions from public fields a test sets, and
 * records every sign-in resume and cancel.
 */
#pragma once

#include "platform/AppActivation.h"
#include "shell/AppDelegate.h"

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
        // Recorded before forwarding, so the policy appears in policySets even if the base call
        // does not return normally.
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
        // The URL is kept whatever the answer; with the default signInPending of true, every
        // resume reports a pending sign-in.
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
