#include "panel/StatusItem.h"
#include "support/LaunchFixture.h"
#include "ui/HostWindow.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QtTest>

// Launches with a window flag, with the real tray icon on a real X display with a tray host (Xvfb
// and trayer, as the test session provides): the icon's own window is no window of the user's.
class TestLaunchTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display with a tray (scripts/test-session provides one)");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    // "--show-settings": the run ends when the Settings window closes, and the application is an
    // accessory again by then, with the tray icon embedded all along.
    void settingsLaunchEndsWhenItsWindowCloses()
    {
        LaunchFixture f({QStringLiteral("plumetta"), QStringLiteral("--show-settings")});
        f.panel()->adoptStatusItem(std::make_unique<TrayStatusItem>());
        StatusItem *item = f.panel()->statusItem();
        AppDelegate *delegate = f.delegate();

        delegate->applicationDidFinishLaunching();
        QTRY_VERIFY(delegate->settingsWindow());
        QTRY_VERIFY_WITH_TIMEOUT(item->hasButton() && !item->geometry().isEmpty(), 10000);
        QCOMPARE(f.activation.policy(), ActivationPolicy::Regular);
        // The icon's window is a visible top-level window of this process.
        bool iconWindow = false;
        const auto windows = QApplication::topLevelWidgets();
        for (const QWidget *w : windows) {
            if (w->isVisible() && (w->inherits("QSystemTrayIconSys") || w->objectName() == u"QSystemTrayIconSys"))
                iconWindow = true;
        }
        QVERIFY(iconWindow);

        const QPointer<HostWindow> settings = delegate->settingsWindow();
        QTimer::singleShot(0, settings, [settings] { settings->close(); });
        // Without an end the run would go on; this ends it with another code.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(2); });
        watchdog.start(10000);
        QCOMPARE(QApplication::exec(), 0);
        QTRY_COMPARE(f.activation.policy(), ActivationPolicy::Accessory);
    }
};

int main(int argc, char *argv[])
{
    // The real window system, when there is one.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestLaunchTray test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launchtray.moc"
