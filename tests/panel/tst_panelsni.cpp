#include "notes/PlumetStore.h"
#include "panel/MenuBarPanelController.h"
#include "panel/MenuBarView.h"
#include "panel/PlumetCardView.h"
#include "panel/PlumetListView.h"
#include "panel/StatusItem.h"
#include "panel/editor/FileDropReceiver.h"
#include "panel/editor/PendingEditSaver.h"
#include "panel/editor/PlumetAttachmentSection.h"
#include "panel/editor/PlumetEditorFactory.h"
#include "panel/editor/PlumetEditorView.h"
#include "platform/GlobalPointerMonitor.h"
#include "support/DesktopBar.h"
#include "support/FakeClock.h"
#include "support/ModalFileChooser.h"
#include "support/StatusNotifierHost.h"
#include "support/TestEnvironment.h"
#include "support/X11Input.h"
#include "ui/MenuBarPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorosignal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

// The tray under a status-notifier host, as on xfce4-panel and most current desktop panels: Qt
// registers the icon with the host's watcher over D-Bus and the host passes clicks on with
// Activate(x, y); the icon has no window of its own, so the tray reports no rectangle for it.
// A window manager runs and a panel bar reserves its strip of the screen.
class TestPanelStatusNotifier : public QObject
{
    Q_OBJECT

    inline static const QStringList kFooterEntries{
        QStringLiteral("Auto Plumet\u2026"), QStringLiteral("Check for updates\u2026"),
        QStringLiteral("Settings\u2026"), QString(), QStringLiteral("Quit Plumetta")};

    Display *m_display = nullptr;
    StatusNotifierHost m_host;
    std::unique_ptr<DesktopBar> m_desktop;

    // The panel around the tray, with its services.
    struct Fixture
    {
        TestEnvironment env;
        FakeClock clock;
        ScopedClock scopedClock{&clock};
        PlumetStore store;
        PendingEditSaver saver{&store};
        ModalFileChooser chooser;
        PlumetEditorFactory editors{&store, &saver, PlumetEditorView::downloaderFor(nullptr), {chooser.function(), {}}};
        std::unique_ptr<MenuBarPanelController> controller;

        Fixture()
        {
            PanelServices services;
            services.store = &store;
            services.editors = &editors;
            controller = std::make_unique<MenuBarPanelController>(std::move(services));
        }
    };

    // A press and release on the bar, as the user clicks the icon the host draws there.
    void clickOnBar(QPoint p, unsigned int which = 1)
    {
        XTestFakeMotionEvent(m_display, -1, p.x(), p.y(), 0);
        XTestFakeButtonEvent(m_display, which, True, 0);
        XTestFakeButtonEvent(m_display, which, False, 0);
        XSync(m_display, False);
    }
    // Another client takes the drag selection; the monitor sees that after every event sent
    // before, so its count moving tells that the clicks before were handled.
    void settle(GlobalPointerMonitor *monitor)
    {
        const quint64 before = monitor->dragChangeCount();
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, "XdndSelection", False), window, CurrentTime);
        XSync(m_display, False);
        QTRY_VERIFY(monitor->dragChangeCount() > before);
        XDestroyWindow(m_display, window);
    }
    // Installs the tray icon and waits until it has registered with the host.
    bool install(MenuBarPanelController &controller)
    {
        const qsizetype before = m_host.items().size();
        controller.install();
        return QTest::qWaitFor([&] { return m_host.items().size() > before; }, 10000);
    }
    Window inputFocus()
    {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }
    QList<Atom> windowStates(Window window)
    {
        QList<Atom> states;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &remaining, &data)
                == Success
            && data) {
            const auto *atoms = reinterpret_cast<const Atom *>(data);
            states = QList<Atom>(atoms, atoms + count);
            XFree(data);
        }
        return states;
    }
    // The work area once the window manager has taken the bar's strip off it.
    QRect waitForWorkArea(DesktopBar::Edge edge, int thickness)
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect expected = edge == DesktopBar::Edge::Top ? screen.adjusted(0, thickness, 0, 0)
                                                             : screen.adjusted(0, 0, 0, -thickness);
        if (!QTest::qWaitFor([&] { return QGuiApplication::primaryScreen()->availableGeometry() == expected; }, 10000))
            return {};
        return expected;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // scripts/test-session provides the display; the test must not pass quietly without it.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (scripts/test-session)");
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        QVERIFY2(m_host.start(), "could not own org.kde.StatusNotifierWatcher");
        m_desktop = std::make_unique<DesktopBar>();
        QVERIFY2(m_desktop->startWindowManager(), "openbox did not start");
    }

    void cleanupTestCase()
    {
        m_desktop.reset();
        if (m_display)
            XCloseDisplay(m_display);
    }

    void panelOpensAtTheClickAndClosesOnIt_data()
    {
        QTest::addColumn<DesktopBar::Edge>("edge");
        QTest::newRow("bar at the top") << DesktopBar::Edge::Top;
        QTest::newRow("bar at the bottom") << DesktopBar::Edge::Bottom;
    }

    // A click on the icon opens the panel next to it, on the bar's side and inside the work area,
    // with the keyboard; a second click on it closes the panel and leaves it closed.
    void panelOpensAtTheClickAndClosesOnIt()
    {
        QFETCH(DesktopBar::Edge, edge);
        const int thickness = 30;
        m_desktop->dock(edge, thickness);
        const QRect workArea = waitForWorkArea(edge, thickness);
        QVERIFY(!workArea.isEmpty());

        Fixture f;
        f.clock.advance(60000);
        f.store.createPlumet(QStringLiteral("Groceries"), QStringLiteral("milk"));
        MenuBarPanelController &controller = *f.controller;
        QVERIFY(install(controller));
        QTRY_VERIFY(controller.statusItem()->hasButton());
        QVERIFY(controller.statusItem()->geometry().isEmpty()); // the tray reports none

        const QPoint spot(m_desktop->geometry().right() - 60, m_desktop->geometry().center().y());
        clickOnBar(spot);
        m_host.activate(spot);
        QTRY_VERIFY(controller.isPanelVisible());
        MenuBarPanel *panel = controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_VERIFY(controller.isMonitoring());

        const QRect frame = panel->frameGeometry();
        QVERIFY2(workArea.contains(frame),
                 qPrintable(QStringLiteral("panel %1,%2 %3x%4")
                                .arg(frame.x())
                                .arg(frame.y())
                                .arg(frame.width())
                                .arg(frame.height())));
        QVERIFY(qAbs(frame.right() - spot.x()) <= 40);
        if (edge == DesktopBar::Edge::Top)
            QVERIFY(frame.top() > spot.y() && frame.top() - spot.y() <= 40);
        else
            QVERIFY(frame.bottom() < spot.y() && spot.y() - frame.bottom() <= 40);

        // The panel has the keyboard: Tab reaches "New Plumet".
        QTRY_COMPARE(inputFocus(), Window(panel->winId()));
        QVERIFY(X11Input::pressKey("Tab"));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(controller.view()->newPlumetButton()));

        // The second click on the icon: its press and release reach the outside-click monitor
        // first, then the host's Activate arrives.
        QSignalSpy clicks(controller.statusItem(), &StatusItem::clicked);
        QSignalSpy shown(&controller, &MenuBarPanelController::panelShown);
        clickOnBar(spot + QPoint(5, 3));
        settle(controller.pointerMonitor());
        QVERIFY(controller.isPanelVisible()); // a click on the icon is no outside click
        m_host.activate(spot + QPoint(5, 3));
        QTRY_COMPARE(clicks.size(), 1);
        QVERIFY(!controller.isPanelVisible());
        QVERIFY(shown.isEmpty());

        // A click elsewhere on the bar is an outside click.
        clickOnBar(spot);
        m_host.activate(spot);
        QTRY_VERIFY(controller.isPanelVisible());
        QTRY_VERIFY(controller.isMonitoring());
        clickOnBar(QPoint(m_desktop->geometry().center().x(), spot.y()));
        QTRY_VERIFY(!controller.isPanelVisible());
    }

    // A file attached from the keyboard: the chooser (a window of its own, with the keyboard)
    // closes, and the keyboard is back in the panel, on the attached file's row, so Tab and typing
    // go on there without reopening the panel.
    void keyboardComesBackAfterAttaching()
    {
        m_desktop->dock(DesktopBar::Edge::Top, 30);
        QVERIFY(!waitForWorkArea(DesktopBar::Edge::Top, 30).isEmpty());
        Fixture f;
        f.clock.advance(60000);
        const QUuid id = f.store.createPlumet(QStringLiteral("Receipts"), QStringLiteral("march")).id;
        QTemporaryDir outside;
        QFile file(outside.filePath(QStringLiteral("receipt.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12.50");
        file.close();

        MenuBarPanelController &controller = *f.controller;
        QVERIFY(install(controller));
        controller.show();
        MenuBarPanel *panel = controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_COMPARE(inputFocus(), Window(panel->winId()));
        controller.view()->toggle(id);
        auto *editor = qobject_cast<PlumetEditorView *>(controller.view()->list()->cardFor(id)->editor());
        QVERIFY(editor);
        QPointer<PlumetAttachmentSection> section = editor->attachmentSection();
        // The chooser: a dialog that takes the keyboard; Return accepts it with the file.
        f.chooser.answer = file.fileName();

        section->dropReceiver()->setFocus(Qt::TabFocusReason);
        QVERIFY(X11Input::pressKey("space"));
        QTRY_VERIFY(f.chooser.dialog);
        QVERIFY(QTest::qWaitForWindowExposed(f.chooser.dialog));
        QTRY_COMPARE(inputFocus(), Window(f.chooser.dialog->winId()));
        QVERIFY(X11Input::pressKey("Return"));
        QTRY_VERIFY(!f.chooser.dialog);
        QTRY_VERIFY2(f.store.plumet(id)->attachment.has_value(), qPrintable(section->dropError().value_or(QString())));

        QTRY_COMPARE(inputFocus(), Window(panel->winId()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(section->openButton()));
        QVERIFY(X11Input::pressKey("Tab"));
        QTRY_VERIFY(QApplication::focusWidget() != section->openButton());
        QVERIFY(QApplication::focusWidget()->isVisible());
        QCOMPARE(QApplication::focusWidget()->window(), panel);
        controller.hidePanel();
    }

    // The panel belongs to the tray icon: no task-bar button, no pager entry, each time it opens.
    void panelStaysOffTaskBars()
    {
        m_desktop->dock(DesktopBar::Edge::Top, 30);
        QVERIFY(!waitForWorkArea(DesktopBar::Edge::Top, 30).isEmpty());
        Fixture f;
        MenuBarPanelController &controller = *f.controller;
        QVERIFY(install(controller));
        const Atom skipTaskbar = XInternAtom(m_display, "_NET_WM_STATE_SKIP_TASKBAR", False);
        const Atom skipPager = XInternAtom(m_display, "_NET_WM_STATE_SKIP_PAGER", False);
        for (int opening = 0; opening < 2; ++opening) {
            controller.show();
            QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
            const Window window = Window(controller.panel()->winId());
            QTRY_VERIFY(windowStates(window).contains(skipTaskbar));
            QVERIFY(windowStates(window).contains(skipPager));
            controller.hidePanel();
            QTRY_VERIFY(!controller.panel()->isVisible());
        }
    }

    // The secondary click: the host reads the menu the icon exports and shows it itself, as
    // xfce4-panel does (it never asks the item to show one). It holds the panel's footer commands,
    // and picking "Quit Plumetta" there quits.
    void secondaryClickShowsTheExportedMenu()
    {
        Fixture f;
        MenuBarPanelController &controller = *f.controller;
        QVERIFY(install(controller));
        QSignalSpy quit(&controller, &MenuBarPanelController::quitRequested);
        QSignalSpy settings(&controller, &MenuBarPanelController::settingsRequested);

        QTRY_COMPARE(m_host.menuEntries(), kFooterEntries);
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        // A command for another window closes the panel first, as the footer's own does.
        QVERIFY(m_host.clickMenuEntry(QStringLiteral("Settings\u2026")));
        QTRY_COMPARE(settings.size(), 1);
        QVERIFY(!controller.panel()->isVisible());
        QVERIFY(m_host.clickMenuEntry(QStringLiteral("Quit Plumetta")));
        QTRY_COMPARE(quit.size(), 1);
    }

    // A host that reads no menu asks the item to show its own at the click: the same commands
    // pop up there, and "Quit Plumetta" quits.
    void contextMenuCallPopsTheMenuAtTheClick()
    {
        m_desktop->dock(DesktopBar::Edge::Bottom, 30);
        QVERIFY(!waitForWorkArea(DesktopBar::Edge::Bottom, 30).isEmpty());
        Fixture f;
        MenuBarPanelController &controller = *f.controller;
        QVERIFY(install(controller));
        QSignalSpy quit(&controller, &MenuBarPanelController::quitRequested);

        const QPoint spot(m_desktop->geometry().right() - 60, m_desktop->geometry().center().y());
        clickOnBar(spot, 3);
        m_host.contextMenu(spot);
        QMenu *menu = controller.trayMenu();
        QTRY_VERIFY(menu && menu->isVisible());
        QStringList entries;
        for (const QAction *action : menu->actions())
            entries << action->text();
        QCOMPARE(entries, kFooterEntries);
        QVERIFY(menu->geometry().adjusted(-40, -40, 40, 40).contains(spot));
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(menu->geometry()));

        QTRY_VERIFY(QApplication::activePopupWidget() == menu);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().constLast()).center());
        QTRY_COMPARE(quit.size(), 1);
        QTRY_VERIFY(!menu->isVisible());
    }
};

int main(int argc, char *argv[])
{
    // The real window system: the test is about it.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestPanelStatusNotifier test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panelsni.moc"
