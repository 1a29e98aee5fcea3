#pragma once

#include "onboarding/SettingsBackend.h"

#include <QPointer>

#include <functional>

class SubscriptionService;
class SyncService;
class UpdaterService;

// The Settings form's backend over the application's services. The two application actions come
// from the application entry, which owns the delegate.
class SessionSettingsBackend : public SettingsBackend
{
    Q_OBJECT

public:
    struct AppActions
    {
        std::function<void()> presentPostAuthGateIfNeeded;
        std::function<void()> relaunchForReset;
    };

    SessionSettingsBackend(SubscriptionService *session, SyncService *sync, UpdaterService *updater, AppActions actions,
                           QObject *parent = nullptr);

    bool isAuthenticated() const override;
    bool isAuthenticating() const override;
    QString accountEmail() const override;
    QString accountDisplayName() const override;
    bool signInLastsUntilQuit() const override;
    QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint> provider) override;
    void cancelSignIn() override;
    void signOut() override;
    QCoro::Task<bool> resetAndClearLocalData() override;
    void presentPostAuthGateIfNeeded() override;
    void relaunchForReset() override;

    bool syncEnabled() const override;
    void setSyncEnabled(bool enabled) override;
    QDateTime lastSyncedAt() const override;

    bool canCheckForUpdates() const override;
    bool hasUpdateFeed() const override;
    std::optional<QString> updateStatusMessage() const override;
    void checkForUpdates() override;

    QCoro::Task<UploadResult> uploadDiagnosticReport() override;

private:
    QPointer<SubscriptionService> m_session;
    QPointer<SyncService> m_sync;
    QPointer<UpdaterService> m_updater;
    AppActions m_actions;
};
