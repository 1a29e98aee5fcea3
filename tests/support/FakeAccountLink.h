/*
 * Answers the application delegate's account questions from public fields a test sets, and records
 * each resumed sign-in URL and counts cancels. Unlike the shell variant, it does not install
 * itself, so a test must hand it to the delegate.
 */
#pragma once

#include "app/AppDelegate.h"

#include <QList>
#include <QUrl>

// The account side of the application delegate, with answers a test chooses.
class FakeAccountLink : public AppDelegate::AccountLink
{
public:
    bool didCompleteLaunchRestore() const override { return restored; }
    bool launchIsSignedIn() const override { return signedIn; }
    bool resumeSignIn(const QUrl &url) override
    {
        resumed.append(url);
        // The URL is always recorded before the chosen answer is returned.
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
