/*
 * Tests AppDelegate's launch behaviour through LaunchFixture and TestApp. The areas covered are:
 * choosing the review mode from the arguments, sizing the gate from the sign-in window's preferred
 * size, and the launch wait for the account re-verification under a FakeClock. It also covers
 * opening and closing the gate and Settings windows, with their effect on the activation policy
 * and the main menu, along with reopen and activate requests, the post-auth gate decision and the
 * relaunch after a reset. Each test sets the fixture's link fields (restored, signedIn,
 * sessionAccountId, acknowledged), lets the delegate act, then reads windows, signals and
 * link.cancels. GateProbe replaces the gate's content so the flow's callbacks can be called
 * directly.
 */
#include "account/ui/CorvaneOffer.h"
#include "app/MainMenu.h"
#include "platform/Preferences.h"
#include "platform/SystemLog.h"
#include "support/FakeClock.h"
#include "support/LaunchFixture.h"
#include "support/TestEnvironment.h"
#include "ui/HostWindow.h"

#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

namespace {

// Flattens a menu bar into one line per menu, for example a menu "Edit" holding Cut on Ctrl+X
// gives "Edit: Cut Ctrl+X", so whole menus compare as one list.
QStringList menuTitles(const QMenuBar *bar)
{
    QStringList out;
    const auto actions = bar->actions();
    for (const QAction *a : actions) {
        QStringList items;
        const auto sub = a->menu()->actions();
        for (const QAction *i : sub)
            items << i->text() + u' ' + i->shortcut().toString();
        out << a->text() + QStringLiteral(": ") + items.join(QStringLiteral(", "));
    }
    return out;
}

// The gate's content with its callbacks, as the onboarding flow receives them.
struct GateProbe
{
    // Makes the probe the gate's content of a delegate.
    LaunchFixture::Adjust asGateViews()
    {
        // The adjustment captures the probe by pointer, so the probe must outlive the fixture; the
        // tests keep this by declaring the probe first.
        return [this](AppDelegate::Services &services) {
            services.gateViews = [this](const AppDelegate::GateCallbacks &c) {
                // Kept from the latest build so a test can call onComplete or resizeHostWindow as
                // the flow would.
                callbacks = c;
                // Counts builds, which lets a test prove that a second showGate reused the window
                // instead of building new content.
                ++built;
                return new QWidget;
            };
        };
    }
    AppDelegate::GateCallbacks callbacks;
    int built = 0;
};

} // namespace

using namespace Qt::StringLiterals;

class TestLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchFlags_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("mode");
        QTest::newRow("none") << QStringList{} << int(ReviewLaunchMode::none);
        QTest::newRow("settings") << QStringList{"--show-settings"} << int(ReviewLaunchMode::settings);
        QTest::newRow("sign-in") << QStringList{"--show-sign-in"} << int(ReviewLaunchMode::signIn);
        QTest::newRow("onboarding") << QStringList{"--show-onboarding"} << int(ReviewLaunchMode::onboarding);
        QTest::newRow("settings wins") << QStringList{"--show-onboarding", "--show-settings"}
                                       << int(ReviewLaunchMode::settings);
        // Sign-in outranks onboarding, just as settings outranks both.
        QTest::newRow("sign-in before onboarding")
            << QStringList{"--show-onboarding", "--show-sign-in"} << int(ReviewLaunchMode::signIn);
        QTest::newRow("whole words only")
            << QStringList{"--show-settings=1", "--SHOW-SETTINGS"} << int(ReviewLaunchMode::none);
        // The argument list is empty here; the flag is put in the program-name position instead.
        QTest::newRow("program name is not a flag") << QStringList{} << int(ReviewLaunchMode::none);
    }

    void launchFlags()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, mode);
        // For the row whose tag is "program name is not a flag", --show-settings is placed first,
        // where it must be skipped as the program name.
        const QString program = QString::fromLatin1(QTest::currentDataTag()) == u"program name is not a flag"
            ? QStringLiteral("--show-settings")
            : QStringLiteral("plumetta");
        QCOMPARE(int(AppDelegate::launchModeFrom(QStringList{program} + arguments)), mode);
    }

    void gateContentSize_data()
    {
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QSize>("size");
        // A screen with room gives the natural 520x640; the empty frame falls back to that same
        // size.
        QTest::newRow("large screen") << QRect(0, 24, 1920, 1056) << QSize(520, 640);
        QTest::newRow("small screen") << QRect(0, 0, 500, 600) << QSize(460, 552);
        // Each side is limited on its own: a wide, low frame keeps the natural width and only the
        // height shrinks.
        QTest::newRow("wide and low") << QRect(0, 0, 1600, 500) << QSize(520, 460);
        QTest::newRow("empty frame") << QRect() << QSize(520, 640);
    }

    void gateContentSize()
    {
        QFETCH(QRect, visible);
        QFETCH(QSize, size);
        QCOMPARE(AppDelegate::gateContentSize(visible), size);
    }

    // The gate has no size rule of its own: it is the sign-in window's, cut to whole pixels, also on
    // work areas where the two rules written apart would drift (odd sides, fractions, no screen).
    void gateContentSizeIsTheSignInWindowSize_data()
    {
        QTest::addColumn<QRect>("visible");
        QTest::newRow("large screen") << QRect(0, 24, 1920, 1056);
        QTest::newRow("odd sides") << QRect(0, 0, 333, 777);
        QTest::newRow("just below natural") << QRect(0, 0, 565, 695);
        // A negative width must still give the same result as the sign-in window rule, whatever
        // that is.
        QTest::newRow("negative width") << QRect(0, 0, -10, 400);
        QTest::newRow("empty frame") << QRect();
    }

    void gateContentSizeIsTheSignInWindowSize()
    {
        QFETCH(QRect, visible);
        // The sign-in size is in fractional pixels; int() truncates, so a side such as 459.6
        // becomes 459, never 460.
        const QSizeF offer
            = CorvaneOffer::preferredWindowSize(QSizeF(visible.size()), CorvaneOffer::WindowStep::signIn);
        QCOMPARE(AppDelegate::gateContentSize(visible), QSize(int(offer.width()), int(offer.height())));
        const QSizeF onScreen
            = CorvaneOffer::preferredWindowSize(QGuiApplication::primaryScreen(), CorvaneOffer::WindowStep::signIn);
        // The screen overload must agree with the sign-in window's screen overload on the real
        // primary screen.
        QCOMPARE(AppDelegate::gateContentSize(QGuiApplication::primaryScreen()),
                 QSize(int(onScreen.width()), int(onScreen.height())));
        // The cast selects the screen overload; with no screen the natural size is used.
        QCOMPARE(AppDelegate::gateContentSize(static_cast<const QScreen *>(nullptr)), QSize(520, 640));
    }

    // Signed-out user: the wait ends with the re-verification, the gate opens as a first run and
    // the launch refresh is still requested.
    // The launch waits for the re-verification: it sees its end at its next look, or at once when
    // the account side tells it.
    void restoreWaitEndsWithReverification_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("told");
        QTest::newRow("signed out") << false << false;
        QTest::newRow("signed in") << true << false;
        QTest::newRow("signed out, told") << false << true;
        QTest::newRow("signed in, told") << true << true;
    }

    void restoreWaitEndsWithReverification()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, told);
        FakeClock clock;
        ScopedClock scoped(&clock);
        LaunchFixture f;
        f.link.restored = false;
        // launchTaskFinished marks the end of the launch wait; it must fire exactly once.
        QSignalSpy finished(f.delegate(), &AppDelegate::launchTaskFinished);

        f.delegate()->applicationDidFinishLaunching();
        // During the wait no window is up, so the application stays an accessory.
        QCOMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        // One millisecond short of the 3000 ms that ends the wait without a re-verification (see
        // the next test), so nothing may have finished yet.
        clock.advance(2999);
        QTest::qWait(20);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!f.delegate()->onboardingWindow());

        f.link.signedIn = signedIn;
        // From here the link reports the re-verification as ended, with the row's sign-in state.
        f.link.restored = true;
        if (told) {
            f.delegate()->launchRestoreCompleted();
            // A notice is enough on its own: flushing posted events ends the wait without moving
            // the clock.
            QCoreApplication::sendPostedEvents();
            QCOMPARE(finished.size(), 1);
            // A second notice after the wait ended must not finish it again.
            f.delegate()->launchRestoreCompleted();
        }
        // Without a notice, the wait ends when the delegate next looks at the link.
        QTRY_COMPARE(finished.size(), 1);
        // A real pause so that a late second finish would be caught.
        QTest::qWait(30);
        QCOMPARE(finished.size(), 1);
        // Only a signed-out user gets the gate, and always as a first run.
        QCOMPARE(f.delegate()->onboardingWindow() != nullptr, !signedIn);
        if (!signedIn)
            QVERIFY(f.delegate()->onboardingIsFirstRun());
    }

    void slowReverificationStillOpensGate()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        LaunchFixture f;
        f.link.restored = false; // launchIsSignedIn stays false until the re-verification ends
        QSignalSpy finished(f.delegate(), &AppDelegate::launchTaskFinished);

        f.delegate()->applicationDidFinishLaunching();
        // Real time alone never ends the wait: only the fake clock counts.
        QTest::qWait(10);
        QCOMPARE(finished.size(), 0);
        // At 3000 ms on the fake clock the wait gives up although the re-verification never ended;
        // the user still reads as signed out, so the gate opens as a first run.
        clock.advance(3000);
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(f.delegate()->onboardingWindow());
        QVERIFY(f.delegate()->onboardingIsFirstRun());
    }

    void gateWindow()
    {
        GateProbe probe;
        LaunchFixture f({QStringLiteral("plumetta")}, probe.asGateViews());
        AppDelegate *delegate = f.delegate();
        // The qualified call runs AppActivation's own setPolicy directly, skipping virtual
        // dispatch, to put the application in the accessory state before the gate opens.
        f.activation.AppActivation::setPolicy(ActivationPolicy::Accessory);

        delegate->showGate(true, true);
        HostWindow *gate = delegate->onboardingWindow();
        QVERIFY(gate);
        QCOMPARE(gate->windowTitle(), QStringLiteral("Plumetta"));
        const QSize expected = AppDelegate::gateContentSize(QGuiApplication::primaryScreen());
        QCOMPARE(gate->content()->size(), expected);
        // Minimum size equals the size, so the gate cannot be shrunk below the sign-in size.
        QCOMPARE(gate->content()->minimumSize(), expected);
        QVERIFY(gate->isVisible());
        // An open gate makes the application regular and installs the main menu.
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);
        QVERIFY(MainMenu::current());
        QCOMPARE(menuTitles(MainMenu::current()),
                 (QStringList{"Plumetta: Quit Plumetta Ctrl+Q",
                              "Edit: Cut Ctrl+X, Copy Ctrl+C, Paste Ctrl+V, Select All Ctrl+A"}));

        // A second request only fronts it.
        delegate->showGate(false, false);
        QCOMPARE(delegate->onboardingWindow(), gate);
        // The content was built once, and the window keeps its first-run state although this
        // request passed false.
        QCOMPARE(probe.built, 1);
        QVERIFY(delegate->onboardingIsFirstRun());

        // A step change keeps the sign-in size.
        gate->setContentSize(QSize(300, 300));
        // The flow asks for a resize after a step change; the window goes back to the sign-in
        // size, not the content's.
        probe.callbacks.resizeHostWindow();
        QCOMPARE(gate->content()->size(), expected);
    }

    void closingGate_data()
    {
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<bool>("panelOpens");
        // The panel opens only after a first run is completed; a dismissed first run or a gate
        // opened later leaves it closed.
        QTest::newRow("first run finished") << true << true << true;
        QTest::newRow("first run dismissed") << true << false << false;
        QTest::newRow("from settings, finished") << false << true << false;
    }

    void closingGate()
    {
        QFETCH(bool, firstRun);
        QFETCH(bool, completed);
        QFETCH(bool, panelOpens);
        GateProbe probe;
        LaunchFixture f({QStringLiteral("plumetta")}, probe.asGateViews());
        AppDelegate *delegate = f.delegate();
        // The panel is installed so its visibility can be read afterwards.
        f.panel()->install();

        delegate->showGate(false, firstRun);
        QPointer<HostWindow> gate = delegate->onboardingWindow();
        // Completing the flow and closing the window must both take the same teardown path; only
        // the panel differs.
        if (completed)
            probe.callbacks.onComplete();
        else
            gate->close();

        QVERIFY(!delegate->onboardingWindow());
        // Either way, closing the gate cancels once on the link.
        QCOMPARE(f.link.cancels, 1);
        QVERIFY(!MainMenu::current());
        // The policy change and the deletion may come later, so they are polled for.
        QTRY_COMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        QTRY_VERIFY(!gate);
        // Leaves time for a panel opening that follows the close.
        QTest::qWait(20);
        QCOMPARE(f.panel()->isPanelVisible(), panelOpens);
        QVERIFY(!delegate->onboardingIsFirstRun());
    }

    void settingsWindowAndTheMainMenu()
    {
        LaunchFixture f;
        AppDelegate *delegate = f.delegate();

        delegate->showSettingsWindow();
        QPointer<HostWindow> settings = delegate->settingsWindow();
        QVERIFY(settings);
        QCOMPARE(settings->windowTitle(), QStringLiteral("Plumetta Settings"));
        // Settings opens at 420x460.
        QCOMPARE(settings->content()->size(), QSize(420, 460));
        // Its page scrolls itself: on a short screen it is made shorter, never narrower.
        QCOMPARE(settings->content()->minimumWidth(), 420);
        QVERIFY(settings->content()->minimumHeight() < 460);
        // A second request reuses the open window instead of creating another.
        delegate->showSettingsWindow();
        QCOMPARE(delegate->settingsWindow(), settings.data());

        // The gate is opened alongside Settings so that closing the two in turn can be checked.
        delegate->showGate(false, false);
        QVERIFY(delegate->onboardingWindow());

        // Closing the gate while Settings is open keeps a main menu and the regular policy.
        delegate->onboardingWindow()->close();
        QVERIFY(MainMenu::current());
        QTest::qWait(20);
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);

        // Closing the last one removes it and the application becomes an accessory again.
        settings->close();
        QVERIFY(!MainMenu::current());
        QVERIFY(!delegate->settingsWindow());
        QTRY_COMPARE(f.activation.policy(), ActivationPolicy::Accessory);
        // Closing the last window never quits the application in this state; contrast this with
        // the --show-settings launch.
        QVERIFY(!delegate->applicationShouldTerminateAfterLastWindowClosed());
    }

    // From the keyboard alone: F10 opens the menu bar's first menu, Escape and Ctrl+W close
    // Settings. The first-run window does not close on Escape: it is a step of a flow.
    void settingsWindowByKeyboard_data()
    {
        QTest::addColumn<QKeySequence>("close");
        QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    }
    void settingsWindowByKeyboard()
    {
        QFETCH(QKeySequence, close);
        LaunchFixture f;
        AppDelegate *delegate = f.delegate();
        delegate->showSettingsWindow();
        QPointer<HostWindow> settings = delegate->settingsWindow();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowActive(settings));

        // Keys go to the focused widget when there is one, else to the window itself, as a user's
        // keypress would.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : settings.data();
        QTest::keySequence(target, close);
        // The window may be deleted or only hidden; either counts as closed.
        QTRY_VERIFY(!settings || !settings->isVisible());
        QVERIFY(!delegate->settingsWindow());

        delegate->showSettingsWindow();
        settings = delegate->settingsWindow();
        QVERIFY(QTest::qWaitForWindowActive(settings));
        QTest::keyClick(settings, Qt::Key_F10);
        QTRY_VERIFY(QApplication::activePopupWidget());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->title(), u"Plumetta"_s);
        // Escape closes the menu and leaves the menu bar, and the next one closes Settings: the
        // keyboard never stays on the bare bar.
        QTRY_COMPARE(QGuiApplication::focusWindow(), menu->windowHandle());
        // Sent only once the menu's own window has focus, so the Escape reaches the menu and not
        // the window below it.
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QTRY_VERIFY(!qobject_cast<QMenuBar *>(QApplication::focusWidget()));
        QVERIFY(settings && settings->isVisible());
        // The second Escape, sent to wherever focus now is, must close Settings.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : settings.data(), Qt::Key_Escape);
        QTRY_VERIFY(!settings || !settings->isVisible());

        delegate->showGate(false, false);
        QPointer<HostWindow> gate = delegate->onboardingWindow();
        QVERIFY(gate);
        // Escape leaves the gate open; it is closed by hand so the fixture ends without it.
        QTest::keyClick(gate, Qt::Key_Escape);
        QVERIFY(gate->isVisible());
        gate->close();
    }

    // Settings opens with the content it is given, built anew at each opening; without content it
    // does not open.
    void settingsContentIsNewAtEachOpening()
    {
        {
            LaunchFixture f({QStringLiteral("plumetta")},
                            [](AppDelegate::Services &services) { services.settingsViews = {}; });
            f.delegate()->showSettingsWindow();
            QVERIFY(!f.delegate()->settingsWindow());
        }

        // QPointer entries read as null if a page is deleted, and value(0) gives null if nothing
        // was built, so the checks compare instead of crashing.
        QList<QPointer<QWidget>> built;
        LaunchFixture f({QStringLiteral("plumetta")}, [&built](AppDelegate::Services &services) {
            services.settingsViews = [&built] {
                built << new QLabel(QStringLiteral("Settings"));
                return built.constLast().data();
            };
        });
        AppDelegate *delegate = f.delegate();
        delegate->showSettingsWindow();
        QVERIFY(delegate->settingsWindow());
        QCOMPARE(delegate->settingsWindow()->content(), built.value(0).data());
        delegate->settingsWindow()->close();
        delegate->showSettingsWindow();
        QCOMPARE(built.size(), 2);
        // Each opening calls the factory again, so the second window holds a different widget.
        QVERIFY(built.at(0) != built.at(1));
        QCOMPARE(delegate->settingsWindow()->content(), built.at(1).data());
    }

    void settingsFlag()
    {
        LaunchFixture f({QStringLiteral("plumetta"), QStringLiteral("--show-settings")});
        AppDelegate *delegate = f.delegate();
        QSignalSpy finished(delegate, &AppDelegate::launchTaskFinished);

        // With --show-settings at launch, Settings opens, the panel is created and the application
        // turns regular.
        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(delegate->settingsWindow());
        QVERIFY(f.panel()->panel());
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);
        // Unlike Settings opened later, closing this window ends the application.
        QVERIFY(delegate->applicationShouldTerminateAfterLastWindowClosed());
        QTest::qWait(20);
        // The launch wait does not run: no finish and no gate.
        QCOMPARE(finished.size(), 0);
        QVERIFY(!delegate->onboardingWindow());
    }

    void gateFlags_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::newRow("onboarding") << "--show-onboarding";
        QTest::newRow("sign-in") << "--show-sign-in";
    }

    void gateFlags()
    {
        QFETCH(QString, flag);
        LaunchFixture f({QStringLiteral("plumetta"), flag});
        // The user is signed in, yet the flag still opens the gate, and not as a first run.
        f.link.signedIn = true;
        AppDelegate *delegate = f.delegate();
        QSignalSpy finished(delegate, &AppDelegate::launchTaskFinished);

        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(delegate->onboardingWindow());
        QVERIFY(!delegate->onboardingIsFirstRun());
        QCOMPARE(finished.size(), 0);
        // Reopen with a window flag is left to the standard handling.
        QVERIFY(delegate->applicationShouldHandleReopen());
    }

    void reopen()
    {
        LaunchFixture f;
        AppDelegate *delegate = f.delegate();
        f.panel()->install();

        // Signed out at launch: the gate opens as a first run, then is fronted.
        QVERIFY(!delegate->applicationShouldHandleReopen());
        HostWindow *gate = delegate->onboardingWindow();
        QVERIFY(gate);
        QVERIFY(delegate->onboardingIsFirstRun());
        // A second reopen fronts the same window instead of building another.
        QVERIFY(!delegate->applicationShouldHandleReopen());
        QCOMPARE(delegate->onboardingWindow(), gate);
        gate->close();

        // Signed in at launch: the panel drops down.
        f.link.signedIn = true;
        // Once signed in, a reopen drops the panel down and opens no gate.
        QVERIFY(!delegate->applicationShouldHandleReopen());
        QTRY_VERIFY(f.panel()->isPanelVisible());
        QVERIFY(!delegate->onboardingWindow());
    }

    void activateRequestReopens()
    {
        LaunchFixture f;
        f.link.signedIn = true;
        f.panel()->install();
        // The "activate" instance message acts as a reopen.
        f.delegate()->handleInstanceMessage(QStringLiteral("activate"));
        QTRY_VERIFY(f.panel()->isPanelVisible());
    }

    void postAuthGate_data()
    {
        QTest::addColumn<QVariant>("session");
        QTest::addColumn<QStringList>("acknowledged");
        QTest::addColumn<bool>("gate");
        const QString id = QStringLiteral("ca_0190f5c2-7d2e-7b3a-9c1d-2a4b6c8d0e1f");
        // The gate is skipped only when the session's account id is in the acknowledged list.
        QTest::newRow("no session") << QVariant() << QStringList{} << true;
        QTest::newRow("welcome passed") << QVariant(id) << QStringList{id} << false;
        // The id is matched after trimming whitespace and without regard to case.
        QTest::newRow("welcome passed, id written loosely")
            << QVariant(QStringLiteral("  CA_0190F5C2-7D2E-7B3A-9C1D-2A4B6C8D0E1F\n")) << QStringList{id} << false;
        QTest::newRow("welcome not passed") << QVariant(id) << QStringList{} << true;
        // An id that is not of the account form never counts as having passed the welcome, even
        // when it is acknowledged.
        QTest::newRow("not an account id")
            << QVariant(QStringLiteral("user_1")) << QStringList{QStringLiteral("user_1")} << true;
    }

    void postAuthGate()
    {
        QFETCH(QVariant, session);
        QFETCH(QStringList, acknowledged);
        QFETCH(bool, gate);
        LaunchFixture f;
        // An invalid QVariant leaves sessionAccountId unset, standing for no session.
        if (session.isValid())
            f.link.sessionAccountId = session.toString();
        f.link.acknowledged = acknowledged;
        f.delegate()->presentPostAuthGateIfNeeded();
        QCOMPARE(f.delegate()->onboardingWindow() != nullptr, gate);
        // A post-auth gate is never a first run.
        if (gate)
            QVERIFY(!f.delegate()->onboardingIsFirstRun());
    }

    void resetRelaunch_data()
    {
        QTest::addColumn<bool>("starts");
        QTest::newRow("new copy started") << true;
        QTest::newRow("new copy failed") << false;
    }

    void resetRelaunch()
    {
        QFETCH(bool, starts);
        TestEnvironment env;
        QStringList logged;
        // Each log line is captured as "category|message", so the check below can test the
        // category and the text together.
        SystemLog::setSinkForTesting([&logged](SystemLog::Type, const QString &category, const QString &message) {
            logged << category + u'|' + message;
        });
        bool flagSeenByNewCopy = false;
        PlumettaApp::Hooks hooks;
        hooks.adjustDelegate = [&](AppDelegate::Services &services) {
            services.relaunch = [&](QString *domain, int *code) {
                // The flag is on disk before the new copy starts.
                flagSeenByNewCopy = Preferences(Preferences::shared().filePath())
                                        .boolValue(QStringLiteral("plumetta.reset.relaunchPending"));
                *domain = QStringLiteral("QProcess");
                *code = 0;
                // The row decides whether starting the new copy succeeds; the domain and code are
                // reported either way.
                return starts;
            };
        };
        TestApp app({QStringLiteral("plumetta")}, std::move(hooks));
        app.delegate()->relaunchForReset();
        // The sink is detached before the asserts, since it writes into the local list.
        SystemLog::setSinkForTesting({});

        QVERIFY(flagSeenByNewCopy);
        // The flag is kept for a new copy that started and removed when the start failed.
        QCOMPARE(Preferences::shared().contains(QStringLiteral("plumetta.reset.relaunchPending")), starts);
        // (The log's redaction hides the value after "code=".)
        const bool reported = std::any_of(logged.cbegin(), logged.cend(), [](const QString &line) {
            return line.startsWith(QStringLiteral("lifecycle|"))
                && line.contains(QStringLiteral("reset relaunch failed domain=QProcess code="));
        });
        // The failure is logged under the lifecycle category only when the start failed.
        QCOMPARE(reported, !starts);
    }
};

// QTEST_MAIN creates a full QApplication, which the windows, menus and key events need.
QTEST_MAIN(TestLaunch)
#include "tst_launch.moc"
