#include "ui/PanelGeometry.h"

#include <QtTest>

// Where the panel opens.
class TestPanelGeometry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void frameBesideIcon_data()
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
        // A bar at the bottom: the panel opens above the icon, 4 px from it.
        QTest::newRow("bottom tray") << QRect(1800, 1056, 24, 24) << QRect(0, 0, 1920, 1056)
                                     << QRect(1464, 532, 360, 520);
        QTest::newRow("bottom tray, no struts")
            << QRect(1800, 1056, 24, 24) << QRect(0, 0, 1920, 1080) << QRect(1464, 532, 360, 520);
        // A work area lower than the panel: the panel is shortened and lies wholly inside it.
        QTest::newRow("short screen") << QRect(700, 0, 24, 24) << QRect(0, 24, 800, 400) << QRect(364, 28, 360, 392);
        // Scale 2 on 1280 x 800 with a 24 px bar: 640 x 376 for the windows.
        QTest::newRow("small high-density screen")
            << QRect(600, 0, 24, 24) << QRect(0, 24, 640, 376) << QRect(264, 28, 360, 368);
        // The same screen under a tray that reserves no space (trayer): the work area is the whole
        // screen, and the panel is shortened to the room beside the icon instead of covering it.
        QTest::newRow("small screen, tray at the top reserving nothing")
            << QRect(600, 0, 24, 24) << QRect(0, 0, 640, 400) << QRect(264, 28, 360, 368);
        QTest::newRow("small screen, tray at the bottom reserving nothing")
            << QRect(600, 376, 24, 24) << QRect(0, 0, 640, 400) << QRect(264, 4, 360, 368);
        // A click spot as the anchor (a status-notifier host reports no icon rectangle).
        QTest::newRow("click at the top") << QRect(1848, 3, 24, 24) << fullHd << QRect(1512, 31, 360, 520);
        // A second screen to the right of the first.
        QTest::newRow("second screen") << QRect(3800, 0, 24, 24) << QRect(1920, 24, 1920, 1056)
                                       << QRect(3464, 28, 360, 520);
    }

    void frameBesideIcon()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, workArea);
        QFETCH(QRect, expected);
        const QRect frame = PanelGeometry::frameBesideIcon(anchor, workArea);
        QCOMPARE(frame, expected);
        QVERIFY(workArea.contains(frame));
        QVERIFY(!frame.intersects(anchor));
    }

    void iconAroundTheClick() { QCOMPARE(PanelGeometry::iconAround(QPoint(100, 12)), QRect(88, 0, 24, 24)); }

    void topRightFallback()
    {
        QCOMPARE(PanelGeometry::topRightFrame(QRect(0, 0, 1920, 1080)), QRect(1556, 4, 360, 520));
        QCOMPARE(PanelGeometry::topRightFrame(QRect(0, 24, 640, 376)), QRect(276, 28, 360, 368));
    }
};

QTEST_GUILESS_MAIN(TestPanelGeometry)
#include "tst_panelgeometry.moc"
