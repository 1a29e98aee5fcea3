#include "panel/PanelText.h"
#include "ui/PanelGeometry.h"

#include <QtTest>

// Where the panel opens and what its footer says.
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

    void storageLabel_data()
    {
        QTest::addColumn<int>("notes");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("none") << 0 << qint64(0) << QStringLiteral("0 Plumets \u00B7 ");
        QTest::newRow("one") << 1 << qint64(0) << QStringLiteral("1 Plumet \u00B7 ");
        QTest::newRow("three") << 3 << qint64(12000) << QStringLiteral("3 Plumets \u00B7 ");
    }

    void storageLabel()
    {
        QFETCH(int, notes);
        QFETCH(qint64, used);
        QFETCH(QString, prefix);
        const QString label = PanelText::storageLabel(notes, used, 10737418240LL);
        QVERIFY2(label.startsWith(prefix), qPrintable(label));
        QVERIFY2(label.endsWith(QStringLiteral(" / 10.74 GB")), qPrintable(label));
    }

    void storageFill_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qreal>("width");
        const qint64 limit = 10737418240LL;
        QTest::newRow("empty shows a stub") << qint64(0) << 4.0;
        QTest::newRow("tiny shows a stub") << qint64(1000) << 4.0;
        QTest::newRow("half") << limit / 2 << 164.0;
        QTest::newRow("at the limit") << limit << 328.0;
        QTest::newRow("over the limit") << limit * 3 << 328.0;
    }

    void storageFill()
    {
        QFETCH(qint64, used);
        QFETCH(qreal, width);
        QCOMPARE(PanelText::storageFillWidth(328, used, 10737418240LL), width);
    }
};

QTEST_GUILESS_MAIN(TestPanelGeometry)
#include "tst_panelgeometry.moc"
