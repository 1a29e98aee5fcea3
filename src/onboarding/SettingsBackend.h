#pragma once

#include "account/ProviderHint.h"
#include "session/SignInResult.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// What the Settings form asks of the rest of the application: the account, sync, updates, the
// manual diagnostic report and the two application actions (the welcome gate after a sign-in and
// the relaunch after a reset). The running application uses SessionSettingsBackend; tests a fake.
// The tasks run on the main thread and may end after the form has gone.
class SettingsBackend : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // --- account
    virtual bool isAuthenticated() const = 0;
    virtual bool isAuthenticating() const = 0;
    virtual QString accountEmail() const = 0;
    virtual QString accountDisplayName() const = 0;
    // The sign-in is kept in memory only (no keyring runs): it lasts until the program quits.
    virtual bool signInLastsUntilQuit() const { return false; }
    virtual QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint> provider) = 0;
    virtual void cancelSignIn() = 0;
    virtual void signOut() = 0;
    // False when there was nothing to reset with (the account side is gone): no relaunch follows.
    virtual QCoro::Task<bool> resetAndClearLocalData() = 0;
    virtual void presentPostAuthGateIfNeeded() = 0;
    virtual void relaunchForReset() = 0;

    // --- sync
    virtual bool syncEnabled() const = 0;
    virtual void setSyncEnabled(bool enabled) = 0;
    virtual QDateTime lastSyncedAt() const = 0;

    // --- updates
    virtual bool canCheckForUpdates() const = 0;
    // Whether an update feed is configured. Without one a check the user asks for only tells
    // them that updates are unavailable.
    virtual bool hasUpdateFeed() const { return true; }
    virtual std::optional<QString> updateStatusMessage() const = 0;
    virtual void checkForUpdates() = 0;

    // --- diagnostics: the report's short code, or the error's message.
    struct UploadResult
    {
        std::optional<QString> code;
        QString errorMessage;
    };
    // Never throws: a failure is the result's error message.
    virtual QCoro::Task<UploadResult> uploadDiagnosticReport() = 0;

Q_SIGNALS:
    // The signed-in state, the e-mail or the sign-in progress changed.
    void accountChanged();
    void lastSyncedAtChanged();
    void updatesChanged();
};
