#include "app/PlumettaApp.h"
#include "autoplumet/AutoPlumetPanelController.h"
#include "support/DesktopBar.h"
#include "support/LaunchFixture.h"
#include "support/XvfbDisplay.h"
#include "ui/HostWindow.h"
#include "ui/MenuBarPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace Qt::StringLiterals;

namespace {
// A small high-density screen: 1280 × 800 device pixels at scale 2 (640 × 400 for the windows).
constexpr QSize kScreen(1280, 800);
constexpr int kBar = 48; // the panel bar along the top, in device pixels
} // namespace

// Every window and panel on a small high-density screen with a window manager and a panel bar:
// each lies wholly inside the work area, frame and all, and what does not fit scrolls.
class TestSmallScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<DesktopBar> m_desktop;
    QRect m_workArea;

    static QString describe(const QRect &r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    static int visibleVerticalScrollBars(QWidget *window)
    {
        int count = 0;
        for (const QScrollArea *scroll : window->findChildren<QScrollArea *>())
            count += scroll->verticalScrollBar()->isVisible() ? 1 : 0;
        return count;
    }
    // The window's frame inside the work area, once the window manager has framed and placed it.
    bool insideWorkArea(QWidget *window, bool framed)
    {
        return QTest::qWaitFor(
            [&] {
                const QRect frame = window->frameGeometry();
                return (!framed || frame != window->geometry()) && m_workArea.contains(frame);
            },
            10000);
    }

    static QWidget *autoPlumetWindow()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == u"AutoPlumetPanel")
                return w;
        }
        return nullptr;
    }
    // The window-manager states (_NET_WM_STATE) of a top-level window, by name.
    static QStringList windowStates(QWidget *window)
    {
        QStringList names;
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return names;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, Window(window->winId()), XInternAtom(display, "_NET_WM_STATE", False), 0, 64,
                               False, XA_ATOM, &type, &format, &count, &remaining, &data)
                == Success
            && data) {
            const auto *atoms = reinterpret_cast<const Atom *>(data);
            for (unsigned long i = 0; i < count; ++i) {
                char *name = XGetAtomName(display, atoms[i]);
                names << QString::fromLatin1(name);
                XFree(name);
            }
            XFree(data);
        }
        XCloseDisplay(display);
        return names;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QScreen *screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->geometry().size(), kScreen / 2);
        m_desktop = std::make_unique<DesktopBar>();
        QVERIFY2(m_desktop->startWindowManager(), "openbox did not start");
        m_desktop->dock(DesktopBar::Edge::Top, kBar);
        m_workArea = QRect(0, kBar / 2, kScreen.width() / 2, (kScreen.height() - kBar) / 2);
        QTRY_COMPARE_WITH_TIMEOUT(screen->availableGeometry(), m_workArea, 10000);
    }

    void cleanupTestCase() { m_desktop.reset(); }

    void everyWindowFitsTheScreen()
    {
        LaunchFixture f;
        AppDelegate *delegate = f.delegate();

        // The notes panel, under the tray icon at the top right.
        f.panel()->adoptStatusItem(std::make_unique<FakeStatusItem>(QRect(600, 0, 24, 24)));
        f.panel()->show();
        MenuBarPanel *panel = f.panel()->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QVERIFY2(insideWorkArea(panel, false), qPrintable(describe(panel->frameGeometry())));
        f.panel()->hidePanel();

        // Settings.
        delegate->showSettingsWindow();
        HostWindow *settings = delegate->settingsWindow();
        QVERIFY(settings);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QVERIFY2(insideWorkArea(settings, true), qPrintable(describe(settings->frameGeometry())));
        // Its page scrolls in one place: one scroll bar, not the window's beside the page's.
        QTRY_COMPARE(visibleVerticalScrollBars(settings), 1);

        // The Auto Plumet panel.
        AutoPlumetPanelController *autoPlumet = f.app.app->autoPlumetPanelController();
        QVERIFY(autoPlumet);
        autoPlumet->show();
        QTRY_VERIFY(autoPlumet->isPanelVisible());
        QWidget *history = autoPlumetWindow();
        QVERIFY(history);
        QVERIFY(QTest::qWaitForWindowExposed(history));
        QVERIFY2(insideWorkArea(history, true), qPrintable(describe(history->frameGeometry())));
        autoPlumet->closePanel();
        settings->close();

        // The first-run window, and its buttons within reach: the window scrolls to them.
        delegate->showGate(true, true);
        HostWindow *gate = delegate->onboardingWindow();
        QVERIFY(gate);
        QVERIFY(QTest::qWaitForWindowExposed(gate));
        QVERIFY2(insideWorkArea(gate, true), qPrintable(describe(gate->frameGeometry())));
        // The window scrolls (the sign-in step in an area of its own too) to each of its buttons,
        // and shows each one whole.
        QWidget *content = gate->content();
        int buttons = 0;
        for (QAbstractButton *b : content->findChildren<QAbstractButton *>()) {
            if (!b->isVisibleTo(content))
                continue;
            ++buttons;
            // Each area around it scrolls to it, the innermost first.
            for (QWidget *w = b->parentWidget(); w && w != gate; w = w->parentWidget()) {
                if (auto *scroll = qobject_cast<QScrollArea *>(w))
                    scroll->ensureWidgetVisible(b, 0, 0);
            }
            const QRect inWindow(b->mapTo(gate, QPoint(0, 0)), b->size());
            QVERIFY2(gate->rect().contains(inWindow), qPrintable(b->text() + u" at "_s + describe(inWindow)));
        }
        QVERIFY(buttons > 0);
        gate->close();
    }

    // The Auto Plumet panel belongs to the program as the notes panel does: no task-bar button,
    // no pager entry, each time it opens (the window manager forgets the states of a closed window).
    void autoPlumetPanelStaysOffTaskBars()
    {
        LaunchFixture f;
        AutoPlumetPanelController *autoPlumet = f.app.app->autoPlumetPanelController();
        QVERIFY(autoPlumet);
        for (int opening = 0; opening < 2; ++opening) {
            autoPlumet->show();
            QTRY_VERIFY(autoPlumet->isPanelVisible());
            QWidget *history = autoPlumetWindow();
            QVERIFY(history);
            QVERIFY(QTest::qWaitForWindowExposed(history));
            QTRY_VERIFY2(windowStates(history).contains(u"_NET_WM_STATE_SKIP_TASKBAR"_s),
                         qPrintable(windowStates(history).join(u' ')));
            QVERIFY(windowStates(history).contains(u"_NET_WM_STATE_SKIP_PAGER"_s));
            autoPlumet->closePanel();
            QTRY_VERIFY(!autoPlumet->isPanelVisible());
        }
    }
};

int main(int argc, char *argv[])
{
    // Its own display of the small screen's size, at scale 2.
    const XvfbDisplay display(kScreen);
    if (display.name().isEmpty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", display.name().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestSmallScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_smallscreen.moc"
