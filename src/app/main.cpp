#include "account/ui/AppleAnchorWindow.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/LaunchWarmUp.h"
#include "app/PlumettaApp.h"
#include "foundation/Log.h"
#include "panel/MenuBarPanelController.h"
#include "panel/StatusItem.h"
#include "platform/AppActivation.h"
#include "platform/CachingSecretStore.h"
#include "platform/Preferences.h"
#include "platform/Version.h"
#include "platform/linux/DisplayChoice.h"
#include "platform/linux/LocalSingleInstance.h"
#include "platform/linux/TerminationSignals.h"
#include "telemetry/AnalyticsFacadeSink.h"
#include "telemetry/ErrorFirehoseClient.h"
#include "telemetry/ErrorFirehoseSink.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "ui/ApplicationStyle.h"
#include "ui/PanelIcons.h"
#include "ui/ReturnKeyPolicy.h"
#include "ui/WindowActivation.h"

#include <QApplication>
#include <QSessionManager>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Exit status of a start whose command line was refused, apart from the 1 of a failed hand-over.
constexpr int kUsageErrorExit = 2;
// Exit status of a start that found no display to use.
constexpr int kNoDisplayExit = 1;

QStringList argumentList(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// An unknown or malformed option ends this start before it does anything: nothing is handed to a
// running copy either.
std::optional<int> refuseBadCommandLine(const CommandLine &commandLine)
{
    if (commandLine.request != CommandLine::Request::refused)
        return std::nullopt;
    std::fputs(qPrintable(commandLine.message), stderr);
    return kUsageErrorExit;
}

// --help, --version and an unknown option are answered before the application connects to the
// display, so that they work without one (over ssh, in a package build), where QApplication would
// abort. The arguments still hold Qt's own options here.
std::optional<int> answerBeforeTheDisplay(int argc, char *argv[])
{
    const CommandLine commandLine = CommandLine::parse(argumentList(argc, argv), CommandLine::QtOptions::present);
    if (commandLine.request == CommandLine::Request::help || commandLine.request == CommandLine::Request::version) {
        std::fputs(qPrintable(commandLine.message), stdout);
        return EXIT_SUCCESS;
    }
    return refuseBadCommandLine(commandLine);
}

// The platform is settled before QApplication, which aborts when none can start: a Wayland session
// gets the native client, and a start with no usable display ends with one line. Answers whether
// QT_QPA_PLATFORM was set here, so that it is taken back once the application exists (the
// programs this one starts choose for themselves).
std::optional<int> chooseDisplay(int argc, char *argv[], bool *platformSet)
{
    const DisplayChoice choice = DisplayChoice::decide(argumentList(argc, argv));
    if (!choice.refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(choice.refusal));
        return kNoDisplayExit;
    }
    *platformSet = !choice.platform.isEmpty();
    if (*platformSet)
        qputenv("QT_QPA_PLATFORM", choice.platform);
    return std::nullopt;
}

void describeApplication()
{
    QApplication::setApplicationName(QStringLiteral("Plumetta"));
    QApplication::setApplicationVersion(QString::fromLatin1(plumetta::kVersion));
    QApplication::setDesktopFileName(QStringLiteral("com.corvane.Plumetta"));
    // The tray icon keeps the application running; the delegate decides when a window flag
    // makes the last window's closing end it.
    QApplication::setQuitOnLastWindowClosed(false);
}

void installWindowPolicies()
{
    // Before the first window: the menu bars' chevron is drawn, not read from an image.
    ApplicationStyle::install();
    ReturnKeyPolicy::install();
    // The lower layers reach the windows through these: the activation policy moves the widgets
    // on or off the taskbar, and the Apple sheet gets a window when its anchor is none.
    WindowActivation::installShared();
    AppleAnchorWindow::install();
}

// Warnings and errors go to error telemetry from the very start: those of the launch count.
void startErrorTelemetry(const CommandLine &commandLine)
{
    ErrorTelemetryHook::install(std::make_shared<ErrorFirehoseSink>(ErrorFirehoseClient::shared()));
    for (const QString &ignored : commandLine.ignored)
        Log(QStringLiteral("lifecycle")).warn(ignored);
    // The tests that run the program shorten the tick to see a report without waiting a minute.
    if (commandLine.errorTelemetryTickMs)
        ErrorFirehoseClient::shared().setFlushInterval(std::chrono::milliseconds(*commandLine.errorTelemetryTickMs));
}

// The program ends the way Quit ends it, with the last edit on disk, however it is ended: a
// termination signal (a logout, systemd, kill) ends the event loop, and Quit's own path saves the
// editors' pending edits and waits for the notes-file writer; the session manager's logout saves
// them without ending (the logout may still be cancelled).
//
// A signal can be taken before the event loop runs, by a processEvents() of the start-up (the tray
// icon's sync): quit() would do nothing then, so it is remembered and the loop is not entered.
bool g_endedBeforeTheLoop = false;

void endThroughEventLoop(QApplication &app)
{
    auto *termination = new TerminationSignals(&app);
    QObject::connect(termination, &TerminationSignals::received, &app, [](int signalNumber) {
        Log(QStringLiteral("lifecycle")).info(QStringLiteral("Ending on signal %1").arg(signalNumber));
        if (QThread::currentThread()->loopLevel() == 0)
            g_endedBeforeTheLoop = true;
        else
            QCoreApplication::quit();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [](QSessionManager &) {
        if (PlumettaApp *plumetta = PlumettaApp::running())
            plumetta->keepUnsavedEdits();
    });
}

// An exit() from inside a library never returns to main(): Qt's X11 plugin calls it when the X
// server goes, as Xlib does. Registered once the application exists, so that everything the save
// uses was made before and is still there when the handlers run. The launch's held preference
// changes are written then too.
void keepEditsAtExit()
{
    static bool registered = false;
    if (std::exchange(registered, true))
        return;
    std::atexit(&PlumettaApp::keepUnsavedEditsAtExit);
    std::atexit([] { Preferences::shared().releaseWrites(); });
}

// The longest the launch's preference changes wait for its window.
constexpr int kLaunchPreferencesHoldMs = 3000;

// Writes the launch's held preference changes off the main thread: the window painting does not
// wait on the disk.
void releasePreferenceWritesAway()
{
    QThreadPool::globalInstance()->start([] { Preferences::shared().releaseWrites(); });
}

// The tray icon comes first, before anything that may wait on the Secret Service, the disk or the
// network: the services are made on the next turn of the event loop, once the request to dock the
// icon has reached the display server. Clicks before then find no panel yet.
std::unique_ptr<TrayStatusItem> showTrayIcon()
{
    const QIcon logo = PanelIcons::logoIcon();
    // The windows' icon too, for task bars and window switchers: without it they show a blank one.
    QApplication::setWindowIcon(logo);
    auto statusItem = std::make_unique<TrayStatusItem>();
    statusItem->setIcon(logo);
    statusItem->setToolTip(QStringLiteral("Plumetta"));
    statusItem->show();
    QGuiApplication::sync();
    return statusItem;
}

void installSharedServices()
{
    // Every reader of the same secret at launch gets the answer of one request.
    CachingSecretStore::installShared();

    // Events of the lower layers go to product analytics from here on; those tracked before the
    // session service publishes its context go out without it and are not mirrored.
    AnalyticsHook::install(std::make_shared<AnalyticsFacadeSink>());

    // Error reports follow the user's consent: the sender asks before every request, and a
    // withdrawal drops what is waiting.
    ErrorFirehoseClient::shared().setConsentReader(&ErrorTelemetryConsent::isEnabled);
    QObject::connect(&ErrorTelemetryConsent::shared(), &ErrorTelemetryConsent::turnedOff,
                     &ErrorFirehoseClient::shared(), &ErrorFirehoseClient::consentWithdrawn);
}

std::unique_ptr<PlumettaApp> makePlumettaApp(const QStringList &arguments)
{
    PlumettaApp::Hooks hooks;
    hooks.configureErrorTelemetry = [](const PlumettaApp::TelemetrySetup &setup) {
        ErrorFirehoseClient &client = ErrorFirehoseClient::shared();
        client.configure(setup.appSlug, setup.platform, setup.appVersion, setup.osVersion, setup.installId,
                         setup.identityUrl);
        client.start();
    };
    return std::make_unique<PlumettaApp>(arguments, std::move(hooks));
}

// On the turn after the services are made: the delegate finishes the launch, then takes the URLs
// this copy was started with (the browser's sign-in callback when none was running) and the
// requests of later starts that came before it existed.
void finishLaunchingSoon(AppDelegate *delegate, const QStringList &urls, QStringList &earlyMessages)
{
    QTimer::singleShot(0, delegate, [delegate, urls, &earlyMessages] {
        delegate->applicationDidFinishLaunching();
        delegate->applicationOpen(urls);
        for (const QString &message : std::exchange(earlyMessages, {}))
            delegate->handleInstanceMessage(message);
    });
}

// Where the desktop has no tray at all (GNOME without its AppIndicator extension), nothing would
// show that the program runs: once the launch is through, the start opens the notes panel as a
// later start does, unless a window of the launch (the first run) is up.
void openPanelWithoutTray(AppDelegate *delegate, const MenuBarPanelController *panel)
{
    const StatusItem *item = panel->statusItem();
    if (!item || item->hasHost() || AppActivation::shared().hasVisibleOrdinaryWindow())
        return;
    Log(QStringLiteral("lifecycle"))
        .info(QStringLiteral("No tray on this desktop (no status-notifier watcher, no system tray): opening the "
                             "notes panel. Start Plumetta again, or run \u201cplumetta --toggle-history\u201d, "
                             "to reach it later"));
    delegate->applicationShouldHandleReopen();
}

// The services are made on a turn of the loop once the tray icon is docked and the launch's keyring
// read is through; until the delegate exists, the requests of later starts wait for it. The
// launch's held keyring items and preference changes are written once its window is up, or at the
// latest after kLaunchPreferencesHoldMs, and at the end of a launch that ended before its window
// came.
void makeServicesSoon(QApplication &app, LocalSingleInstance &instance, std::unique_ptr<PlumettaApp> &plumetta,
                      QStringList &earlyMessages, std::unique_ptr<TrayStatusItem> &statusItem,
                      const QStringList &arguments, const CommandLine &commandLine)
{
    QObject::connect(&instance, &SingleInstance::messageReceived, &app, [&plumetta, &earlyMessages](const QString &m) {
        if (plumetta)
            plumetta->appDelegate()->handleInstanceMessage(m);
        else
            earlyMessages.append(m);
    });
    const auto make = [&plumetta, &earlyMessages, &statusItem, &arguments, &commandLine] {
        plumetta = makePlumettaApp(arguments);
        keepEditsAtExit();
        plumetta->panelController()->adoptStatusItem(std::move(statusItem));
        // The launch's new keyring items go to the keyring once its window is up: a keyring that
        // confirms each new item asks then, and the window does not wait on the writes.
        AppDelegate *delegate = plumetta->appDelegate();
        MenuBarPanelController *panel = plumetta->panelController();
        QObject::connect(delegate, &AppDelegate::launchTaskFinished, delegate, [delegate, panel] {
            QTimer::singleShot(0, [] {
                CachingSecretStore::writeSharedDeferred(false);
                releasePreferenceWritesAway();
            });
            QTimer::singleShot(0, delegate, [delegate, panel] { openPanelWithoutTray(delegate, panel); });
        });
        finishLaunchingSoon(plumetta->appDelegate(), commandLine.urls, earlyMessages);
    };
    // Made once the launch's keyring read is through, so that they find what the keyring holds,
    // while the loop turns meanwhile instead of waiting on a keyring that does not answer.
    CachingSecretStore::sharedPreloaded().then(&app, [&app, make] { QTimer::singleShot(0, &app, make); });
    // A launch whose window never comes (a review mode, a slow start) holds its preference
    // changes no longer than this.
    QTimer::singleShot(kLaunchPreferencesHoldMs, &app, &releasePreferenceWritesAway);
    // A launch ended before its window came still keeps its items and its preferences.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] {
        CachingSecretStore::writeSharedDeferred(true);
        Preferences::shared().releaseWrites();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> exitCode = answerBeforeTheDisplay(argc, argv))
        return *exitCode;
    bool platformSet = false;
    if (const std::optional<int> exitCode = chooseDisplay(argc, argv, &platformSet))
        return *exitCode;
    QApplication app(argc, argv);
    if (platformSet)
        qunsetenv("QT_QPA_PLATFORM");
    // Read once QApplication has taken its own options out of the arguments.
    const QStringList arguments = QApplication::arguments();
    const CommandLine commandLine = CommandLine::parse(arguments);
    if (const std::optional<int> exitCode = refuseBadCommandLine(commandLine))
        return *exitCode;
    describeApplication();
    installWindowPolicies();
    endThroughEventLoop(app);
    startErrorTelemetry(commandLine);

    // A later start hands its URL or an activate request to the running copy and ends here,
    // before it touches any notes, preferences or the network.
    LocalSingleInstance instance;
    if (const std::optional<int> exitCode = AppDelegate::ensureSingleInstance(instance, arguments))
        return *exitCode;

    // The launch's preference changes (first-launch marks, the version) reach the file in one
    // write once its window is up; each write waits on the disk.
    Preferences::shared().holdWrites();
    // The keyring answers while the icon is made and docked: its work is mostly waiting on the
    // Secret Service.
    CachingSecretStore::preloadShared();
    auto statusItem = showTrayIcon();
    // The fonts and TLS come ready while the services are made.
    const LaunchWarmUp warmUp;
    Log(QStringLiteral("lifecycle"))
        .info(QStringLiteral("Plumetta %1 starting on %2")
                  .arg(QApplication::applicationVersion(), QGuiApplication::platformName()));
    // The native client could not start, and the user did not ask for XWayland.
    if (platformSet && DisplayChoice::isWaylandSession() && QGuiApplication::platformName() == u"xcb")
        Log(QStringLiteral("lifecycle"))
            .warn(QStringLiteral("Running through XWayland: the native Wayland client could not start"));
    installSharedServices();

    std::unique_ptr<PlumettaApp> plumetta;
    // Requests of later starts that come before the delegate exists wait for it.
    QStringList earlyMessages;
    makeServicesSoon(app, instance, plumetta, earlyMessages, statusItem, arguments, commandLine);

    // Ended before the loop: nothing of the notes or the account was made yet.
    const int code = g_endedBeforeTheLoop ? EXIT_SUCCESS : app.exec();
    plumetta.reset();
    // Error reports still waiting are not sent at the end; the client's tasks end with the program.
    ErrorFirehoseClient::shared().stop();
    return code;
}
