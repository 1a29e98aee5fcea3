/*
 * Runs the application's lifecycle around the panel controller and the account link. The launch
 * sets the accessory policy and installs the panel. A review mode then opens its window directly.
 * An ordinary launch polls for the account restore, up to a deadline, before it decides on the
 * gate and asks the panel for its launch refresh. The gate and Settings windows are held through
 * QPointers. Closing either one demotes the policy, keeps the shared main menu while the other
 * window is open, and quits in review modes. Messages from later starts and "plumetta:" redirects
 * lead to a reopen or to the pending sign-in.
 */
#include "app/AppDelegate.h"

#include "account/CorvaneAccountManager.h"
#include "account/ui/CorvaneOffer.h"
#include "app/CorvaneMenuChrome.h"
#include "app/CorvaneMenuHygiene.h"
#include "app/MainMenu.h"
#include "foundation/Log.h"
#include "notes/PlumetStore.h"
#include "panel/MenuBarPanelController.h"
#include "platform/AppActivation.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "platform/SingleInstance.h"
#include "ui/HostWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// Set and synced before the reset relaunch. The new copy's ensureSingleInstance reads and removes
// it, and relaunchForReset removes it again when the new copy could not be started.
const QString kRelaunchPendingKey = QStringLiteral("plumetta.reset.relaunchPending");
const QString kTranslocationShownKey = QStringLiteral("plumetta.appTranslocationWarningShown");
const QString kScheme = QStringLiteral("plumetta");
const QString kActivateMessage = QStringLiteral("activate");
const QString kOpenPrefix = QStringLiteral("open ");
const QString kToggleHistoryMessage = QStringLiteral("toggle-history");
constexpr QSize kSettingsSize(420, 460);

// Returns an unparented widget; showGate uses it when there is no gate factory or the factory
// returns null.
QWidget *placeholder(const QString &text)
{
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    auto *label = new QLabel(text, w);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return w;
}

// The action itself is the connection's context, so the callable is dropped together with the
// action.
QAction *addItem(QMenu *menu, const QString &title, const QKeySequence &key, std::function<void()> act)
{
    QAction *a = menu->addAction(title);
    a->setShortcut(key);
    QObject::connect(a, &QAction::triggered, a, std::move(act));
    return a;
}

// The Edit items act on whatever has the keyboard focus, as the standard editing slots do.
void sendToFocus(const char *slot)
{
    // invokeMethod by name calls nothing and returns false when the focused widget has no slot of
    // that name, for example a button receiving "paste".
    if (QWidget *focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

} // namespace

// Only stores its inputs; nothing runs until applicationDidFinishLaunching. The arguments are
// parsed once for the review mode and once for the history flag.
AppDelegate::AppDelegate(const QStringList &arguments, Services services, QObject *parent)
    : QObject(parent)
    , m_panel(services.panel)
    , m_plumetStore(services.store)
    , m_accountLink(services.accountLink)
    , m_gateViewFactory(std::move(services.gateViews))
    , m_settingsViewFactory(std::move(services.settingsViews))
    , m_reviewLaunchMode(launchModeFrom(arguments))
    , m_toggleHistoryAtLaunch(CommandLine::parse(arguments).toggleHistory)
    , m_timings(services.timings)
    , m_relauncher(std::move(services.relaunch))
    , m_quit(std::move(services.quit))
{
}

AppDelegate::~AppDelegate()
{
    // A window that has already gone leaves its QPointer null, and deleting null does nothing.
    delete m_onboardingWindow.data();
    delete m_settingsWindow.data();
}

PlumetStore *AppDelegate::plumetStore() const { return m_plumetStore.data(); }

ReviewLaunchMode AppDelegate::launchModeFrom(const QStringList &arguments)
{
    return CommandLine::parse(arguments).reviewMode;
}

QStringList AppDelegate::urlArguments(const QStringList &arguments) { return CommandLine::parse(arguments).urls; }

std::optional<int> AppDelegate::ensureSingleInstance(SingleInstance &instance, const QStringList &arguments)
{
    Preferences &prefs = Preferences::shared();
    if (prefs.boolValue(kRelaunchPendingKey)) {
        // The old copy is still quitting: run alongside it and take its channel when it has gone.
        prefs.remove(kRelaunchPendingKey);
        prefs.sync();
        instance.takeOverWhenFree();
        return std::nullopt;
    }
    // A failed channel is treated like being primary, so the program still runs without the
    // single-instance channel.
    switch (instance.claim()) {
    case SingleInstance::Claim::Primary: return std::nullopt;
    case SingleInstance::Claim::Failed:
        Log(QStringLiteral("lifecycle")).warn(QStringLiteral("single-instance channel unavailable"));
        return std::nullopt;
    case SingleInstance::Claim::Secondary: break;
    }
    // One "open <url>" per URL, then "toggle-history" when asked. "activate" is sent only when the
    // list would otherwise be empty.
    QStringList messages;
    const QStringList urls = urlArguments(arguments);
    for (const QString &url : urls)
        messages.append(kOpenPrefix + url);
    if (CommandLine::parse(arguments).toggleHistory)
        messages.append(kToggleHistoryMessage);
    if (messages.isEmpty())
        messages.append(kActivateMessage);
    // The running copy took the requests, so this process ends with 0.
    if (instance.sendToPrimary(messages))
        return 0;
    // The running copy went away in between: this one takes its place.
    if (instance.claim() == SingleInstance::Claim::Primary)
        return std::nullopt;
    // Neither the hand-over nor a second claim worked, so this process ends with 1.
    return 1;
}

void AppDelegate::handleInstanceMessage(const QString &message)
{
    // Matching is exact and case-sensitive. An "open" URL then goes through the same scheme and
    // host checks as a command-line one.
    if (message == kActivateMessage) {
        applicationShouldHandleReopen();
        return;
    }
    if (message == kToggleHistoryMessage) {
        Q_EMIT historyToggleRequested();
        return;
    }
    if (message.startsWith(kOpenPrefix))
        applicationOpen({message.mid(kOpenPrefix.size())});
}

// --- launch --------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching()
{
    CorvaneMenuChrome::installSanitizer();
    Preferences &prefs = Preferences::shared();
    // The other platform's scroll-bar preference, written as there (the preferences keep the same
    // keys on both); nothing here reads it.
    if (prefs.stringValue(QStringLiteral("AppleShowScrollBars")) != u"Always")
        prefs.setValue(QStringLiteral("AppleShowScrollBars"), QStringLiteral("Always"));
    // The single-instance test ran before the services were made (ensureSingleInstance), so a
    // second copy never touches the notes or the network.
    AppActivation::shared().setPolicy(ActivationPolicy::Accessory);
    if (m_panel)
        m_panel->install();

    // Review modes skip the launch task and the translocation check. Onboarding and sign-in open
    // the same gate, not as a first run, after gateDelayMs (300 ms by default). Settings mode
    // promotes on the next turn and opens Settings through the panel.
    switch (m_reviewLaunchMode) {
    case ReviewLaunchMode::onboarding:
    case ReviewLaunchMode::signIn:
        QTimer::singleShot(m_timings.gateDelayMs, this, [this] { showGate(false, false); });
        break;
    case ReviewLaunchMode::settings:
        QTimer::singleShot(0, this, [this] {
            m_activationPolicy.promoteNow();
            if (m_panel) {
                m_panel->preparePanel();
                m_panel->handleOpenSettingsNotification();
            }
        });
        break;
    case ReviewLaunchMode::none:
        startLaunchTask();
        checkAppTranslocation();
        break;
    }
    // The first start with the command opens the history once the program is up.
    if (m_toggleHistoryAtLaunch)
        QTimer::singleShot(0, this, &AppDelegate::historyToggleRequested);
}

bool AppDelegate::shouldShowOnboarding() const
{
    // Without an account link the answer is yes, yet showGate then opens nothing because it needs
    // the account link.
    if (!m_accountLink)
        return true;
    return !m_accountLink->launchIsSignedIn();
}

void AppDelegate::startLaunchTask()
{
    // When the restore is already over, the launch finishes on the next turn. Otherwise it polls
    // every restorePollMs until the restore ends or the deadline passes; with 3000 and 50 that is
    // at most about 60 checks.
    if (!m_accountLink || m_accountLink->didCompleteLaunchRestore()) {
        QTimer::singleShot(0, this, [this] { finishLaunchTask(); });
        return;
    }
    m_launchDeadline = Clock::shared().now().addMSecs(m_timings.restoreWaitMs);
    m_launchWait = new QTimer(this);
    m_launchWait->setInterval(m_timings.restorePollMs);
    connect(m_launchWait, &QTimer::timeout, this, &AppDelegate::checkLaunchWait);
    m_launchWait->start();
}

void AppDelegate::checkLaunchWait()
{
    const bool restored = !m_accountLink || m_accountLink->didCompleteLaunchRestore();
    // A tick after the wait has ended (launchRestoreCompleted also calls this) is dropped. A
    // passed deadline finishes even without a restore, and the refresh then waits in
    // refreshWhenRestored.
    if (!m_launchWait || (!restored && Clock::shared().now() < m_launchDeadline))
        return;
    // deleteLater, because this can run inside the timer's own timeout.
    m_launchWait->deleteLater();
    m_launchWait = nullptr;
    finishLaunchTask();
}

void AppDelegate::launchRestoreCompleted()
{
    // On the next turn of the event loop: the launch pull, started on the turn after the services
    // were made, is under way by then, and the launch's refresh joins it instead of pulling twice.
    QTimer::singleShot(0, this, [this] {
        checkLaunchWait();
        checkRefreshWait();
    });
}

void AppDelegate::launchSessionReadLater()
{
    if (m_panel)
        m_panel->performLaunchRefresh();
}

void AppDelegate::finishLaunchTask()
{
    // As a first run: completing it closes the gate and then opens the panel.
    if (shouldShowOnboarding())
        showGate(true, true);
    if (m_panel) {
        // The refresh runs now only when the restore is over; otherwise it waits for the restore
        // with no deadline.
        if (!m_accountLink || m_accountLink->didCompleteLaunchRestore())
            m_panel->performLaunchRefresh();
        else
            refreshWhenRestored();
    }
    Q_EMIT launchTaskFinished();
}

// A restore that outlasts the launch's wait (a slow session refresh) still gets the launch's
// refresh once it is through: the note pull, or the one under way, and the clipboard history.
void AppDelegate::refreshWhenRestored()
{
    // Only one refresh wait at a time; a second call is ignored.
    if (m_refreshWait)
        return;
    m_refreshWait = new QTimer(this);
    m_refreshWait->setInterval(m_timings.restorePollMs);
    connect(m_refreshWait, &QTimer::timeout, this, &AppDelegate::checkRefreshWait);
    m_refreshWait->start();
}

void AppDelegate::checkRefreshWait()
{
    // Polls until the restore completes or there is no account link; unlike the launch wait, this
    // one has no deadline.
    if (!m_refreshWait || (m_accountLink && !m_accountLink->didCompleteLaunchRestore()))
        return;
    m_refreshWait->deleteLater();
    m_refreshWait = nullptr;
    if (m_panel)
        m_panel->performLaunchRefresh();
}

// A path under "AppTranslocation" is the other platform's quarantined copy and never occurs here;
// the check stays so the launch takes the same steps there and here.
void AppDelegate::checkAppTranslocation()
{
    const QString path = QCoreApplication::applicationFilePath();
    if (!path.contains(QStringLiteral("AppTranslocation")))
        return;
    Preferences &prefs = Preferences::shared();
    if (prefs.boolValue(kTranslocationShownKey))
        return;
    // The flag is stored before the alert appears, so the alert comes at most once even if the
    // program ends before it shows.
    prefs.setValue(kTranslocationShownKey, true);
    QTimer::singleShot(m_timings.translocationAlertMs, this, [this, path] {
        AppActivation &app = AppActivation::shared();
        // Remembered so that closing the alert returns to the accessory policy only when that was
        // the policy before.
        const ActivationPolicy before = app.policy();
        app.setPolicy(ActivationPolicy::Regular);
        app.activateIgnoringOtherApps();
        auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Plumetta"),
                                    QStringLiteral("Move Plumetta to Applications"));
        box->setInformativeText(QStringLiteral("To enable automatic updates and keep your data in one place, please "
                                               "drag Plumetta to your Applications folder, then relaunch."));
        QPushButton *reveal = box->addButton(QStringLiteral("Reveal in Finder"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this, box, reveal, before, path] {
            if (box->clickedButton() == reveal)
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
            if (before == ActivationPolicy::Accessory)
                m_activationPolicy.demoteWhenIdle(false);
        });
        box->open();
    });
}

void AppDelegate::showUpdatesUnavailable()
{
    // The title shows in the dialog too: without a window manager there is no title bar.
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Software Update"),
                                QStringLiteral("Update checks are not available"));
    box->setObjectName(QStringLiteral("updatesUnavailableAlert"));
    box->setInformativeText(QStringLiteral("This copy of Plumetta has no update feed, so it cannot check for updates "
                                           "itself. Get new versions from where you installed it, such as your "
                                           "system's software manager or package manager."));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Non-blocking; with WA_DeleteOnClose the box frees itself once it is closed.
    box->open();
    box->raise();
    box->activateWindow();
}

// --- windows -------------------------------------------------------------------------------------

// The sign-in window's rule, cut to whole pixels (towards zero, as the window sizes itself).
QSize AppDelegate::gateContentSize(const QRect &visibleFrame)
{
    // Truncation towards zero: a preferred 612.8 × 540.6 becomes 612 × 540.
    const QSizeF size
        = CorvaneOffer::preferredWindowSize(QSizeF(visibleFrame.size()), CorvaneOffer::WindowStep::signIn);
    return {int(size.width()), int(size.height())};
}

QSize AppDelegate::gateContentSize(const QScreen *screen)
{
    const QSizeF size = CorvaneOffer::preferredWindowSize(screen, CorvaneOffer::WindowStep::signIn);
    return {int(size.width()), int(size.height())};
}

QMenuBar *AppDelegate::makeSettingsMainMenu(const std::function<void()> &quit)
{
    auto *bar = new QMenuBar;
    QMenu *app = bar->addMenu(QStringLiteral("Plumetta"));
    // The quit callable is copied into the item; when it is empty, the item quits the application
    // directly.
    addItem(app, QStringLiteral("Quit Plumetta"), QKeySequence(Qt::CTRL | Qt::Key_Q), [quit] {
        if (quit)
            quit();
        else
            QCoreApplication::quit();
    });
    QMenu *edit = bar->addMenu(QStringLiteral("Edit"));
    addItem(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { sendToFocus("cut"); });
    addItem(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [] { sendToFocus("copy"); });
    addItem(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [] { sendToFocus("paste"); });
    addItem(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), [] { sendToFocus("selectAll"); });
    return bar;
}

void AppDelegate::showGate(bool markCompleteOnClose, bool isFirstRun)
{
    Q_UNUSED(markCompleteOnClose)
    if (m_onboardingWindow) {
        front(m_onboardingWindow);
        return;
    }
    // No gate without an account link and a store, even when onboarding is wanted.
    if (!m_accountLink || !m_plumetStore)
        return;
    m_onboardingClosingDueToComplete = false;
    m_onboardingIsFirstRun = isFirstRun;

    // The callbacks hold a QPointer, so a gate view that outlives the delegate calls nothing.
    QPointer<AppDelegate> self(this);
    GateCallbacks callbacks;
    callbacks.onComplete = [self] {
        if (!self)
            return;
        // Set before the close so that onGateWillClose sees a completion and, on a first run,
        // opens the panel.
        self->m_onboardingClosingDueToComplete = true;
        // Closed from inside its own showing, the window would still be mapped afterwards, empty
        // and unpainted: showGate closes it once show() has returned.
        if (self->m_gateShowing) {
            self->m_gateFinishedWhileShowing = true;
            return;
        }
        if (self->m_onboardingWindow)
            self->m_onboardingWindow->close();
        self->m_onboardingWindow.clear();
    };
    callbacks.resizeHostWindow = [self] {
        if (self && self->m_onboardingWindow)
            self->resizeGateWindow(self->m_onboardingWindow);
    };
    QWidget *content = m_gateViewFactory ? m_gateViewFactory(callbacks) : nullptr;
    if (!content)
        content = placeholder(QStringLiteral("Welcome to Plumetta"));

    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().constFirst();
    m_onboardingWindow = openWindow(QStringLiteral("Plumetta"), content, gateContentSize(screen), false);
    connect(m_onboardingWindow, &HostWindow::willClose, this, &AppDelegate::onGateWillClose);
    // A local copy: a completion during front() can clear m_onboardingWindow, and this QPointer
    // still tells whether the window survived.
    const QPointer<HostWindow> window = m_onboardingWindow;
    // These flags bracket front() so that a completion arriving from inside show() is deferred
    // instead of closing a window that is still being mapped.
    m_gateShowing = true;
    m_gateFinishedWhileShowing = false;
    front(window);
    m_gateShowing = false;
    // Unmapped in the same turn as it was mapped: the window is never painted.
    if (std::exchange(m_gateFinishedWhileShowing, false) && window) {
        window->close();
        if (m_onboardingWindow == window)
            m_onboardingWindow.clear();
    }
}

HostWindow *AppDelegate::openWindow(const QString &title, QWidget *content, const QSize &contentSize, bool tidyMenu)
{
    // Each window gets a new menu bar of its own. Only Settings asks for the menu hygiene pass,
    // and the window is centred before it is shown.
    auto *window = new HostWindow(title, content, contentSize);
    QMenuBar *mainMenu = makeSettingsMainMenu(m_quit);
    if (tidyMenu)
        CorvaneMenuHygiene{}.apply(mainMenu);
    window->setMenuBar(mainMenu);
    MainMenu::install(mainMenu);
    window->centre();
    return window;
}

void AppDelegate::front(HostWindow *window)
{
    // Promoting first cancels any pending demotion, which would otherwise turn the application
    // into an accessory just after the window appears.
    m_activationPolicy.promoteNow();
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::windowClosed(HostWindow *window, HostWindow *other)
{
    // Even an immediate demotion waits a turn and skips itself while another ordinary window is
    // visible.
    m_activationPolicy.demoteWhenIdle(true);
    // The main menu stays while the other window is open.
    if (!other)
        MainMenu::remove();
    if (window) {
        // Dropping the connections means a repeated willClose from the dying window does not run
        // the handler again.
        window->disconnect(this);
        window->deleteLater();
    }
}

void AppDelegate::onGateWillClose()
{
    if (m_accountLink)
        m_accountLink->cancelSignIn();
    // Read before windowClosed and the resets below clear the state it depends on.
    const bool openPanel = m_onboardingIsFirstRun && m_onboardingClosingDueToComplete;
    windowClosed(qobject_cast<HostWindow *>(sender()), m_settingsWindow);
    m_onboardingWindow.clear();
    m_onboardingClosingDueToComplete = false;
    m_onboardingIsFirstRun = false;
    if (openPanel)
        openMenuBarPopoverAfterOnboarding();
    quitIfLastWindowClosed();
}

void AppDelegate::resizeGateWindow(HostWindow *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QSize target = gateContentSize(screen);
    const QSize current = window->contentSize();
    // On whole pixels this test is plain equality: only a changed size resizes and re-centres the
    // window.
    if (std::abs(current.width() - target.width()) < 1 && std::abs(current.height() - target.height()) < 1)
        return;
    window->setContentSize(target);
    window->centre();
}

void AppDelegate::openMenuBarPopoverAfterOnboarding()
{
    // Delayed by panelAfterOnboardingMs (450 ms by default).
    QTimer::singleShot(m_timings.panelAfterOnboardingMs, this, [this] {
        if (m_panel)
            m_panel->show();
    });
}

void AppDelegate::showSettingsWindow()
{
    if (m_settingsWindow) {
        front(m_settingsWindow);
        return;
    }
    QWidget *root = m_settingsViewFactory ? m_settingsViewFactory() : nullptr;
    // With no factory, or a null root, no window opens.
    if (!root)
        return;
    m_settingsWindow = openWindow(QStringLiteral("Plumetta Settings"), root, kSettingsSize, true);
    m_settingsWindow->setClosesOnEscape(true);
    m_settingsWindow->setContentScrollsItself(true);
    m_settingsWindow->setKeepsItsSize(true);
    m_settingsWindow->centre();
    front(m_settingsWindow);
    connect(m_settingsWindow, &HostWindow::willClose, this, &AppDelegate::onSettingsWillClose);
}

void AppDelegate::onSettingsWillClose()
{
    windowClosed(qobject_cast<HostWindow *>(sender()), m_onboardingWindow);
    m_settingsWindow.clear();
    quitIfLastWindowClosed();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const
{
    // Only review modes end with their last window; an ordinary run keeps going behind the tray
    // icon.
    return m_reviewLaunchMode != ReviewLaunchMode::none;
}

void AppDelegate::quitIfLastWindowClosed()
{
    if (!applicationShouldTerminateAfterLastWindowClosed())
        return;
    // The closing window is still visible during its will-close handler.
    QTimer::singleShot(0, this, [] {
        if (!AppActivation::shared().hasVisibleOrdinaryWindow())
            QCoreApplication::quit();
    });
}

// --- URLs, reopen, relaunch ----------------------------------------------------------------------

void AppDelegate::applicationOpen(const QStringList &urls)
{
    for (const QString &url : urls)
        handleIncomingURL(url);
}

void AppDelegate::handleIncomingURL(const QString &rawText)
{
    // QUrl lower-cases the scheme, so it is compared on the text as given.
    const qsizetype colon = rawText.indexOf(u':');
    // Rejects text with no colon or an empty scheme. The comparison is case-sensitive, so
    // "Plumetta:..." is refused.
    if (colon <= 0 || QStringView(rawText).left(colon) != kScheme)
        return;
    // Strict parsing rejects malformed URLs outright rather than repairing them.
    const QUrl url(rawText, QUrl::StrictMode);
    if (!url.isValid())
        return;
    static const QStringList hosts{QStringLiteral("auth"), QStringLiteral("auth-callback"),
                                   QStringLiteral("signed-in")};
    // Lower-cased once, for both the host check and the log.
    const QString host = url.host().toLower();
    if (!hosts.contains(host))
        return;
    // Only the pending sign-in's own state check decides whether this redirect is accepted.
    const bool claimed = m_accountLink && m_accountLink->resumeSignIn(url);
    // The query carries the authorization code: only the host is logged.
    Log(QStringLiteral("lifecycle"))
        .info(QStringLiteral("sign-in redirect host=") + host + QStringLiteral(" claimed=")
              + (claimed ? QStringLiteral("true") : QStringLiteral("false")));
    if (!claimed)
        return;
    // Regular first, so that the account package's hand-back can bring the application to the
    // front.
    AppActivation::shared().setPolicy(ActivationPolicy::Regular);
    activateForAuthReturn(m_onboardingWindow);
}

void AppDelegate::activateForAuthReturn(QWidget *window)
{
    // The account package's hand-back: the application to the front, with the gate when it is open.
    CorvaneAccountManager::activateForAuthReturn(window && window->isVisible() ? window->windowHandle() : nullptr);
}

void AppDelegate::presentPostAuthGateIfNeeded()
{
    if (!m_accountLink)
        return;
    const std::optional<QString> session = m_accountLink->currentSessionAccountId();
    if (!session) {
        showGate(false, false);
        return;
    }
    // Trimmed and lower-cased, so " CA_x " is compared as "ca_x". Without a readable session, or
    // with any other prefix, the gate opens.
    const QString id = session->trimmed().toLower();
    if (!id.startsWith(QStringLiteral("ca_"))) {
        showGate(false, false);
        return;
    }
    if (m_accountLink->welcomeAcknowledgedIds().contains(id))
        return;
    showGate(false, false);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    // Review modes do nothing here and return true.
    if (m_reviewLaunchMode != ReviewLaunchMode::none)
        return true;
    // A signed-in account gets the panel, after the onboarding delay.
    if (!shouldShowOnboarding()) {
        openMenuBarPopoverAfterOnboarding();
        return false;
    }
    if (m_onboardingWindow && m_onboardingWindow->isVisible()) {
        // The promotion waits for the next turn, while the raise and activation happen now.
        m_activationPolicy.promoteForWindow();
        m_onboardingWindow->raise();
        m_onboardingWindow->activateWindow();
        return false;
    }
    // Otherwise a new gate opens as a first run.
    showGate(true, true);
    return false;
}

void AppDelegate::relaunchForReset()
{
    Preferences &prefs = Preferences::shared();
    // Synced before the new copy starts, so the flag is on disk when that copy's
    // ensureSingleInstance reads it.
    prefs.setValue(kRelaunchPendingKey, true);
    prefs.sync();

    QString domain;
    int code = 0;
    bool started = false;
    if (m_relauncher) {
        started = m_relauncher(&domain, &code);
    } else {
        QProcess process;
        process.setProgram(QCoreApplication::applicationFilePath());
        // Detached, so the new process does not depend on this local QProcess or on this process
        // staying alive.
        started = process.startDetached();
        if (!started) {
            domain = QStringLiteral("QProcess");
            code = int(process.error());
        }
    }
    if (started) {
        // The quit is queued on the application object for the next turn, after this call has
        // returned.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        return;
    }
    // Cleared on failure, so the next ordinary start does not skip the single-instance test.
    prefs.remove(kRelaunchPendingKey);
    prefs.sync();
    Log(QStringLiteral("lifecycle"))
        .error(QStringLiteral("reset relaunch failed domain=") + domain + QStringLiteral(" code=")
               + QString::number(code));
}
