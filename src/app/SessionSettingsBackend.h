#pragma once

#include "onboarding/SettingsBackend.h"

#include <QPointer>

class SubscriptionService;
class SyncService;
class UnsavedNotesQuestion;
class UpdaterService;

// The Settings form's backend over the application's services. The two application actions go
// out as signals, which the application connects to its delegate.
class SessionSettingsBackend : public SettingsBackend
{
    Q_OBJECT

public:
    SessionSettingsBackend(SubscriptionService *session, SyncService *sync, UpdaterService *updater,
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

    // Sign out while the notes cannot be saved asks this first; not owned, may be null, must outlive
    // the backend.
    void setUnsavedNotesQuestion(UnsavedNotesQuestion *question) { m_unsavedNotesQuestion = question; }

Q_SIGNALS:
    // presentPostAuthGateIfNeeded() and relaunchForReset(), for the application delegate.
    void postAuthGateRequested();
    void resetRelaunchRequested();

private:
    QPointer<SubscriptionService> m_session;
    QPointer<SyncService> m_sync;
    QPointer<UpdaterService> m_updater;
    UnsavedNotesQuestion *m_unsavedNotesQuestion = nullptr;
};
