#pragma once

#include "update/UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
namespace Network {
struct Answer;
}

// The end of an update cycle that did not offer an update. The checker's own failures carry
// UpdateChecker::errorDomain; failures of the transport carry "QNetworkReply".
struct UpdateError
{
    QString domain;
    int code = 0;
    QString description;
};

// What the checker asks of its owner.
class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;
    // Channels besides the default one whose versions may be offered; read at every check.
    virtual QSet<QString> allowedChannels() = 0;
    // At the end of every cycle, user-initiated or automatic.
    virtual void didFinishUpdateCycle(const std::optional<UpdateError> &error) = 0;
};

// How the checker talks to the user. Each answer ends the cycle.
class UpdateUserDriver
{
public:
    virtual ~UpdateUserDriver() = default;
    // A newer version exists; reply(true) opens its download page.
    virtual void showUpdateFound(const UpdateItem &item, const QString &currentVersion,
                                 std::function<void(bool download)> reply)
        = 0;
    // Only for user-initiated checks.
    virtual void showUpToDate(const QString &currentVersion, std::function<void()> acknowledged) = 0;
    virtual void showError(const QString &message, std::function<void()> acknowledged) = 0;
};

// Dialogs that never block the event loop.
class DialogUpdateUserDriver : public UpdateUserDriver
{
public:
    void showUpdateFound(const UpdateItem &item, const QString &currentVersion,
                         std::function<void(bool download)> reply) override;
    void showUpToDate(const QString &currentVersion, std::function<void()> acknowledged) override;
    void showError(const QString &message, std::function<void()> acknowledged) override;
};

// The application's update checker: fetches the signed feed, verifies it with the configured
// Ed25519 key, offers the newest version of the allowed channels and opens its download page.
// It never downloads or runs code itself.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    static const QString errorDomain;
    enum ErrorCode { NoUpdate = 1001, FeedUnavailable = 1002, FeedMalformed = 1003, SignatureInvalid = 1004 };

    // Opens an update's download page; whether it could.
    using UrlOpener = std::function<bool(const QUrl &)>;

    // Without a user driver the checker shows dialogs; without an opener it asks the desktop.
    UpdateChecker(const QUrl &feedUrl, const QByteArray &publicKey, const QString &currentVersion,
                  UpdaterDelegate *delegate, std::unique_ptr<UpdateUserDriver> userDriver, UrlOpener urlOpener = {},
                  QObject *parent = nullptr);
    ~UpdateChecker() override;

    // Starts the automatic checks: the first after the initial delay, then at the interval.
    void start();
    // A check the user asked for: every outcome is shown.
    void checkForUpdates();
    // A check of the schedule: only a found update is shown.
    void checkInBackground();
    bool canCheckForUpdates() const;

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void startCycle(bool userInitiated);
    QCoro::Task<void> readFeed(QNetworkReply *reply);
    void onAnswer(const Network::Answer &answer);
    void finishCycle(const std::optional<UpdateError> &error);
    void fail(const UpdateError &error);
    void setBusy(QNetworkReply *reply, bool awaitingUser);

    QUrl m_feedUrl;
    QByteArray m_publicKey;
    QString m_currentVersion;
    UpdaterDelegate *m_delegate;
    std::unique_ptr<UpdateUserDriver> m_driver;
    UrlOpener m_opener;
    QPointer<QNetworkReply> m_reply;
    bool m_awaitingUser = false;
    bool m_userInitiated = false;
    QTimer m_schedule;
    int m_initialDelayMs = 60 * 1000;
    int m_intervalMs = 24 * 60 * 60 * 1000;
};
