#pragma once

#include "platform/AppActivation.h"
#include "update/UpdateChecker.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The application's side of software updates: creates the update checker when a feed and its
// key are configured, mirrors whether a check can start, runs user-initiated checks in the
// regular policy, answers which channels are allowed, turns a failed cycle into a status message
// and reports a newly installed version.
class UpdaterService : public QObject, public UpdaterDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    struct Options
    {
        // The dialogs of the checker; the default shows message boxes.
        std::unique_ptr<UpdateUserDriver> userDriver;
        // Opens an update's download page; the default asks the desktop.
        UpdateChecker::UrlOpener urlOpener;
        // The running version; the build's version by default.
        QString currentVersion;
        // Delay of the check forced by PLUMETTA_FORCE_UPDATE_CHECK_ON_LAUNCH=1.
        int forcedCheckDelayMs = 1000;
    };

    explicit UpdaterService(QObject *parent = nullptr);
    explicit UpdaterService(Options options, QObject *parent = nullptr);
    ~UpdaterService() override;

    // A check the user asked for (panel menu, Settings). Without a configuration it checks nothing
    // and reports checkUnavailable(), so that the user can be told.
    void checkForUpdates();

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // The text of the last failed cycle; empty when none failed in this run.
    QString statusMessage() const { return m_statusMessage.value_or(QString()); }
    bool hasStatusMessage() const { return m_statusMessage.has_value(); }

    // The checker, or nullptr when updates are not configured.
    UpdateChecker *controller() const { return m_controller; }

    QSet<QString> allowedChannels() override;
    void didFinishUpdateCycle(const std::optional<UpdateError> &error) override;

    static bool hasValidUpdaterConfig();
    // The word sent as "install_channel" of "app_updated".
    static QString installChannel() { return QStringLiteral("feed"); }

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);
    void statusMessageChanged(const QString &message);
    // A check was asked for, but no update feed is configured.
    void checkUnavailable();

private:
    void setCanCheckForUpdates(bool value);
    void trackPostInstallIfNeeded();
    void forceInteractiveCheckOnLaunchIfNeeded(int delayMs);

    UpdateChecker *m_controller = nullptr;
    bool m_canCheckForUpdates = false;
    std::optional<QString> m_statusMessage;
    std::optional<ActivationPolicy> m_policyBeforeCheck;
    QString m_currentVersion;
};
