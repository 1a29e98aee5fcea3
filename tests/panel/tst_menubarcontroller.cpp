/*
 * Tests the controller that owns the tray item, the panel window and the global pointer monitor,
 * offscreen. The Fixture gives the controller a fake status item and a fake pointer monitor
 * through adoptStatusItem and adoptPointerMonitor, and keeps raw pointers to both so tests can
 * drive them. Clicks on the fake item open and close the panel. Presses and releases on the fake
 * monitor decide when an outside click closes it. The panel window is built on first opening and
 * then reused, so panel() and view() are null until show() or a click has run. Signal slots record
 * whether the panel was still visible when each command was emitted, which checks that the panel
 * hides before the command goes out.
 */
#include "notes/PlumetStore.h"
#include "panel/MenuBarPanelController.h"
#include "panel/MenuBarView.h"
#include "support/FakePointerMonitor.h"
#include "support/FakeStatusItem.h"
#include "support/TestEnvironment.h"
#include "ui/MenuBarPanel.h"
#include "ui/PanelGeometry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QtTest>

namespace {

// Returns the first action whose text matches exactly, including any trailing ellipsis character,
// or nullptr when none does; callers turn a null result into a failed QVERIFY.
QAction *menuAction(QMenu *menu, const QString &text)
{
    // Iterating a const copy keeps the range-for from calling the list's non-const begin(), which
    // could detach Qt's shared data.
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    // No action carries this text, so the menu does not offer that command.
    return nullptr;
}

} // namespace

// The tray item, the panel's placement and its closing rules, offscreen with a fake tray and a fake
// global pointer monitor.
class TestMenuBarController : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Declared first, so it is built before everything below it and destroyed last.
        TestEnvironment env;
        // Must stay declared before controller, because the constructor passes the controller a
        // pointer to it; members are built in declaration order and destroyed in reverse.
        PlumetStore store;
        // Not owning: the controller owns the item after adoption, so this pointer is valid only
        // while the controller lives.
        FakeStatusItem *item = nullptr;
        // Not owning either; tests push presses and releases through it and read whether the
        // controller has started it.
        FakePointerMonitor *monitor = nullptr;
        // Declared after store so its destructor runs first, while the store it points to still
        // exists.
        MenuBarPanelController controller;

        // By default the icon sits at x 700 on the screen's top edge, 24 pixels square. withStore
        // false hands the controller a null store, for the test of a controller that has nothing
        // to show.
        explicit Fixture(QRect iconGeometry = QRect(700, 0, 24, 24), PanelServices services = {}, bool withStore = true)
            : controller(withServices(std::move(services), withStore ? &store : nullptr))
        {
            // The raw pointer is taken before the move, because the unique_ptr is empty after
            // std::move.
            auto fakeItem = std::make_unique<FakeStatusItem>(iconGeometry);
            item = fakeItem.get();
            controller.adoptStatusItem(std::move(fakeItem));
            auto fakeMonitor = std::make_unique<FakePointerMonitor>();
            monitor = fakeMonitor.get();
            // From here on, monitor only observes an object the controller owns.
            controller.adoptPointerMonitor(std::move(fakeMonitor));
        }

        // Static so the member initializer can call it before the Fixture is built. It always
        // overwrites services.store, so a store passed in services by a test is replaced by the
        // fixture's store or by null.
        static PanelServices withServices(PanelServices services, PlumetStore *store)
        {
            services.store = store;
            return services;
        }

        // A point well away from the panel and the icon.
        QPoint outside() const { return QPoint(5, 590); }
    };

private Q_SLOTS:
    // The launch installs the tray icon only; the panel with its cards is built when it first
    // opens (or is prepared for Settings), so an idle tray icon does not carry it.
    void panelIsBuiltWhenItFirstOpens()
    {
        // Built by hand rather than through Fixture, so no fake status item is adopted and
        // install() has to create the item itself.
        TestEnvironment env;
        PlumetStore store;
        PanelServices services;
        services.store = &store;
        MenuBarPanelController controller(std::move(services));
        // Only the monitor is faked here, so the opening below starts the fake rather than a real
        // global monitor.
        controller.adoptPointerMonitor(std::make_unique<FakePointerMonitor>());
        controller.install();
        QVERIFY(controller.statusItem());
        // After install() only the tray item exists; neither the panel window nor its content view
        // has been built yet.
        QVERIFY(!controller.panel());
        QVERIFY(!controller.view());

        // The first opening builds both the panel and its view and shows them.
        controller.show();
        QVERIFY(controller.panel());
        QVERIFY(controller.isPanelVisible());
        QVERIFY(controller.view()->isVisible());
    }

    void statusItemTogglesThePanel()
    {
        Fixture f;
        // The fixture already adopted an item, so install() keeps it, and statusItem() still
        // returns the fake.
        f.controller.install(); // the item exists already: nothing new
        QCOMPARE(f.controller.statusItem(), f.item);
        QCOMPARE(f.item->toolTip, QStringLiteral("Plumetta"));
        QVERIFY(f.item->shown);

        // The first click opens the panel and starts the monitor, which watches for outside clicks
        // only while the panel is shown.
        f.item->click();
        QVERIFY(f.controller.isPanelVisible());
        QVERIFY(f.monitor->isActive());
        // The expected frame comes from the same PanelGeometry helper, fed the fixture's icon rect
        // and the primary screen's work area, so the check is that the controller places the panel
        // beside the icon, not how the helper does its arithmetic.
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(f.controller.panel()->geometry(), PanelGeometry::frameBesideIcon(QRect(700, 0, 24, 24), work));
        QCOMPARE(f.controller.panel()->size(), QSize(360, 520));

        // The second click closes the panel and stops the monitor again.
        f.item->click();
        QVERIFY(!f.controller.isPanelVisible());
        QVERIFY(!f.monitor->isActive());
        // The same panel comes back, never rebuilt.
        MenuBarPanel *panel = f.controller.panel();
        // Reopening returns the same MenuBarPanel pointer as before, so the window is reused and
        // not rebuilt.
        f.item->click();
        QCOMPARE(f.controller.panel(), panel);
    }

    // The panel is opened to be used from the keyboard: it becomes the active window at once, and
    // Escape closes it. (Handing the keyboard back to the window before it is an X11 matter, tried
    // under Xvfb in tst_paneltray.)
    void openingThePanelGivesItTheKeyboard()
    {
        Fixture f;
        // Another window is made active first, so the test shows that the panel takes activation
        // rather than finding it already there.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));

        f.item->click();
        MenuBarPanel *panel = f.controller.panel();
        // A frameless tool window that stays on top, without WindowDoesNotAcceptFocus, which would
        // stop it from becoming the active window.
        QVERIFY(panel->windowFlags() & Qt::Tool);
        QVERIFY(panel->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!(panel->windowFlags() & Qt::WindowDoesNotAcceptFocus));
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QCOMPARE(QApplication::activeWindow(), panel);

        // The spy counts panelHidden emissions; one Escape has to hide the panel exactly once.
        QSignalSpy hidden(&f.controller, &MenuBarPanelController::panelHidden);
        QTest::keyClick(panel->windowHandle(), Qt::Key_Escape);
        QCOMPARE(hidden.size(), 1);
        QVERIFY(!f.controller.isPanelVisible());

        // Every opening, not only the first.
        other.activateWindow();
        // The other window takes activation back before the second opening, so the check below
        // covers a later opening too.
        QVERIFY(QTest::qWaitForWindowActive(&other));
        f.item->click();
        QVERIFY(QTest::qWaitForWindowActive(panel));
    }

    // Each gesture name is matched in outsideClicks. staysOpen is also the expected monitor state,
    // since the monitor runs only while the panel is open.
    void outsideClicks_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("left click closes on release") << QStringLiteral("click") << false;
        QTest::newRow("press alone keeps it open") << QStringLiteral("press") << true;
        QTest::newRow("drag started elsewhere keeps it open") << QStringLiteral("drag") << true;
        QTest::newRow("right click closes at once") << QStringLiteral("other") << false;
        QTest::newRow("click in the panel is not outside") << QStringLiteral("inside") << true;
        QTest::newRow("click on the tray icon is not outside") << QStringLiteral("icon") << true;
        QTest::newRow("right click in the panel is not outside") << QStringLiteral("otherInside") << true;
    }

    void outsideClicks()
    {
        QFETCH(QString, gesture);
        QFETCH(bool, staysOpen);
        Fixture f;
        f.controller.show();
        QVERIFY(f.controller.isPanelVisible());
        const QPoint inside = f.controller.panel()->geometry().center();
        // Inside the fixture's icon rect, which covers x 700 to 723 and y 0 to 23.
        const QPoint icon(710, 10);
        // A left press outside closes the panel only on its release, not when the button goes
        // down.
        if (gesture == u"click") {
            f.monitor->press(f.outside());
            QVERIFY(f.controller.isPanelVisible()); // not before the release
            f.monitor->release(f.outside());
        } else if (gesture == u"press") {
            f.monitor->press(f.outside());
        } else if (gesture == u"drag") {
            f.monitor->press(f.outside());
            f.monitor->beginDrag();
            f.monitor->release(inside);
        } else if (gesture == u"other") {
            f.monitor->otherPress(f.outside());
        } else if (gesture == u"inside") {
            f.monitor->press(inside);
            f.monitor->release(inside);
        } else if (gesture == u"icon") {
            f.monitor->press(icon);
            f.monitor->release(icon);
        } else if (gesture == u"otherInside") {
            f.monitor->otherPress(inside);
        }
        // Closing also stops the monitor, so both checks expect the same value.
        QCOMPARE(f.controller.isPanelVisible(), staysOpen);
        QCOMPARE(f.monitor->isActive(), staysOpen);
    }

    // A press taken while the panel was last open must not pair with a release after reopening.
    // hidePanel and show have to clear it, or the release below would close the fresh panel.
    void aPressBeforeReopeningIsForgotten()
    {
        Fixture f;
        f.controller.show();
        f.monitor->press(f.outside());
        f.controller.hidePanel();
        f.controller.show();
        // The release of a press seen before this opening closes nothing.
        f.monitor->release(f.outside());
        QVERIFY(f.controller.isPanelVisible());
    }

    void withoutMonitorThePanelStillWorks()
    {
        Fixture f;
        // The fake's start fails, so the panel opens without outside-click detection and is closed
        // only by the item.
        f.monitor->setFailStart(true);
        f.item->click();
        QVERIFY(f.controller.isPanelVisible());
        // isMonitoring reports that the failed start left no monitor running.
        QVERIFY(!f.controller.isMonitoring());
        f.item->click();
        QVERIFY(!f.controller.isPanelVisible());
    }

    // Opened before the tray has said where its icon is: at the screen's top right, not in the
    // middle, where it would cover the first-run window.
    void noIconPositionOpensAtTheTopRight()
    {
        // A null rect stands for an item that has not reported its geometry; the panel then falls
        // back to the helper's top-right frame.
        Fixture f{QRect()};
        f.controller.show();
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(f.controller.panel()->geometry(), PanelGeometry::topRightFrame(work));
    }

    void nothingIsShownWithoutAStore()
    {
        // Default icon and services, but a null store.
        Fixture f(QRect(700, 0, 24, 24), {}, false);
        f.controller.show();
        QVERIFY(!f.controller.panel());
        QVERIFY(!f.controller.isPanelVisible());
        // With nothing to show, the monitor is never started either.
        QCOMPARE(f.monitor->startCount(), 0);
    }

    // The footer menu's commands, as a click on them goes: the panel closes, then the controller
    // passes the command on. Quitting leaves the panel as it is.
    void footerCommandsHideThePanelFirst()
    {
        Fixture f;
        QStringList calls;
        // record returns one slot per signal. Each slot appends its name, plus "(shown)" when the
        // panel was still visible at emission, so the list keeps both the order of the commands
        // and whether hiding came first.
        const auto record = [&](const char *name) {
            return [&calls, &f, name] {
                calls << QString::fromLatin1(name)
                        + (f.controller.isPanelVisible() ? QStringLiteral("(shown)") : QString());
            };
        };
        connect(&f.controller, &MenuBarPanelController::settingsRequested, this, record("settings"));
        connect(&f.controller, &MenuBarPanelController::updateCheckRequested, this, record("updates"));
        connect(&f.controller, &MenuBarPanelController::autoPlumetRequested, this, record("autoPlumet"));
        connect(&f.controller, &MenuBarPanelController::quitRequested, this, record("quit"));
        // The panel is reopened before each item, so every command starts from an open panel.
        for (const QString &item : {QStringLiteral("Settings\u2026"), QStringLiteral("Check for updates\u2026"),
                                    QStringLiteral("Auto Plumet\u2026"), QStringLiteral("Quit Plumetta")}) {
            f.controller.show();
            QAction *action = menuAction(f.controller.view()->footerMenu(), item);
            QVERIFY(action);
            action->trigger();
        }
        // The first three commands close the panel before they are emitted. Quit is emitted while
        // the panel is still open.
        QCOMPARE(calls, (QStringList{"settings", "updates", "autoPlumet", "quit(shown)"}));
        // The open-settings notification neither shows nor hides the panel.
        calls.clear();
        // The panel is still open after quit, and the notification emits settingsRequested without
        // hiding it.
        f.controller.handleOpenSettingsNotification();
        QVERIFY(f.controller.isPanelVisible());
        QCOMPARE(calls, QStringList{"settings(shown)"});
    }

    // Each row pairs the account state with the hook calls expected, in order.
    void launchRefresh_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("signed out does nothing") << false << QStringList{};
        QTest::newRow("signed in: shortcuts, then history") << true << QStringList{"hotkeys", "history"};
    }

    void launchRefresh()
    {
        QFETCH(bool, signedIn);
        QFETCH(QStringList, steps);
        // Overrides the two hooks the launch refresh calls and records each call, in the order of
        // the calls.
        struct RecordingAutoPlumet : PanelAutoPlumet
        {
            QStringList seen;
            void applyHotkeyState() override { seen << "hotkeys"; }
            QCoro::Task<void> refreshHistory() override
            {
                seen << "history";
                co_return;
            }
        } autoPlumet;
        QStringList &seen = autoPlumet.seen;
        // The controller reads only isAuthenticated from this account here; a test sets the value
        // before the refresh runs.
        struct Account : PanelAccount
        {
            bool signedIn = false;
            bool isAuthenticated() const override { return signedIn; }
        } account;
        account.signedIn = signedIn;
        PanelServices services;
        services.account = &account;
        services.autoPlumet = &autoPlumet;
        // The Fixture keeps these services and adds its own store to them.
        Fixture f(QRect(700, 0, 24, 24), std::move(services));
        f.controller.performLaunchRefresh();
        // Signed out, no hook runs. Signed in, the hotkey state is applied before history is
        // refreshed.
        QCOMPARE(seen, steps);
    }
};

// Creates the QApplication the widgets need and runs each private slot of the class as a test.
QTEST_MAIN(TestMenuBarController)
#include "tst_menubarcontroller.moc"
