#include "TrayPanelFixture.h"
#include "notes/PlumetStore.h"
#include "panel/KeyboardReturn.h"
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
#include "platform/AppActivation.h"
#include "platform/GlobalPointerMonitor.h"
#include "support/DesktopBar.h"
#include "support/FakeClock.h"
#include "support/ModalFileChooser.h"
#include "support/StatusNotifierHost.h"
#include "support/TestEnvironment.h"
#include "support/X11Input.h"
#include "ui/MenuBarPanel.h"
#include "ui/WindowActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib's event names would hide Qt's.
#undef KeyPress
#undef KeyRelease

namespace {

// Notes which widget of a window each key press is delivered to.
class KeyWatch : public QObject
{
public:
    KeyWatch(QWidget *window, QList<QWidget *> *typedInto)
        : m_window(window)
        , m_typedInto(typedInto)
    {
        qApp->installEventFilter(this);
    }
    ~KeyWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::KeyPress && widget && widget->window() == m_window)
            m_typedInto->append(widget);
        return false;
    }

private:
    QWidget *m_window;
    QList<QWidget *> *m_typedInto;
};

// Keeps the Alt and Tab of an Alt+Tab from the application, as where the window manager or a bar
// takes the whole chord or the keys go to another window: then only the window manager's naming
// of the active window tells the program that the user went elsewhere. Made after the keyboard's
// return started, its filter runs before the return's.
class KeysElsewhere : public QObject
{
public:
    KeysElsewhere() { qApp->installEventFilter(this); }
    ~KeysElsewhere() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        return key == Qt::Key_Alt || key == Qt::Key_Tab || key == Qt::Key_Backtab;
    }
};

// Other work on a share of the machine's cores for a short while, as other programs load a user's
// machine while a dialog closes: the window manager, the X server and the program then answer in
// other orders. Bounded, so the test does not hold the machine: half the cores, a few seconds.
class BusyCores
{
public:
    explicit BusyCores(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        const int count = std::max(1, QThread::idealThreadCount() / 2);
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this, until] {
                volatile quint64 n = 0;
                while (!m_stop.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
                    for (int k = 0; k < 100000; ++k)
                        n = n + 1;
            });
    }
    ~BusyCores()
    {
        m_stop = true;
        for (std::thread &thread : m_threads)
            thread.join();
    }
    BusyCores(const BusyCores &) = delete;
    BusyCores &operator=(const BusyCores &) = delete;

private:
    std::atomic<bool> m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace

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
    // The other program's window of the keyboard tests, gone when they leave their desktop.
    Window m_otherProgram = None;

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
    // Until the host lists the program's own item. Qt's tray icon registers an item of its own
    // first and takes it off the bus at once, so a new name in the host's list is not enough.
    bool install(MenuBarPanelController &controller)
    {
        controller.install();
        return QTest::qWaitFor([&] { return controller.statusItem()->hasButton() && !m_host.items().isEmpty(); },
                               10000);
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
    QRect waitForWorkArea(DesktopBar::Edge edge, int deviceThickness)
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The bar is docked in device pixels; the work area is in Qt's scaled ones.
        const int thickness = qRound(deviceThickness / QGuiApplication::primaryScreen()->devicePixelRatio());
        const QRect expected = edge == DesktopBar::Edge::Top ? screen.adjusted(0, thickness, 0, 0)
                                                             : screen.adjusted(0, 0, 0, -thickness);
        if (!QTest::qWaitFor([&] { return QGuiApplication::primaryScreen()->availableGeometry() == expected; }, 10000))
            return {};
        return expected;
    }

    // As the program runs under `manager`: windows come to the front for a modal dialog, an
    // accessory otherwise; a bar at the top. Undone by leaveProgramsDesktop, which starts openbox
    // again for the other tests.
    bool enterProgramsDesktop(DesktopBar::WindowManager manager)
    {
        WindowActivation::installShared();
        AppActivation::shared().setPolicy(ActivationPolicy::Accessory);
        if (!m_desktop->startWindowManager(manager))
            return false;
        m_desktop->dock(DesktopBar::Edge::Top, 30);
        return !waitForWorkArea(DesktopBar::Edge::Top, 30).isEmpty();
    }
    void leaveProgramsDesktop(DesktopBar::WindowManager manager)
    {
        if (m_otherProgram != None) {
            XDestroyWindow(m_display, m_otherProgram);
            XSync(m_display, False);
            m_otherProgram = None;
        }
        AppActivation::setShared(nullptr);
        if (manager != DesktopBar::WindowManager::Openbox)
            m_desktop->startWindowManager();
    }
    // Another program's window has the keyboard when the panel opens, as when the user works there
    // and clicks the tray icon; then the note's editor is opened in the panel, which took the
    // keyboard. The program is `other` (a window the window manager has made active), or a window
    // of the test's own.
    bool openEditorFromAnotherProgram(MenuBarPanelController &controller, const QUuid &id,
                                      QPointer<PlumetAttachmentSection> &section, Window other = None)
    {
        if (other == None) {
            m_otherProgram = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 40, 300, 300, 200, 0, 0, 0);
            XStoreName(m_display, m_otherProgram, "Editor");
            XMapWindow(m_display, m_otherProgram);
            XSync(m_display, False);
            other = m_otherProgram;
        }
        if (!QTest::qWaitFor([&] { return X11Input::focus(other) && inputFocus() == other; }))
            return false;
        if (!install(controller))
            return false;
        controller.show();
        MenuBarPanel *panel = controller.panel();
        if (!QTest::qWaitForWindowExposed(panel)
            || !QTest::qWaitFor([&] { return inputFocus() == Window(panel->winId()); }))
            return false;
        controller.view()->toggle(id);
        auto *editor = qobject_cast<PlumetEditorView *>(controller.view()->list()->cardFor(id)->editor());
        if (!editor)
            return false;
        section = editor->attachmentSection();
        return bool(section);
    }
    // From the keyboard, as a user attaches a file: Space on the drop zone opens the chooser, with
    // the keyboard on its file name, and the path is typed there key by key. The name's completer
    // then lists what matches in a pop-up of its own, still open for the Return that follows.
    QPointer<QFileDialog> openChooserAndTypePath(PlumetAttachmentSection *section, const QString &path)
    {
        section->dropReceiver()->setFocus(Qt::TabFocusReason);
        if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == section->dropReceiver(); })
            || !X11Input::pressKey("space"))
            return nullptr;
        QPointer<QFileDialog> chooser;
        if (!QTest::qWaitFor([&] { return chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()); })
            || !QTest::qWaitForWindowExposed(chooser)
            || !QTest::qWaitFor([&] { return inputFocus() == Window(chooser->winId()); }))
            return nullptr;
        auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name || !QTest::qWaitFor([&] { return QApplication::focusWidget() == name; }) || !X11Input::typeKeys(path)
            || !QTest::qWaitFor([&] { return name->text() == path; })
            || !QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }))
            return nullptr;
        return chooser;
    }
    // The window the window manager names as the active one.
    Window activeWindow()
    {
        Window window = None;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                               XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &remaining, &data)
                == Success
            && data) {
            if (count == 1)
                window = *reinterpret_cast<const Window *>(data);
            XFree(data);
        }
        return window;
    }
    qint64 windowPid(Window window)
    {
        qint64 pid = 0;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &count, &remaining, &data)
                == Success
            && data) {
            if (count == 1)
                pid = qint64(*reinterpret_cast<const unsigned long *>(data));
            XFree(data);
        }
        return pid;
    }
    // The X server's time now, as a program reads it from a change of a property of its own.
    Time serverTime()
    {
        const Window own = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, own, PropertyChangeMask);
        const Atom name = XInternAtom(m_display, "WM_NAME", False);
        XChangeProperty(m_display, own, name, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent notice{};
        XWindowEvent(m_display, own, PropertyChangeMask, &notice);
        XDestroyWindow(m_display, own);
        XSync(m_display, False);
        return notice.xproperty.time;
    }
    // As a task list on the bar asks the window manager to activate a window (source 2) when its
    // button is clicked: the click marks the task list's window with the time of the user's action
    // (_NET_WM_USER_TIME, which toolkits update on each press), and the request carries that time.
    // The window manager sees the mark before the request, as it does under a real task list:
    // xfwm4 carries out a pager's request with the time of the last event it saw, and the X
    // server ignores a focus change older than the one before it.
    void activateFromTaskList(Window window)
    {
        const Time now = serverTime();
        const Window taskList = Window(m_desktop->window());
        if (taskList != None) {
            const unsigned long userTime = now;
            XChangeProperty(m_display, taskList, XInternAtom(m_display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(&userTime), 1);
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = long(now);
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XSync(m_display, False);
    }
    // Alt+Tab, which the window manager takes for itself: it shows the next window and makes it
    // active once Alt is let go.
    void altTab()
    {
        const KeyCode alt = XKeysymToKeycode(m_display, XK_Alt_L);
        const KeyCode tab = XKeysymToKeycode(m_display, XK_Tab);
        XTestFakeKeyEvent(m_display, alt, True, CurrentTime);
        XSync(m_display, False);
        XTestFakeKeyEvent(m_display, tab, True, CurrentTime);
        XTestFakeKeyEvent(m_display, tab, False, CurrentTime);
        XSync(m_display, False);
        // Alt held a moment, as a user's hand does.
        QTest::qWait(200);
        XTestFakeKeyEvent(m_display, alt, False, CurrentTime);
        XSync(m_display, False);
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

        TrayPanelFixture f;
        f.clock.advance(60000);
        f.store.createPlumet(QStringLiteral("Groceries"), QStringLiteral("milk"));
        MenuBarPanelController &controller = f.controller;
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

    // A panel opened before any click on the icon (a second start of the program opens it): the
    // tray has told nothing of the icon's place yet, so the first click on the icon reaches the
    // outside-click monitor as a click elsewhere and closes the panel. The host's report of that
    // same click follows: the panel stays closed. The next click opens it beside the icon.
    void firstClickOnTheIconClosesAPanelOpenedWithoutOne()
    {
        m_desktop->dock(DesktopBar::Edge::Top, 30);
        QVERIFY(!waitForWorkArea(DesktopBar::Edge::Top, 30).isEmpty());
        TrayPanelFixture f;
        MenuBarPanelController &controller = f.controller;
        QVERIFY(install(controller));
        QTRY_VERIFY(controller.statusItem()->hasButton());
        controller.show();
        QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
        QTRY_VERIFY(controller.isMonitoring());
        QSignalSpy clicks(controller.statusItem(), &StatusItem::clicked);
        QSignalSpy shown(&controller, &MenuBarPanelController::panelShown);

        const QPoint spot(m_desktop->geometry().right() - 60, m_desktop->geometry().center().y());
        clickOnBar(spot);
        QTRY_VERIFY(!controller.isPanelVisible());
        m_host.activate(spot);
        QTRY_COMPARE(clicks.size(), 1);
        QVERIFY(!controller.isPanelVisible());
        QVERIFY(shown.isEmpty());

        clickOnBar(spot);
        m_host.activate(spot);
        QTRY_VERIFY(controller.isPanelVisible());
        QCOMPARE(shown.size(), 1);
        QVERIFY(qAbs(controller.panel()->frameGeometry().right() - spot.x()) <= 40);
        controller.hidePanel();
    }

    // An outside click counts where it happened, not where the pointer is when the program gets
    // to it: a click on the bar, then the pointer moved onto the panel while the program was busy,
    // closes the panel all the same. The reverse, a click on the panel and the pointer moved away
    // before the program looks, is no outside click.
    void outsideClickCountsWhereItHappened()
    {
        m_desktop->dock(DesktopBar::Edge::Top, 30);
        QVERIFY(!waitForWorkArea(DesktopBar::Edge::Top, 30).isEmpty());
        TrayPanelFixture f;
        f.store.createPlumet(QStringLiteral("Groceries"), QStringLiteral("milk"));
        MenuBarPanelController &controller = f.controller;
        QVERIFY(install(controller));
        controller.show();
        MenuBarPanel *panel = controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_VERIFY(controller.isMonitoring());
        const qreal ratio = panel->devicePixelRatioF();
        const auto onScreen = [ratio](QPoint p) { return QPoint(qRound(p.x() * ratio), qRound(p.y() * ratio)); };
        const QPoint onPanel = onScreen(panel->frameGeometry().center());
        const QPoint onBar(m_desktop->geometry().center().x() - 200, m_desktop->geometry().center().y());

        // The program is busy (this thread does not return to its event loop) while the user
        // clicks in the middle of the panel and moves away: nothing closes.
        QSignalSpy handled(&controller, &MenuBarPanelController::outsideClickHandled);
        XTestFakeMotionEvent(m_display, -1, onPanel.x(), onPanel.y(), 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XTestFakeMotionEvent(m_display, -1, onBar.x(), onBar.y(), 0);
        XSync(m_display, False);
        settle(controller.pointerMonitor());
        QVERIFY(controller.isPanelVisible());
        QVERIFY(handled.isEmpty());

        // A click on the bar, and the pointer on the panel before the program looks.
        XTestFakeMotionEvent(m_display, -1, onBar.x(), onBar.y(), 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XTestFakeMotionEvent(m_display, -1, onPanel.x(), onPanel.y(), 0);
        XSync(m_display, False);
        QTRY_VERIFY(!controller.isPanelVisible());
        QCOMPARE(handled.size(), 1);
        QCOMPARE(handled.constFirst().constFirst().toBool(), true);
    }

    void keyboardComesBackAfterAttaching_data()
    {
        QTest::addColumn<DesktopBar::WindowManager>("manager");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("openbox") << DesktopBar::WindowManager::Openbox << false;
        QTest::newRow("openbox, loaded machine") << DesktopBar::WindowManager::Openbox << true;
        QTest::newRow("xfwm4") << DesktopBar::WindowManager::Xfwm4 << false;
        QTest::newRow("xfwm4, loaded machine") << DesktopBar::WindowManager::Xfwm4 << true;
    }

    // A file attached from the keyboard, its path typed into the chooser as a user does: the
    // chooser (a window of its own, with the keyboard) closes, the note moves to the top of the list
    // with its file, and the keyboard is back in the panel, on the attached file's row, so Tab and
    // typing go on there without reopening the panel. Every time, whatever the window manager and
    // however busy the machine.
    void keyboardComesBackAfterAttaching()
    {
        QFETCH(DesktopBar::WindowManager, manager);
        QFETCH(bool, loaded);
        const auto leave = qScopeGuard([&] { leaveProgramsDesktop(manager); });
        QVERIFY(enterProgramsDesktop(manager));

        TrayPanelFixture f(true);
        f.clock.advance(60000);
        const QUuid id = f.store.createPlumet(QStringLiteral("Receipts"), QStringLiteral("march")).id;
        // Newer notes above it: attaching moves it to the top, re-laying the cards.
        for (const char *title : {"Groceries", "Trip", "Books"}) {
            f.clock.advance(1000);
            f.store.createPlumet(QString::fromLatin1(title), QStringLiteral("-"));
        }
        QTemporaryDir outside;
        QFile file(outside.filePath(QStringLiteral("receipt.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12.50");
        file.close();

        QPointer<PlumetAttachmentSection> section;
        QVERIFY(openEditorFromAnotherProgram(f.controller, id, section));
        MenuBarPanelController &controller = f.controller;
        MenuBarPanel *panel = controller.panel();
        // What the panel's widgets are typed.
        QList<QWidget *> typedInto;
        KeyWatch watch(panel, &typedInto);

        for (int round = 0; round < 10; ++round) {
            f.clock.advance(60000);
            QVERIFY(section);
            QTRY_VERIFY(section->dropReceiver()->isVisible());
            // The path typed into the chooser; Return, with the completer's pop-up open, accepts it.
            const QPointer<QFileDialog> chooser = openChooserAndTypePath(section, file.fileName());
            QVERIFY(chooser);
            // The load covers the chooser's closing and the keyboard's way back, no more.
            std::optional<BusyCores> load;
            if (loaded)
                load.emplace(std::chrono::seconds(3));
            QVERIFY(X11Input::pressKey("Return"));
            QTRY_VERIFY(!chooser || !chooser->isVisible());
            QTRY_VERIFY2(f.store.plumet(id)->attachment.has_value(),
                         qPrintable(section->dropError().value_or(QString())));

            QTRY_COMPARE_WITH_TIMEOUT(inputFocus(), Window(panel->winId()), 10000);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(section->openButton()));
            // Typing reaches the row, then Tab goes on from it, inside the panel.
            typedInto.clear();
            QVERIFY(X11Input::pressKey("x"));
            QTRY_COMPARE(typedInto.value(0), static_cast<QWidget *>(section->openButton()));
            QVERIFY(X11Input::pressKey("Tab"));
            QTRY_VERIFY(QApplication::focusWidget() != section->openButton());
            QVERIFY(QApplication::focusWidget()->isVisible());
            QCOMPARE(QApplication::focusWidget()->window(), panel);
            load.reset();
            // For the next round: the file goes again.
            f.store.removeAttachment(id);
        }
        controller.hidePanel();
    }

    void otherProgramChosenAfterTheChooserKeepsTheKeyboard_data()
    {
        QTest::addColumn<DesktopBar::WindowManager>("manager");
        QTest::addColumn<bool>("altTab");
        QTest::newRow("openbox, Alt+Tab") << DesktopBar::WindowManager::Openbox << true;
        QTest::newRow("openbox, task list") << DesktopBar::WindowManager::Openbox << false;
        QTest::newRow("xfwm4, Alt+Tab") << DesktopBar::WindowManager::Xfwm4 << true;
        QTest::newRow("xfwm4, task list") << DesktopBar::WindowManager::Xfwm4 << false;
    }

    // The user works in a terminal, attaches a file to a note from the keyboard, and a second after
    // the chooser closed goes back to the terminal: with Alt+Tab, which the window manager handles,
    // or through a task list's button, which asks the window manager to activate it (the program
    // sees neither a key nor a click then). The terminal keeps the keyboard; the panel does not
    // take it back.
    void otherProgramChosenAfterTheChooserKeepsTheKeyboard()
    {
        QFETCH(DesktopBar::WindowManager, manager);
        QFETCH(bool, altTab);
        const auto leave = qScopeGuard([&] { leaveProgramsDesktop(manager); });
        QVERIFY(enterProgramsDesktop(manager));
        QProcess xterm;
        xterm.start(QStringLiteral("xterm"), {QStringLiteral("-title"), QStringLiteral("Terminal")});
        QVERIFY2(xterm.waitForStarted(), "xterm did not start");
        const auto stopXterm = qScopeGuard([&] {
            xterm.terminate();
            if (!xterm.waitForFinished(5000))
                xterm.kill();
            xterm.waitForFinished(5000);
        });
        Window terminal = None;
        QTRY_VERIFY_WITH_TIMEOUT((terminal = activeWindow()) != None && windowPid(terminal) == xterm.processId(),
                                 10000);

        TrayPanelFixture f(true);
        const QUuid id = f.store.createPlumet(QStringLiteral("Receipts"), QStringLiteral("march")).id;
        QTemporaryDir outside;
        QFile file(outside.filePath(QStringLiteral("receipt.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12.50");
        file.close();
        QPointer<PlumetAttachmentSection> section;
        QVERIFY(openEditorFromAnotherProgram(f.controller, id, section, terminal));
        MenuBarPanel *panel = f.controller.panel();

        const QPointer<QFileDialog> chooser = openChooserAndTypePath(section, file.fileName());
        QVERIFY(chooser);
        QVERIFY(X11Input::pressKey("Return"));
        QElapsedTimer sinceChooser;
        sinceChooser.start();
        QTRY_VERIFY(!chooser || !chooser->isVisible());
        QTRY_VERIFY(f.store.plumet(id)->attachment.has_value());
        QTRY_COMPARE_WITH_TIMEOUT(inputFocus(), Window(panel->winId()), 10000);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(section->openButton()));

        QTest::qWait(int(std::max<qint64>(0, 1000 - sinceChooser.elapsed())));
        std::optional<KeysElsewhere> keysElsewhere;
        if (altTab) {
            keysElsewhere.emplace();
            this->altTab();
        } else {
            activateFromTaskList(terminal);
        }
        QTRY_COMPARE_WITH_TIMEOUT(inputFocus(), terminal, 10000);
        // The keyboard's return is over, and the terminal still has the keyboard.
        QTRY_VERIFY_WITH_TIMEOUT(!KeyboardReturn::running(panel), 10000);
        QTRY_COMPARE(activeWindow(), terminal);
        QCOMPARE(inputFocus(), terminal);
        f.controller.hidePanel();
    }

    void keyboardComesBackAfterSavingACopy_data()
    {
        QTest::addColumn<DesktopBar::WindowManager>("manager");
        QTest::newRow("openbox") << DesktopBar::WindowManager::Openbox;
        QTest::newRow("xfwm4") << DesktopBar::WindowManager::Xfwm4;
    }

    // A copy of a note's file saved from the keyboard: once the save chooser closes (saved or
    // cancelled), the keyboard is back on the file's row, even where the window manager hands it to
    // the program the user worked in before.
    void keyboardComesBackAfterSavingACopy()
    {
        QFETCH(DesktopBar::WindowManager, manager);
        const auto leave = qScopeGuard([&] { leaveProgramsDesktop(manager); });
        QVERIFY(enterProgramsDesktop(manager));

        TrayPanelFixture f(true);
        const QUuid id = f.store.createPlumet(QStringLiteral("Receipts"), QStringLiteral("march")).id;
        QTemporaryDir outside;
        QFile file(outside.filePath(QStringLiteral("receipt.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12.50");
        file.close();
        f.store.attachFile(id, file.fileName());
        QTRY_VERIFY(f.store.plumet(id)->attachment.has_value());

        QPointer<PlumetAttachmentSection> section;
        QVERIFY(openEditorFromAnotherProgram(f.controller, id, section));
        MenuBarPanelController &controller = f.controller;
        MenuBarPanel *panel = controller.panel();
        QList<QWidget *> typedInto;
        KeyWatch watch(panel, &typedInto);

        // Saved under a new name typed key by key, then cancelled with Escape.
        for (const char *end : {"Return", "Escape"}) {
            QVERIFY(section);
            QTRY_VERIFY(section->menuButton()->isVisible());
            section->menuButton()->setFocus(Qt::TabFocusReason);
            QAction *save = nullptr;
            for (QAction *action : section->actionsMenu()->actions())
                if (action->text().startsWith(QStringLiteral("Save a Copy")))
                    save = action;
            QVERIFY(save);
            save->trigger();
            QPointer<QFileDialog> chooser;
            QTRY_VERIFY(chooser = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()));
            QVERIFY(QTest::qWaitForWindowExposed(chooser));
            QTRY_COMPARE(inputFocus(), Window(chooser->winId()));
            auto *name = chooser->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(name));
            if (qstrcmp(end, "Return") == 0) {
                // A new name that begins like the file there: the completer's pop-up lists that file
                // and is open at Return.
                name->clear();
                QVERIFY(X11Input::typeKeys(outside.filePath(QStringLiteral("receipt"))));
                QTRY_COMPARE(name->text(), outside.filePath(QStringLiteral("receipt")));
                QTRY_VERIFY(QApplication::activePopupWidget());
            }
            QVERIFY(X11Input::pressKey(end));
            QTRY_VERIFY(!chooser || !chooser->isVisible());

            QTRY_COMPARE_WITH_TIMEOUT(inputFocus(), Window(panel->winId()), 10000);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(section->openButton()));
            typedInto.clear();
            QVERIFY(X11Input::pressKey("x"));
            QTRY_COMPARE(typedInto.value(0), static_cast<QWidget *>(section->openButton()));
        }
        QVERIFY(QFile::exists(outside.filePath(QStringLiteral("receipt"))));
        controller.hidePanel();
    }

    void panelStaysOffTaskBars_data()
    {
        QTest::addColumn<bool>("busyWindowManager");
        QTest::newRow("window manager at hand") << false;
        QTest::newRow("window manager busy at the reopening") << true;
    }

    // The panel belongs to the tray icon: no task-bar button, no pager entry, each time it opens;
    // also when the window manager, busy on a loaded machine, gets to the panel's last closing only
    // once it is opened again.
    void panelStaysOffTaskBars()
    {
        QFETCH(bool, busyWindowManager);
        m_desktop->dock(DesktopBar::Edge::Top, 30);
        QVERIFY(!waitForWorkArea(DesktopBar::Edge::Top, 30).isEmpty());
        TrayPanelFixture f;
        MenuBarPanelController &controller = f.controller;
        QVERIFY(install(controller));
        const Atom skipTaskbar = XInternAtom(m_display, "_NET_WM_STATE_SKIP_TASKBAR", False);
        const Atom skipPager = XInternAtom(m_display, "_NET_WM_STATE_SKIP_PAGER", False);
        bool held = false;
        const auto release = qScopeGuard([&] {
            if (held)
                m_desktop->holdWindowManager(false);
        });
        for (int opening = 0; opening < 2; ++opening) {
            controller.show();
            if (held) {
                held = false;
                QVERIFY(m_desktop->holdWindowManager(false));
            }
            QVERIFY(QTest::qWaitForWindowExposed(controller.panel()));
            const Window window = Window(controller.panel()->winId());
            // Once the window manager has caught up with the closing and the opening.
            QVERIFY(m_desktop->settleWindowManager());
            QTRY_VERIFY(windowStates(window).contains(skipTaskbar) && windowStates(window).contains(skipPager));
            if (busyWindowManager && opening == 0)
                held = m_desktop->holdWindowManager(true);
            QVERIFY(!busyWindowManager || opening > 0 || held);
            controller.hidePanel();
            QTRY_VERIFY(!controller.panel()->isVisible());
        }
    }

    // The secondary click: the host reads the menu the icon exports and shows it itself, as
    // xfce4-panel does (it never asks the item to show one). It holds the panel's footer commands,
    // and picking "Quit Plumetta" there quits.
    void secondaryClickShowsTheExportedMenu()
    {
        TrayPanelFixture f;
        MenuBarPanelController &controller = f.controller;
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
        TrayPanelFixture f;
        MenuBarPanelController &controller = f.controller;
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
