#pragma once

#include "account/ProviderHint.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class CorvaneProviderButtons;
class QCheckBox;
class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsBackend;

// The Settings form: Account, Cloud Sync, General, the Auto Plumet section's slot, Privacy &
// Support, Updates, Help & Diagnostics and the footer links, in a 420 × 460 scroll area. Its
// appear and disappear are its show and hide; signing out closes the window it is shown in.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    // Runs `action` after `ms` milliseconds (the "Copied" label's reset).
    using Delay = std::function<void(int ms, QObject *context, std::function<void()> action)>;

    // With a single-shot timer as the delay.
    explicit SettingsView(SettingsBackend *backend, QWidget *parent = nullptr);
    SettingsView(SettingsBackend *backend, Delay delay, QWidget *parent = nullptr);
    ~SettingsView() override;

    // The slot after "General" where the Auto Plumet settings section goes; the form owns it then.
    void setAutoPlumetSettingsSection(QWidget *section);
    QWidget *autoPlumetSettingsSlot() const { return m_autoPlumetSlot; }

    // The build's version, "0.1.0" when it gives none.
    static QString versionLabel(const QString &buildVersion);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QWidget *buildAccountSection();
    QWidget *buildSyncSection();
    QWidget *buildGeneralSection();
    QWidget *buildPrivacySection();
    QWidget *buildUpdatesSection();
    QWidget *buildHelpSection();
    QWidget *buildFooter();

    void refreshAccount();
    void refreshSync();
    void refreshUpdates();
    void refreshErrorTelemetry();
    void refreshSendButton();
    void onAccountChanged();

    void setLaunchAtLogin(bool enabled);
    void startSignInFromSettings(ProviderHint provider);
    QCoro::Task<void> signInFromSettings(ProviderHint provider);
    void confirmReset();
    void resetAndClearLocalData();
    static QCoro::Task<void> resetThenRelaunch(QPointer<SettingsBackend> backend);
    void setBetaUpdates(bool enabled);
    void setErrorTelemetry(bool enabled);
    void sendDiagnosticReport();
    QCoro::Task<void> sendDiagnosticReportNow();

    void showSignInFailed(const QString &message);
    void showDiagnosticSuccess();
    void showDiagnosticError();
    void showOptOutNote();

    QPointer<SettingsBackend> m_backend;
    Delay m_delay;
    bool m_wasAuthenticated = false;
    bool m_isSettingsVisible = false;
    bool m_isResetting = false;
    bool m_isSendingDiagnostic = false;
    bool m_diagnosticCodeCopied = false;
    std::optional<QString> m_diagnosticResultCode;
    std::optional<QString> m_diagnosticErrorMessage;
    int m_copyGeneration = 0;

    // Account
    QWidget *m_card = nullptr;
    QWidget *m_signOutRow = nullptr;
    QLabel *m_accountName = nullptr;
    QWidget *m_accountRow = nullptr;
    CorvaneProviderButtons *m_providerButtons = nullptr;
    QList<QWidget *> m_manageRows;
    // Links to the web site, hidden when none is configured.
    QList<QWidget *> m_siteLinks;
    QPushButton *m_reset = nullptr;
    // Cloud Sync and General
    QCheckBox *m_syncToggle = nullptr;
    QWidget *m_lastSyncRow = nullptr;
    QLabel *m_lastSync = nullptr;
    QCheckBox *m_launchAtLogin = nullptr;
    QWidget *m_autoPlumetSlot = nullptr;
    // Updates
    QPushButton *m_checkUpdates = nullptr;
    QLabel *m_updateStatus = nullptr;
    QCheckBox *m_beta = nullptr;
    // Help & Diagnostics
    QCheckBox *m_errorReports = nullptr;
    QPushButton *m_send = nullptr;
    QLabel *m_signInToSend = nullptr;
    // Sheets
    QPointer<QDialog> m_successSheet;
    QPointer<QDialog> m_errorSheet;
    QPointer<QDialog> m_optOutSheet;
    QPushButton *m_copyButton = nullptr;
    QLabel *m_codeLabel = nullptr;
    QLabel *m_errorBody = nullptr;
};
