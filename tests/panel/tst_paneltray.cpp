#include "TrayPanelFixture.h"

#include "notes/PlumetStore.h"
#include "panel/MenuBarPanelController.h"
#include "panel/MenuBarView.h"
#include "panel/PlumetCardView.h"
#include "panel/PlumetListView.h"
#include "panel/StatusItem.h"
#include "panel/editor/FileDropReceiver.h"
#include "panel/editor/PlumetAttachmentSection.h"
#include "panel/editor/PlumetEditorView.h"
#include "platform/GlobalPointerMonitor.h"
#include "support/FakeClock.h"
#include "support/ModalFileChooser.h"
#include "support/X11Input.h"
#include "ui/MenuBarPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorosignal.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// The tray icon and the outside-click rules on a real X display with a real tray host (Xvfb and
// trayer, as the test session provides). Input is synthesised with XTest, so it reaches the
// server exactly as a user's would.
class TestPanelTray : public TrayTest
{
    Q_OBJECT

    // Another application starts a drag: it takes the drag selection. The monitor sees that after
    // every button event sent before, so its count moving also tells that those were handled.
    void takeDragSelection(GlobalPointerMonitor *monitor)
    {
        const quint64 before = monitor->dragChangeCount();
        const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(m_display, XInternAtom(m_display, "XdndSelection", False), window, CurrentTime);
        XFlush(m_display);
        QTRY_COMPARE(monitor->dragChangeCount(), before + 1);
    }
    // The window that has the keyboard on the display.
    Window inputFocus()
    {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        return focus;
    }
    // Whether `window` received a key press since the last call (its events are read here).
    bool receivedKeyPress(Window window)
    {
        XSync(m_display, False);
        XEvent event;
        bool pressed = false;
        while (XCheckWindowEvent(m_display, window, KeyPressMask | KeyReleaseMask, &event))
            pressed = pressed || event.type == KeyPress;
        return pressed;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display with a tray (scripts/test-session provides one)");
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
    }

    void cleanupTestCase()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    void trayOpensAndOutsideClicksClose()
    {
        TrayPanelFixture f;
        FakeClock &clock = f.clock;
        PlumetStore &store = f.store;
        MenuBarPanelController &controller = f.controller;

        const QStringList titles{QStringLiteral("Groceries"), QStringLiteral("Call the plumber"),
                                 QStringLiteral("Ideas for the weekend"), QString()};
        for (const QString &title : titles) {
            clock.advance(60000);
            store.createPlumet(title,
                               title.isEmpty() ? QStringLiteral("A note without a title\nand two lines")
                                               : QStringLiteral("Remember: ") + title.toLower());
        }
        store.togglePin(store.plumets().at(2).id);

        QVERIFY(f.dockInTray());
        StatusItem *item = controller.statusItem();
        QVERIFY(!controller.panel()); // built when it first opens

        // Clicking the tray icon opens the panel under it.
        QVERIFY(openFromTray(controller));
        const QRect icon = item->geometry();
        MenuBarPanel *panel = controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->size(), QSize(360, 520));
        QVERIFY(panel->geometry().top() >= icon.bottom());
        QTRY_VERIFY(controller.isMonitoring());

        // A picture of the open panel, with one card expanded, for a person to look at; written beside
        // the test program in the build folder, never into the folder it was started from.
        controller.view()->toggle(store.plumets().at(1).id);
        QCoreApplication::processEvents();
        const QString dir = QCoreApplication::applicationDirPath();
        QVERIFY(panel->grab().save(dir + QStringLiteral("/panel-open.png")));
        controller.view()->toggle(store.plumets().at(1).id);

        // Clicking the icon again closes it.
        clickAt(icon.center());
        QTRY_VERIFY(!controller.isPanelVisible());
        QVERIFY(!controller.isMonitoring());

        // A left click elsewhere closes the panel when the button is released.
        clickAt(icon.center());
        QTRY_VERIFY(controller.isPanelVisible());
        QTRY_VERIFY(controller.isMonitoring());
        QSignalSpy handled(&controller, &MenuBarPanelController::outsideClickHandled);
        const QPoint elsewhere(200, 900);
        clickAt(elsewhere);
        QTRY_VERIFY(!controller.isPanelVisible());
        QCOMPARE(handled.size(), 1);
        QCOMPARE(handled.first().first().toBool(), true);

        // A drag started elsewhere keeps it open.
        clickAt(icon.center());
        QTRY_VERIFY(controller.isPanelVisible());
        QTRY_VERIFY(controller.isMonitoring());
        handled.clear();
        moveTo(elsewhere);
        button(1, true);
        takeDragSelection(controller.pointerMonitor());
        moveTo(panel->geometry().center());
        button(1, false);
        QTRY_COMPARE(handled.size(), 1);
        QCOMPARE(handled.first().first().toBool(), false);
        QVERIFY(controller.isPanelVisible());

        // A click into the panel itself is not an outside click.
        handled.clear();
        clickAt(panel->geometry().topLeft() + QPoint(200, 300));
        takeDragSelection(controller.pointerMonitor()); // waits until the click has been seen
        QVERIFY(controller.isPanelVisible());
        QVERIFY(handled.isEmpty());

        // A right click elsewhere closes it at once, before the release.
        moveTo(elsewhere);
        button(3, true);
        QTRY_VERIFY(!controller.isPanelVisible());
        button(3, false);
        QVERIFY(handled.isEmpty());
    }
    // A right click on the embedded icon pops the footer's commands up once, at the icon, and
    // "Quit Plumetta" there quits.
    void secondaryClickShowsTheMenuOnce()
    {
        TrayPanelFixture f;
        MenuBarPanelController &controller = f.controller;
        QVERIFY(f.dockInTray());
        QMenu *menu = controller.trayMenu();
        QVERIFY(menu);
        QSignalSpy shown(menu, &QMenu::aboutToShow);
        QSignalSpy quit(&controller, &MenuBarPanelController::quitRequested);

        // A new icon may still be moving while the tray host lays out its row after the last test's
        // icon left it: a click that missed it is made again where it is now.
        QPoint icon;
        bool popped = false;
        for (int attempt = 0; attempt < 5 && !popped; ++attempt) {
            icon = controller.statusItem()->geometry().center();
            clickAt(icon, 3);
            popped = QTest::qWaitFor([&] { return QApplication::activePopupWidget() == menu; }, 2000);
        }
        QVERIFY(popped);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::qWait(200);
        QCOMPARE(shown.size(), 1);
        QVERIFY(menu->geometry().adjusted(-40, -40, 40, 40).contains(icon));
        QVERIFY(!controller.isPanelVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().constLast()).center());
        QTRY_COMPARE(quit.size(), 1);
        QTRY_VERIFY(!menu->isVisible());
    }

    // Opened by a click on its tray icon, the panel takes the keyboard at once: with no click into
    // it, Tab reaches "New Plumet", Space makes a note and the typed title lands in it. Closing
    // gives the keyboard back to the application the user was typing into, another X client here.
    void panelTakesTheKeyboardAndGivesItBack()
    {
        TrayPanelFixture f;
        FakeClock &clock = f.clock;
        PlumetStore &store = f.store;
        MenuBarPanelController &controller = f.controller;
        clock.advance(60000);
        store.createPlumet(QStringLiteral("Groceries"), QStringLiteral("milk"));

        // The application the user is in: a window of another X client, with the keyboard.
        const Window other = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 40, 600, 300, 200, 0, 0, 0);
        XSelectInput(m_display, other, KeyPressMask | KeyReleaseMask);
        XMapWindow(m_display, other);
        XSync(m_display, False);
        QTRY_VERIFY([&] {
            XWindowAttributes attributes;
            return XGetWindowAttributes(m_display, other, &attributes) && attributes.map_state == IsViewable;
        }());
        XSetInputFocus(m_display, other, RevertToParent, CurrentTime);
        XSync(m_display, False);
        QCOMPARE(inputFocus(), other);

        QVERIFY(f.dockInTray());
        QVERIFY(openFromTray(controller));
        MenuBarPanel *panel = controller.panel();
        QTRY_COMPARE(inputFocus(), Window(panel->winId()));
        QTRY_VERIFY(panel->isActiveWindow());

        QVERIFY(X11Input::pressKey("Tab"));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(controller.view()->newPlumetButton()));
        clock.advance(1000);
        QVERIFY(X11Input::pressKey("space"));
        QTRY_COMPARE(store.plumets().size(), 2);
        const QUuid created = store.plumets().first().id;
        auto *editor = qobject_cast<PlumetEditorView *>(controller.view()->list()->cardFor(created)->editor());
        QVERIFY(editor);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->titleField()));
        QVERIFY(X11Input::typeText(QStringLiteral("eggs")));
        QTRY_COMPARE(editor->titleField()->text(), QStringLiteral("eggs"));
        QVERIFY(!receivedKeyPress(other));

        // Escape closes the panel; the other client has the keyboard again and gets the next key.
        QVERIFY(X11Input::pressKey("Escape"));
        QTRY_VERIFY(!controller.isPanelVisible());
        QTRY_COMPARE(inputFocus(), other);
        QVERIFY(X11Input::typeText(QStringLiteral("a")));
        // (QTRY evaluates its condition once more at the end: the events read are kept.)
        bool otherGotIt = false;
        QTRY_VERIFY(otherGotIt = otherGotIt || receivedKeyPress(other));

        // Opened again at once, the panel has the keyboard where it was left: in the new note's
        // title.
        QVERIFY(openFromTray(controller));
        QTRY_COMPARE(inputFocus(), Window(panel->winId()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->titleField()));
        // A click on the trash asks first; Escape answers, and typing goes on in the title.
        QAbstractButton *trash = editor->deleteButton();
        clickAt(trash->mapToGlobal(trash->rect().center()));
        QTRY_VERIFY(controller.view()->pendingDeleteID().has_value());
        QVERIFY(X11Input::pressKey("Escape"));
        QTRY_VERIFY(!controller.view()->pendingDeleteID().has_value());
        QVERIFY(controller.isPanelVisible());
        QVERIFY(X11Input::typeText(QStringLiteral("s")));
        QTRY_COMPARE(editor->titleField()->text(), QStringLiteral("eggss"));

        controller.hidePanel();
        QTRY_COMPARE(inputFocus(), other);
        XDestroyWindow(m_display, other);
        XSync(m_display, False);
    }

    // Without a window manager to hand the keyboard back: a file attached from the keyboard, the
    // chooser (modal, with the keyboard) closes, and the keyboard is back in the panel on the
    // attached file's row, so Tab goes on there without reopening the panel.
    void keyboardComesBackAfterAttaching()
    {
        TrayPanelFixture f;
        FakeClock &clock = f.clock;
        PlumetStore &store = f.store;
        ModalFileChooser &chooser = f.chooser;
        MenuBarPanelController &controller = f.controller;
        clock.advance(60000);
        const QUuid id = store.createPlumet(QStringLiteral("Receipts"), QStringLiteral("march")).id;
        QTemporaryDir outside;
        QFile file(outside.filePath(QStringLiteral("receipt.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12.50");
        file.close();
        chooser.answer = file.fileName();

        QVERIFY(f.dockInTray());
        QVERIFY(openFromTray(controller));
        MenuBarPanel *panel = controller.panel();
        QTRY_COMPARE(inputFocus(), Window(panel->winId()));
        controller.view()->toggle(id);
        auto *editor = qobject_cast<PlumetEditorView *>(controller.view()->list()->cardFor(id)->editor());
        QVERIFY(editor);
        PlumetAttachmentSection *section = editor->attachmentSection();

        section->dropReceiver()->setFocus(Qt::TabFocusReason);
        QVERIFY(X11Input::pressKey("space"));
        QTRY_VERIFY(chooser.dialog);
        QVERIFY(QTest::qWaitForWindowExposed(chooser.dialog));
        QTRY_COMPARE(inputFocus(), Window(chooser.dialog->winId()));
        QVERIFY(X11Input::pressKey("Return"));
        QTRY_VERIFY(!chooser.dialog);
        QTRY_VERIFY(store.plumet(id)->attachment.has_value());

        QTRY_COMPARE(inputFocus(), Window(panel->winId()));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(section->openButton()));
        QVERIFY(X11Input::pressKey("Tab"));
        QTRY_VERIFY(QApplication::focusWidget() != section->openButton());
        QVERIFY(QApplication::focusWidget()->isVisible());
        QCOMPARE(QApplication::focusWidget()->window(), panel);
        controller.hidePanel();
    }
};

int main(int argc, char *argv[])
{
    // The real window system, when there is one.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestPanelTray test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_paneltray.moc"
