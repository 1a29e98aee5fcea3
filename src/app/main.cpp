#include "app/AppDelegate.h"
#include "app/PlumettaApp.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/ErrorTelemetryHook.h"
#include "foundation/Log.h"
#include "platform/Version.h"
#include "platform/linux/LocalSingleInstance.h"
#include "telemetry/Analytics.h"
#include "telemetry/ErrorFirehoseClient.h"
#include "telemetry/ErrorTelemetryConsent.h"

#include <QApplication>
#include <QTimer>

#include <chrono>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Plumetta"));
    QApplication::setApplicationVersion(QString::fromLatin1(plumetta::kVersion));
    QApplication::setDesktopFileName(QStringLiteral("com.corvane.Plumetta"));
    // The tray icon keeps the application running; the delegate decides when a window flag
    // makes the last window's closing end it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments();

    // Warnings and errors go to error telemetry from the very start: those of the launch count.
    ErrorTelemetryHook::set([](CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                               const std::optional<QString> &specId) {
        ErrorFirehoseClient::shared().observeFromFacade(level, event, fields, specId);
    });
    // Tests shorten the 60 s flush tick; nothing else sets this.
    bool tickSet = false;
    const int tickMs = qEnvironmentVariableIntValue("PLUMETTA_TEST_ERROR_TELEMETRY_TICK_MS", &tickSet);
    if (tickSet && tickMs > 0)
        ErrorFirehoseClient::shared().setFlushInterval(std::chrono::milliseconds(tickMs));

    // A later start hands its URL or an activate request to the running copy and ends here,
    // before it touches any notes, preferences or the network.
    LocalSingleInstance instance;
    if (const std::optional<int> exitCode = AppDelegate::ensureSingleInstance(instance, arguments))
        return *exitCode;

    Log(QStringLiteral("lifecycle")).info(QStringLiteral("Plumetta %1 starting").arg(QApplication::applicationVersion()));

    // Events of the lower layers go to product analytics from here on; those tracked before the
    // session service publishes its context go out without it and are not mirrored.
    AnalyticsHook::setTrack(&Analytics::track);
    AnalyticsHook::setIdentify(&Analytics::identify);
    AnalyticsHook::setPublishContext(&Analytics::publishContext);
    // The code exchange names the installation by the anonymous identifier for every user, one who
    // opted out of analytics too (it is made when first asked for); it goes to the identity
    // service only, and an opted-out user's analytics send nothing.
    AnalyticsHook::setAnonymousIdProvider(&Analytics::anonymousDistinctID);

    // Error reports follow the user's consent: the sender asks before every request, and a
    // withdrawal drops what is waiting.
    ErrorFirehoseClient::shared().setConsentReader(&ErrorTelemetryConsent::isEnabled);
    QObject::connect(&ErrorTelemetryConsent::shared(), &ErrorTelemetryConsent::turnedOff,
                     &ErrorFirehoseClient::shared(), &ErrorFirehoseClient::consentWithdrawn);

    PlumettaApp::Hooks hooks;
    hooks.configureErrorTelemetry = [](const PlumettaApp::TelemetrySetup &setup) {
        ErrorFirehoseClient &client = ErrorFirehoseClient::shared();
        client.configure(setup.appSlug, setup.platform, setup.appVersion, setup.osVersion, setup.installId,
                         setup.identityUrl);
        client.start();
    };
    PlumettaApp plumetta(arguments, std::move(hooks));
    AppDelegate *delegate = plumetta.appDelegate();
    QObject::connect(&instance, &SingleInstance::messageReceived, delegate, &AppDelegate::handleInstanceMessage);
    QTimer::singleShot(0, delegate, [delegate, arguments] {
        delegate->applicationDidFinishLaunching();
        // URLs this copy was started with (the browser's sign-in callback when none was running).
        delegate->applicationOpen(AppDelegate::urlArguments(arguments));
    });

    return app.exec();
}
