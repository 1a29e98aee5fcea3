#include "ui/PanelGeometry.h"

#include <QtTest>

// Where the panel opens.
class TestPanelGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameUnderIcon_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("workArea");
        QTest::addColumn<QRect>("expected");

        const QRect fullHd(0, 24, 1920, 1056); // top tray 24 px high
        // Right edges aligned, top 4 px under the icon.
        QTest::newRow("icon at the top right") << QRect(1800, 0, 24, 24) << fullHd << QRect(1464, 28, 360, 520);
        // The right margin pushes the panel left.
        QTest::newRow("icon at the very right edge") << QRect(1900, 0, 20, 24) << fullHd << QRect(1556, 28, 360, 520);
        // An icon less than 364 px from the left edge: the left margin wins.
        QTest::newRow("icon near the left edge") << QRect(100, 0, 24, 24) << fullHd << QRect(4, 28, 360, 520);
        // A screen narrower than 368 px: the right margin wins over the left one.
        QTest::newRow("narrow screen") << QRect(300, 0, 20, 20) << QRect(0, 0, 350, 900) << QRect(-14, 24, 360, 520);
        // A tray at the bottom: the panel is raised to keep 4 px above the work area's bottom.
        QTest::newRow("bottom tray") << QRect(1800, 1056, 24, 24) << QRect(0, 0, 1920, 1056)
                                     << QRect(1464, 532, 360, 520);
        // Less than 528 px under the icon: raised, the top is not limited.
        QTest::newRow("short screen") << QRect(700, 0, 24, 24) << QRect(0, 24, 800, 400) << QRect(364, -100, 360, 520);
        // A second screen to the right of the first.
        QTest::newRow("second screen") << QRect(3800, 0, 24, 24) << QRect(1920, 24, 1920, 1056)
                                       << QRect(3464, 28, 360, 520);
    }

    void frameUnderIcon()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, workArea);
        QFETCH(QRect, expected);
        QCOMPARE(PanelGeometry::frameUnderIcon(anchor, workArea), expected);
    }

    void withoutWorkAreaTheIconStandsIn()
    {
        // The icon's own rectangle as the work area: both clamps use it, the right one wins.
        const QRect frame = PanelGeometry::frameUnderIcon(QRect(1000, 0, 24, 24), std::nullopt);
        QCOMPARE(frame.size(), QSize(360, 520));
        QCOMPARE(frame.x(), 1024 - 360 - 4);
        QCOMPARE(frame.y(), 24 - 520 - 4);
    }

    void centredFallback()
    {
        QCOMPARE(PanelGeometry::centredFrame(QRect(0, 0, 1920, 1080)), QRect(780, 280, 360, 520));
    }
};

QTEST_GUILESS_MAIN(TestPanelGeometry)
#include "tst_panelgeometry.moc"
