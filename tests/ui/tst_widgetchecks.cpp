/*
 * Tests WidgetChecks in two ways. contrastRatio is checked against colour pairs with known ratios.
 * lowContrastTexts runs on a shown window that holds one styled label over a styled background,
 * and it must report the label only when the label's colour is too close to the background's.
 */
#include "support/WidgetChecks.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// The shared window checks must find what a person would not read, and only that.
class TestWidgetChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contrastRatioOfKnownPairs();
    void lowContrastTexts_data();
    void lowContrastTexts();
};

void TestWidgetChecks::contrastRatioOfKnownPairs()
{
    // Scaled by 10 and rounded so the check holds to one decimal: black on white must give 21.0
    // and a colour on itself 1.0.
    QCOMPARE(qRound(WidgetChecks::contrastRatio(Qt::black, Qt::white) * 10), 210);
    QCOMPARE(qRound(WidgetChecks::contrastRatio(Qt::white, Qt::white) * 10), 10);
    QVERIFY(WidgetChecks::contrastRatio(QColor(0xb8, 0xb8, 0xb8), QColor(0xec, 0xec, 0xec)) < 2.0);
}

void TestWidgetChecks::lowContrastTexts_data()
{
    QTest::addColumn<QString>("ink");
    QTest::addColumn<QString>("paper");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<bool>("flagged");
    QTest::newRow("ink on cream") << "#1d1d1f"
                                  << "#fdf6e3" << 14 << false;
    QTest::newRow("light grey caption on light grey") << "#b8b8b8"
                                                      << "#ececec" << 11 << true;
    // Same 11 px size and background as the flagged row above, only darker ink, so the check must
    // pass this pair rather than flag every small caption.
    QTest::newRow("mid grey caption passes the caption bound") << "#6e6e73"
                                                               << "#ececec" << 11 << false;
    QTest::newRow("dark palette text on cream") << "#eeeeee"
                                                << "#fdf6e3" << 14 << true;
}

void TestWidgetChecks::lowContrastTexts()
{
    QFETCH(QString, ink);
    QFETCH(QString, paper);
    QFETCH(int, pixels);
    QFETCH(bool, flagged);
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget { background: %1; }").arg(paper));
    auto *layout = new QVBoxLayout(&window);
    auto *label = new QLabel(QStringLiteral("Readable words on a page"), &window);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;").arg(ink).arg(pixels));
    layout->addWidget(label);
    window.resize(320, 80);
    // Shown and exposed first, so the window is checked as it appears on screen.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(!WidgetChecks::lowContrastTexts(&window).isEmpty(), flagged);
}

// Widgets need an application object, which QTEST_MAIN provides.
QTEST_MAIN(TestWidgetChecks)
#include "tst_widgetchecks.moc"
