/*
 * Checks the size the sign-in window asks for, given a screen's work area: 92% of each side, kept
 * at or under the natural 520 x 640 and not rounded, and the whole natural size when either side
 * is zero, negative or NaN. The data rows feed workArea, which compares width and height
 * separately. The screen test checks that the screen overload matches the work-area one, that a
 * null screen gives the natural size, and that both classes agree on that size.
 */
#include "account/ui/CorvaneOffer.h"
#include "account/ui/CorvaneSignInScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <limits>

class TestSignInWindowSize : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workArea_data()
    {
        QTest::addColumn<QSizeF>("workArea");
        QTest::addColumn<QSizeF>("expected");
        const QSizeF natural(520, 640);
        const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
        QTest::newRow("1440 x 875") << QSizeF(1440, 875) << natural;
        QTest::newRow("500 x 600") << QSizeF(500, 600) << QSizeF(460, 552);
        // 600 x 0.92 is 552, over 520, so the width stays at 520, while 500 x 0.92 gives a height
        // of 460.
        QTest::newRow("600 x 500: only the height shrinks") << QSizeF(600, 500) << QSizeF(520, 460);
        // 501 x 0.92 is 460.92 and 601 x 0.92 is 552.92, so fractions are kept.
        QTest::newRow("no rounding") << QSizeF(501, 601) << QSizeF(460.92, 552.92);
        QTest::newRow("0 x 900") << QSizeF(0, 900) << natural;
        QTest::newRow("800 x 0") << QSizeF(800, 0) << natural;
        QTest::newRow("negative width") << QSizeF(-300, 900) << natural;
        QTest::newRow("negative height") << QSizeF(300, -1) << natural;
        QTest::newRow("NaN width") << QSizeF(nan, 900) << natural;
        QTest::newRow("NaN height") << QSizeF(800, nan) << natural;
    }

    void workArea()
    {
        QFETCH(QSizeF, workArea);
        QFETCH(QSizeF, expected);
        const QSizeF size = CorvaneOffer::preferredWindowSize(workArea, CorvaneOffer::WindowStep::signIn);
        QCOMPARE(size.width(), expected.width());
        QCOMPARE(size.height(), expected.height());
    }

    void screen()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(CorvaneOffer::preferredWindowSize(screen, CorvaneOffer::WindowStep::signIn),
                 CorvaneOffer::preferredWindowSize(QSizeF(screen->availableGeometry().size()),
                                                   CorvaneOffer::WindowStep::signIn));
        QCOMPARE(CorvaneOffer::preferredWindowSize(nullptr, CorvaneOffer::WindowStep::signIn), QSizeF(520, 640));
        QCOMPARE(CorvaneOffer::signInNaturalSize, CorvaneSignInScreen::naturalWindowSize);
        QCOMPARE(CorvaneOffer::rawValue(CorvaneOffer::WindowStep::signIn), QStringLiteral("signIn"));
    }
};

QTEST_MAIN(TestSignInWindowSize)
#include "tst_signinwindowsize.moc"
