/*
 * Runs update cycles. A cycle fetches the feed through the shared network client and awaits the
 * answer in a coroutine. It then verifies and parses the feed through UpdateFeed, and either shows
 * the outcome through the driver or ends quietly. m_reply and m_awaitingUser together mark a cycle
 * in progress: while either is set no new cycle starts, and setBusy signals each change in that
 * availability. Every path ends in finishCycle, which clears both and reports to the delegate.
 */
#include "update/UpdateChecker.h"

#include "foundation/Tasks.h"
#include "platform/Network.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>

namespace {

// Passed to Network::request as the feed request's timeout, 30 seconds.
constexpr int kFeedTimeoutMs = 30000;
// A feed is a short list (UpdateFeed::open refuses more too): reading stops past this.
constexpr qint64 kMaxFeedBytes = 1024 * 1024;

// Each box deletes itself when closed, so callers only open it and connect to finished.
QMessageBox *makeBox(QMessageBox::Icon icon, const QString &text, const QString &informative)
{
    auto *box = new QMessageBox(icon, QStringLiteral("Software Update"), text);
    box->setInformativeText(informative);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

} // namespace

const QString UpdateChecker::errorDomain = QStringLiteral("com.corvane.Plumetta.UpdateChecker");

void DialogUpdateUserDriver::showUpdateFound(const UpdateItem &item, const QString &currentVersion,
                                             std::function<void(bool)> reply)
{
    QString informative
        = QStringLiteral("Plumetta %1 is available; you have %2.").arg(item.versionText, currentVersion);
    if (!item.notes.isEmpty())
        informative += QStringLiteral("\n\n") + item.notes;
    QMessageBox *box
        = makeBox(QMessageBox::Information, QStringLiteral("A new version of Plumetta is available."), informative);
    QPushButton *download = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    // The connection is tied to the box's lifetime; any button other than the download one replies
    // false.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, download, reply] { reply(box->clickedButton() == download); });
    // open() returns at once; the answer arrives only through finished.
    box->open();
}

void DialogUpdateUserDriver::showUpToDate(const QString &currentVersion, std::function<void()> acknowledged)
{
    QMessageBox *box
        = makeBox(QMessageBox::Information, QStringLiteral("You're up to date!"),
                  QStringLiteral("Plumetta %1 is currently the newest version available.").arg(currentVersion));
    QObject::connect(box, &QMessageBox::finished, box, [acknowledged] { acknowledged(); });
    box->open();
}

void DialogUpdateUserDriver::showError(const QString &message, std::function<void()> acknowledged)
{
    QMessageBox *box = makeBox(QMessageBox::Warning, QStringLiteral("Update Error!"), message);
    QObject::connect(box, &QMessageBox::finished, box, [acknowledged] { acknowledged(); });
    box->open();
}

UpdateChecker::UpdateChecker(const QUrl &feedUrl, const QByteArray &publicKey, const QString &currentVersion,
                             UpdaterDelegate *delegate, std::unique_ptr<UpdateUserDriver> userDriver,
                             UrlOpener urlOpener, QObject *parent)
    : QObject(parent)
    , m_feedUrl(feedUrl)
    , m_publicKey(publicKey)
    , m_currentVersion(currentVersion)
    , m_delegate(delegate)
    , m_driver(userDriver ? std::move(userDriver) : std::make_unique<DialogUpdateUserDriver>())
    , m_opener(urlOpener ? std::move(urlOpener) : [](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    // The timer is single-shot and re-armed in its own handler, so the first shot uses the initial
    // delay and later ones the interval. A background check dropped because a cycle is busy still
    // re-arms it.
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        checkInBackground();
        m_schedule.start(m_intervalMs);
    });
}

UpdateChecker::~UpdateChecker()
{
    // The reading task ends at once: the reply is no longer the checker's current one.
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->abort();
    }
}

bool UpdateChecker::canCheckForUpdates() const { return !m_reply && !m_awaitingUser; }

void UpdateChecker::start() { m_schedule.start(m_initialDelayMs); }

void UpdateChecker::checkForUpdates() { startCycle(true); }

void UpdateChecker::checkInBackground() { startCycle(false); }

void UpdateChecker::setBusy(QNetworkReply *reply, bool awaitingUser)
{
    // Only a real change is signalled: going from a pending reply to awaiting the user keeps
    // checks disabled and emits nothing.
    const bool before = canCheckForUpdates();
    m_reply = reply;
    m_awaitingUser = awaitingUser;
    if (before != canCheckForUpdates())
        Q_EMIT canCheckForUpdatesChanged(canCheckForUpdates());
}

void UpdateChecker::startCycle(bool userInitiated)
{
    // A request made during a cycle is dropped, whether it comes from the user or the timer.
    if (!canCheckForUpdates())
        return;
    // This holds for the whole cycle and decides, in onAnswer and fail, what the user is shown.
    m_userInitiated = userInitiated;
    QNetworkReply *reply = Network::shared().get(Network::request(m_feedUrl, kFeedTimeoutMs));
    setBusy(reply, false);
    Tasks::start(this, readFeed(reply), QStringLiteral("Update check"));
}

QCoro::Task<void> UpdateChecker::readFeed(QNetworkReply *reply)
{
    // This is a guarded pointer because the checker may be destroyed while the coroutine waits.
    const QPointer<UpdateChecker> self(this);
    const Network::Answer answer = co_await Network::finish(reply, kMaxFeedBytes);
    // Gone, or going (the destructor lets go of the reply before it aborts it).
    if (!self || m_reply != reply)
        co_return;
    onAnswer(answer);
}

void UpdateChecker::onAnswer(const Network::Answer &answer)
{
    // The reply is done, but the cycle stays busy as awaiting the user until finishCycle, even
    // when no dialog follows.
    setBusy(nullptr, true);
    // This is checked before the transfer result: a body cut off at kMaxFeedBytes counts as a
    // malformed feed.
    if (answer.tooLarge) {
        fail({errorDomain, FeedMalformed, QStringLiteral("The update feed could not be read.")});
        return;
    }
    if (answer.kind == Network::Answer::Kind::transferFailed) {
        // Transport failures keep the network error code and text under the transport's domain.
        fail({QStringLiteral("QNetworkReply"), int(answer.error), answer.errorText});
        return;
    }
    if (answer.status != 200) {
        fail({errorDomain, FeedUnavailable,
              QStringLiteral("The update feed answered with status %1.").arg(answer.status)});
        return;
    }
    const UpdateFeed::Contents contents = UpdateFeed::open(answer.body, m_publicKey);
    switch (contents.error) {
    case UpdateFeed::Error::BadSignature:
        fail({errorDomain, SignatureInvalid, QStringLiteral("The update feed is not signed with Plumetta's key.")});
        return;
    case UpdateFeed::Error::Malformed:
        fail({errorDomain, FeedMalformed, QStringLiteral("The update feed could not be read.")});
        return;
    case UpdateFeed::Error::None: break;
    }

    // Without a delegate, only items of the default channel are offered.
    const QSet<QString> channels = m_delegate ? m_delegate->allowedChannels() : QSet<QString>{};
    const auto best = UpdateFeed::bestUpdate(contents.items, QVersionNumber::fromString(m_currentVersion), channels);
    if (!best) {
        // Finding no update still ends the cycle with an UpdateError, so the delegate can tell it
        // apart from an offered update.
        const UpdateError none{errorDomain, NoUpdate, QStringLiteral("You're up to date.")};
        if (m_userInitiated)
            m_driver->showUpToDate(m_currentVersion, [this, self = QPointer(this), none] {
                if (self)
                    finishCycle(none);
            });
        else
            finishCycle(none);
        return;
    }
    const QUrl page = best->downloadUrl;
    // A found update is shown even on background checks; either answer ends the cycle without an
    // error.
    m_driver->showUpdateFound(*best, m_currentVersion, [this, self = QPointer(this), page](bool download) {
        if (!self)
            return;
        if (download)
            m_opener(page);
        finishCycle(std::nullopt);
    });
}

void UpdateChecker::fail(const UpdateError &error)
{
    // Background failures go straight to the delegate without a dialog.
    if (!m_userInitiated) {
        finishCycle(error);
        return;
    }
    m_driver->showError(error.description, [this, self = QPointer(this), error] {
        if (self)
            finishCycle(error);
    });
}

void UpdateChecker::finishCycle(const std::optional<UpdateError> &error)
{
    // Clears both busy flags, which re-enables checks and emits canCheckForUpdatesChanged(true).
    setBusy(nullptr, false);
    if (m_delegate)
        m_delegate->didFinishUpdateCycle(error);
}
