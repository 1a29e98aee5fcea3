#include "app/AppDelegate.h"
#include "app/PlumettaApp.h"
#include "foundation/AnalyticsHook.h"
#include "foundation/Log.h"
#include "platform/Version.h"
#include "platform/linux/LocalSingleInstance.h"
#include "telemetry/Analytics.h"

#include <QApplication>
#include <QTimer>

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

    // A later start hands its URL or an activate request to the running copy and ends here,
    // before it touches any notes, preferences or the network.
    LocalSingleInstance instance;
    if (const std::optional<int> exitCode = AppDelegate::ensureSingleInstance(instance, arguments))
        return *exitCode;

    Log(QStringLiteral("lifecycle")).info(QStringLiteral("Plumetta %1 starting").arg(QApplication::applicationVersion()));

    // Events of the lower layers go to product analytics from here on; those tracked before the
    // session service publishes its context go out without it and are not mirrored.
    AnalyticsHook::setTrack(&Analytics::track);

    PlumettaApp plumetta(arguments);
    AppDelegate *delegate = plumetta.appDelegate();
    QObject::connect(&instance, &SingleInstance::messageReceived, delegate, &AppDelegate::handleInstanceMessage);
    QTimer::singleShot(0, delegate, [delegate, arguments] {
        delegate->applicationDidFinishLaunching();
        // URLs this copy was started with (the browser's sign-in callback when none was running).
        delegate->applicationOpen(AppDelegate::urlArguments(arguments));
    });

    return app.exec();
}
