#include "foundation/DeviceService.h"
#include "notes/PlumetStore.h"
#include "panel/MenuBarPanelController.h"
#include "panel/MenuBarView.h"
#include "panel/StatusItem.h"
#include "support/FakePointerMonitor.h"
#include "support/TestEnvironment.h"
#include "ui/MenuBarPanel.h"
#include "ui/PanelGeometry.h"
#include "update/UpdaterService.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScreen>
#include <QtTest>

namespace {

// A tray item the test clicks; it reports whatever icon rectangle it is given.
class FakeStatusItem : public StatusItem
{
public:
    explicit FakeStatusItem(QRect geometry)
        : m_geometry(geometry)
    {
    }
    void setIcon(const QIcon &) override {}
    void setToolTip(const QString &text) override { toolTip = text; }
    void show() override { shown = true; }
    bool hasButton() const override { return true; }
    QRect geometry() const override { return m_geometry; }
    void click() { Q_EMIT clicked(); }

    QString toolTip;
    bool shown = false;

private:
    QRect m_geometry;
};

} // namespace

// The tray item, the panel's placement and its closing rules, offscreen with a fake tray and a fake
// global pointer monitor.
class TestMenuBarController : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        TestEnvironment env;
        PlumetStore store;
        UpdaterService updater;
        DeviceService device;
        FakeStatusItem *item = nullptr;
        FakePointerMonitor *monitor = nullptr;
        MenuBarPanelController &controller = MenuBarPanelController::shared();

        explicit Fixture(QRect iconGeometry = QRect(700, 0, 24, 24), bool configured = true)
        {
            if (configured)
                controller.configure(&store, nullptr, nullptr, &updater, nullptr, &device, nullptr);
            auto fakeItem = std::make_unique<FakeStatusItem>(iconGeometry);
            item = fakeItem.get();
            controller.setStatusItemForTesting(std::move(fakeItem));
            auto fakeMonitor = std::make_unique<FakePointerMonitor>();
            monitor = fakeMonitor.get();
            controller.setPointerMonitorForTesting(std::move(fakeMonitor));
        }
        ~Fixture() { controller.resetForTesting(); }

        // A point well away from the panel and the icon.
        QPoint outside() const { return QPoint(5, 590); }
    };

private Q_SLOTS:
    void statusItemTogglesThePanel()
    {
        Fixture f;
        f.controller.install(); // the item exists already: nothing new
        QCOMPARE(f.controller.statusItem(), f.item);
        QCOMPARE(f.item->toolTip, QStringLiteral("Plumetta"));
        QVERIFY(f.item->shown);

        f.item->click();
        QVERIFY(f.controller.isPanelVisible());
        QVERIFY(f.monitor->isActive());
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(f.controller.panel()->geometry(), PanelGeometry::frameUnderIcon(QRect(700, 0, 24, 24), work));
        QCOMPARE(f.controller.panel()->size(), QSize(360, 520));

        f.item->click();
        QVERIFY(!f.controller.isPanelVisible());
        QVERIFY(!f.monitor->isActive());
        // The same panel comes back, never rebuilt.
        MenuBarPanel *panel = f.controller.panel();
        f.item->click();
        QCOMPARE(f.controller.panel(), panel);
    }

    void panelWindowDoesNotTakeFocusOnOpening()
    {
        Fixture f;
        f.controller.show();
        MenuBarPanel *panel = f.controller.panel();
        QVERIFY(panel->windowFlags() & Qt::Tool);
        QVERIFY(panel->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(panel->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(!panel->acceptsFocus());
        // A click into the panel lets it take the keyboard.
        QTest::mouseClick(f.controller.view()->refreshButton(), Qt::LeftButton);
        QVERIFY(panel->acceptsFocus());
        f.controller.hidePanel();
        QVERIFY(!panel->acceptsFocus());
    }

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
        const QPoint icon(710, 10);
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
        QCOMPARE(f.controller.isPanelVisible(), staysOpen);
        QCOMPARE(f.monitor->isActive(), staysOpen);
    }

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
        f.monitor->setFailStart(true);
        f.item->click();
        QVERIFY(f.controller.isPanelVisible());
        QVERIFY(!f.controller.isMonitoring());
        f.item->click();
        QVERIFY(!f.controller.isPanelVisible());
    }

    void noIconPositionCentresThePanel()
    {
        Fixture f{QRect()};
        f.controller.show();
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(f.controller.panel()->geometry().center(), PanelGeometry::centredFrame(work).center());
    }

    void nothingIsShownBeforeTheServicesArrive()
    {
        Fixture f(QRect(700, 0, 24, 24), false);
        f.controller.show();
        QVERIFY(!f.controller.panel());
        QVERIFY(!f.controller.isPanelVisible());
        QCOMPARE(f.monitor->startCount(), 0);
        QVERIFY(!f.controller.makeSettingsRoot());
    }

    void footerCommandsHideThePanelFirst()
    {
        Fixture f;
        QStringList calls;
        f.controller.setShowSettingsHandler([&] { calls << (f.controller.isPanelVisible() ? "settings(shown)" : "settings"); });
        f.controller.setCheckForUpdatesHandler([&] { calls << (f.controller.isPanelVisible() ? "updates(shown)" : "updates"); });
        f.controller.setShowAutoPlumetHandler([&] { calls << "autoPlumet"; });
        f.controller.show();
        f.controller.openSettingsFromPanel();
        f.controller.show();
        f.controller.checkForUpdatesFromPanel();
        f.controller.show();
        f.controller.openAutoPlumetFromPanel();
        QCOMPARE(calls, (QStringList{"settings", "updates", "autoPlumet"}));
        // The open-settings notification neither shows nor hides the panel.
        calls.clear();
        f.controller.show();
        f.controller.handleOpenSettingsNotification();
        QVERIFY(f.controller.isPanelVisible());
        QCOMPARE(calls, QStringList{"settings(shown)"});
    }

    void settingsRootIsNewEachTime()
    {
        Fixture f;
        QVERIFY(!f.controller.makeSettingsRoot()); // no form yet
        f.controller.setSettingsViewFactory([] { return new QLabel(QStringLiteral("Settings")); });
        std::unique_ptr<QWidget> a(f.controller.makeSettingsRoot());
        std::unique_ptr<QWidget> b(f.controller.makeSettingsRoot());
        QVERIFY(a && b);
        QVERIFY(a.get() != b.get());
    }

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
        Fixture f;
        QStringList seen;
        f.controller.setIsAuthenticatedProvider([&] { return signedIn; });
        f.controller.setAutoPlumetRefresh([&] { seen << "hotkeys"; },
                                          [&]() -> QCoro::Task<void> {
                                              seen << "history";
                                              co_return;
                                          });
        f.controller.performLaunchRefresh();
        QCOMPARE(seen, steps);
    }
};

QTEST_MAIN(TestMenuBarController)
#include "tst_menubarcontroller.moc"
