#include "account/ui/CorvaneSignInScreen.h"
#include "accountui/SignInTestHelpers.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QtTest>

using Phase = CorvaneSignInScreen::Phase;

Q_DECLARE_METATYPE(CorvaneSignInScreen::Phase)
Q_DECLARE_METATYPE(CorvaneProviderButtonStyle)

// Pictures of the sign-in page in every phase, for a person to look at: a window at the page's
// natural size with the background the style is meant for, saved in the test's build folder.
class TestSignInScreenshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void phase_data()
    {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<CorvaneProviderButtonStyle>("style");
        QTest::addColumn<QColor>("background");
        const QColor accent(232, 120, 60);
        const auto light = CorvaneProviderButtonStyle::light(accent);
        const QColor paper(250, 248, 245);
        QTest::newRow("signin-ready-light") << Phase::ready() << light << paper;
        QTest::newRow("signin-busy-light") << Phase::busy() << light << paper;
        QTest::newRow("signin-error-light")
            << Phase::error(QStringLiteral("The sign-in window was closed before it finished. Please try again."))
            << light << paper;
        QTest::newRow("signin-offline-light") << Phase::offline() << light << paper;
        QTest::newRow("signin-busy-dark")
            << Phase::busy() << CorvaneProviderButtonStyle::dark(accent) << QColor(28, 28, 32);
    }

    void phase()
    {
        QFETCH(Phase, phase);
        QFETCH(CorvaneProviderButtonStyle, style);
        QFETCH(QColor, background);

        QWidget window;
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, background);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new CorvaneSignInScreen(
            SignInTestHelpers::appIcon(), QStringLiteral("Plumetta"),
            QStringLiteral("Quick notes in your tray, on every computer you use."), style, phase,
            QUrl(QStringLiteral("https://corvane.test/privacy")), QUrl(QStringLiteral("https://corvane.test/terms")),
            [](ProviderHint) {}, [] {}, [] {}));
        window.resize(CorvaneSignInScreen::naturalWindowSize.toSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Let the layout settle as the event loop would before the first frame.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();

        const QImage image = window.grab().toImage();
        QCOMPARE(image.size(), window.size() * window.devicePixelRatio());
        // The page drew on the background, and left the background showing around it.
        qsizetype drawn = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                drawn += image.pixelColor(x, y).rgb() != background.rgb();
        }
        const qsizetype all = qsizetype(image.width()) * image.height();
        QVERIFY2(drawn > all / 20 && drawn < all / 2, qPrintable(QString::number(double(drawn) / double(all))));
        const QString dir = QCoreApplication::applicationDirPath();
        QVERIFY(image.save(dir + QLatin1Char('/') + QLatin1String(QTest::currentDataTag()) + QStringLiteral(".png")));
    }
};

int main(int argc, char *argv[])
{
    // The real window system, when there is one.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestSignInScreenshots test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signinscreenshots.moc"
