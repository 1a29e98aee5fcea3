/*
 * Connects the application to an update checker. The constructor builds and starts the checker
 * only when a feed URL and a decodable public key are configured, then copies the checker's
 * canCheckForUpdates into this object's property and keeps it in step through a signal.
 * Independently of that configuration, it records an analytics event when the stored version
 * differs from the running one, and it can schedule a forced check from an environment variable. A
 * user check switches the app to the regular activation policy and saves the prior policy once.
 * The end-of-cycle callback restores that policy and turns errors from foreign domains into a
 * status message.
 */
#include "update/UpdaterService.h"

#include "foundation/AnalyticsHook.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"
#include "platform/Version.h"

#include <QTimer>

namespace {
// Preference read by allowedChannels; when true, the beta channel is allowed.
const QString kBetaEnabledKey = QStringLiteral("plumetta.updates.betaEnabled");
// Preference holding the version seen on the previous launch, compared with the running version by
// trackPostInstallIfNeeded.
const QString kLastKnownVersionKey = QStringLiteral("plumetta.lastKnownVersion");
} // namespace

UpdaterService::UpdaterService(QObject *parent)
    : UpdaterService(Options{}, parent)
{
}

// Only a null currentVersion falls back to the build's version; an empty but non-null string is
// kept, and trackPostInstallIfNeeded then skips all tracking.
UpdaterService::UpdaterService(Options options, QObject *parent)
    : QObject(parent)
    , m_currentVersion(options.currentVersion.isNull() ? QString::fromLatin1(plumetta::kVersion)
                                                       : options.currentVersion)
{
    if (hasValidUpdaterConfig()) {
        m_controller
            = new UpdateChecker(ServiceConfig::url(ServiceConfig::Service::UpdateFeed),
                                UpdateFeed::decodePublicKey(ServiceConfig::updatePublicKey()), m_currentVersion, this,
                                std::move(options.userDriver), std::move(options.urlOpener), this);
        connect(m_controller, &UpdateChecker::canCheckForUpdatesChanged, this,
                [this] { setCanCheckForUpdates(m_controller->canCheckForUpdates()); });
        // Read once directly, because the connection above reports only later changes.
        setCanCheckForUpdates(m_controller->canCheckForUpdates());
        // Started only after the connection is made, so a change raised while starting still
        // reaches the property.
        m_controller->start();
    }
    // Runs whether or not updates are configured, so version tracking works without a feed.
    trackPostInstallIfNeeded();
    forceInteractiveCheckOnLaunchIfNeeded(options.forcedCheckDelayMs);
}

UpdaterService::~UpdaterService()
{
    // The checker calls back into this object; it must go first.
    delete m_controller;
    m_controller = nullptr;
}

bool UpdaterService::hasValidUpdaterConfig()
{
    const QUrl feed = ServiceConfig::url(ServiceConfig::Service::UpdateFeed);
    const QString key = ServiceConfig::updatePublicKey().trimmed();
    // An empty feed, an empty key and a key still starting with the REPLACE_ prefix all count as
    // not configured.
    if (feed.isEmpty() || key.isEmpty() || key.startsWith(QStringLiteral("REPLACE_")))
        return false;
    // A key that cannot verify a signature would make every check fail: treat it as missing.
    return !UpdateFeed::decodePublicKey(key).isEmpty();
}

void UpdaterService::setCanCheckForUpdates(bool value)
{
    // Equal values return early, so the signal fires only on a real change.
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    Q_EMIT canCheckForUpdatesChanged(value);
}

void UpdaterService::checkForUpdates()
{
    // m_controller is null exactly when the configuration was invalid at construction; the user is
    // then told instead of nothing happening.
    if (!m_controller) {
        Q_EMIT checkUnavailable();
        return;
    }
    AppActivation &app = AppActivation::shared();
    // A second check before the first cycle ended must not save the regular policy of the first.
    if (!m_policyBeforeCheck)
        m_policyBeforeCheck = app.policy();
    app.setPolicy(ActivationPolicy::Regular);
    app.activateIgnoringOtherApps();
    m_controller->checkForUpdates();
}

QSet<QString> UpdaterService::allowedChannels()
{
    // Returns the single channel "beta" when the preference is on, otherwise an empty set.
    if (Preferences::shared().boolValue(kBetaEnabledKey))
        return {QStringLiteral("beta")};
    return {};
}

void UpdaterService::didFinishUpdateCycle(const std::optional<UpdateError> &error)
{
    // Errors in UpdateChecker's own domain set no message. Once any foreign failure is stored, a
    // later successful cycle leaves the message in place.
    if (error && error->domain != UpdateChecker::errorDomain) {
        const QString message = QStringLiteral("Update check failed: ") + error->description;
        // Compared before assigning, so a repeated identical failure emits nothing. The first
        // failure always emits, because an empty optional differs from any text.
        const bool changed = m_statusMessage != message;
        m_statusMessage = message;
        if (changed)
            Q_EMIT statusMessageChanged(message);
    }
    // Restores the policy saved by the first checkForUpdates and clears it, so the next check
    // saves afresh; a cycle the user did not start leaves the policy untouched.
    if (m_policyBeforeCheck) {
        AppActivation::shared().setPolicy(*m_policyBeforeCheck);
        m_policyBeforeCheck.reset();
    }
}

void UpdaterService::trackPostInstallIfNeeded()
{
    const QString current = m_currentVersion;
    if (current.isEmpty())
        return;
    Preferences &prefs = Preferences::shared();
    const QString last = prefs.stringValue(kLastKnownVersionKey);
    // An empty stored version is a first launch: no events are sent, but the version is still
    // stored below. For example, stored "1.2" and running "1.3" send both events and then store
    // "1.3".
    if (!last.isEmpty() && last != current) {
        QVariantMap installed;
        installed.insert(QStringLiteral("from_version"), last);
        installed.insert(QStringLiteral("to_version"), current);
        AnalyticsHook::track(QStringLiteral("update_installed"), installed);
        QVariantMap updated;
        updated.insert(QStringLiteral("prior_version"), last);
        updated.insert(QStringLiteral("new_version"), current);
        updated.insert(QStringLiteral("install_channel"), installChannel());
        AnalyticsHook::track(QStringLiteral("app_updated"), updated);
    }
    // Writes only when the value changed, so an unchanged launch leaves preferences alone.
    if (last != current)
        prefs.setValue(kLastKnownVersionKey, current);
}

void UpdaterService::forceInteractiveCheckOnLaunchIfNeeded(int delayMs)
{
    // Only the exact value "1" triggers the check. It runs through checkForUpdates, so without
    // configuration it emits checkUnavailable like a user check.
    if (qEnvironmentVariable("PLUMETTA_FORCE_UPDATE_CHECK_ON_LAUNCH") != u"1")
        return;
    // With this as the timer's context, destroying the service before the delay cancels the check.
    QTimer::singleShot(delayMs, this, [this] { checkForUpdates(); });
}
