#include "TrayPanelFixture.h"

#include "support/XvfbDisplay.h"
#include "ui/MenuBarPanel.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QtTest>

#include <X11/Xlib.h>

namespace {
// A small high-density screen: 1280 × 800 device pixels at scale 2 (640 × 400 for the windows),
// too low for the whole panel.
constexpr QSize kScreen(1280, 800);
} // namespace

// The panel under a tray that reserves no space of the screen (trayer, with no window manager to
// take its strip off the work area), on a small high-density screen: the panel is shortened to
// the room beside the icon instead of being pushed back over it, so the icon stays clickable and a
// click on its centre closes the panel again.
class TestPanelSmallTray : public TrayTest
{
    Q_OBJECT

    QProcess m_tray;

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), kScreen / 2);
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
    }

    void cleanupTestCase()
    {
        if (m_tray.state() != QProcess::NotRunning) {
            m_tray.terminate();
            if (!m_tray.waitForFinished(5000))
                m_tray.kill();
            m_tray.waitForFinished(5000);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }

    void panelLeavesTheIconFree_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::newRow("tray at the top") << QStringLiteral("top");
        QTest::newRow("tray at the bottom") << QStringLiteral("bottom");
    }

    void panelLeavesTheIconFree()
    {
        QFETCH(QString, edge);
        if (m_tray.state() != QProcess::NotRunning) {
            m_tray.terminate();
            QVERIFY(m_tray.waitForFinished(5000));
        }
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), edge, QStringLiteral("--align"), QStringLiteral("right"),
                      QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                      QStringLiteral("48")});
        QVERIFY(m_tray.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        // Nothing takes the tray's strip off the work area.
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QGuiApplication::primaryScreen()->geometry());

        TrayPanelFixture f;
        MenuBarPanelController &controller = f.controller;
        f.store.createPlumet(QStringLiteral("Groceries"), QStringLiteral("milk"));
        QVERIFY(f.dockInTray());
        // A click on the icon's centre opens the panel beside it, not over it.
        QRect icon;
        QVERIFY(openFromTray(controller, &icon));
        MenuBarPanel *panel = controller.panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_VERIFY(controller.isMonitoring());
        const QRect frame = panel->frameGeometry();
        const auto describe = [](const QRect &r) {
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        QVERIFY2(!frame.intersects(icon), qPrintable(describe(frame) + QStringLiteral(" over ") + describe(icon)));
        QVERIFY(QGuiApplication::primaryScreen()->geometry().contains(frame));

        // The icon's centre is free: a click there closes the panel.
        clickAt(icon.center());
        QTRY_VERIFY(!controller.isPanelVisible());
    }
};

int main(int argc, char *argv[])
{
    // Its own display of the small screen's size, at scale 2, with no window manager.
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
    TestPanelSmallTray test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panelsmalltray.moc"
