#include "ui/ElidedLabel.h"
#include "ui/FixedPalette.h"
#include "ui/HostWindow.h"
#include "ui/WrappingCheckBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

// The shared widgets of the windows: shortened texts and wrapping check boxes.
class TestSharedWidgets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void elidedText_data();
    void elidedText();
    void wrappingCheckBoxKeepsOffItsIndicator_data();
    void wrappingCheckBoxKeepsOffItsIndicator();
    void hostWindowTakesItsContentsPalette();
};

void TestSharedWidgets::elidedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("elide");
    QTest::addColumn<int>("width"); // in average characters
    QTest::addColumn<QString>("starts");
    QTest::addColumn<QString>("ends");
    const int keeping = int(ElidedLabel::Elide::keepingDomain);
    const int end = int(ElidedLabel::Elide::end);
    const QString address = QStringLiteral("ada.lovelace.with.a.long.address@example.com");
    QTest::newRow("fits: unchanged") << address << keeping << 80 << address << address;
    QTest::newRow("address keeps its domain")
        << address << keeping << 28 << QStringLiteral("ada.") << QStringLiteral("\u2026@example.com");
    QTest::newRow("sentence with an address")
        << QStringLiteral("Signed in as ") + address << keeping << 36 << QStringLiteral("Signed in as ada")
        << QStringLiteral("\u2026@example.com");
    QTest::newRow("no '@': end") << QStringLiteral("ca_1234567890123456789012345678901234567890") << keeping << 20
                                 << QStringLiteral("ca_") << QStringLiteral("\u2026");
    QTest::newRow("domain too long for the room: middle")
        << QStringLiteral("ada@a.very.long.domain.name.that.takes.all.the.room.example.com") << keeping << 20
        << QStringLiteral("ada") << QStringLiteral("com");
    QTest::newRow("end mode shortens at the end")
        << address << end << 28 << QStringLiteral("ada.") << QStringLiteral("\u2026");
}

void TestSharedWidgets::elidedText()
{
    QFETCH(QString, text);
    QFETCH(int, elide);
    QFETCH(int, width);
    QFETCH(QString, starts);
    QFETCH(QString, ends);
    const QFontMetrics fm(QApplication::font());
    const int pixels = width * fm.averageCharWidth();
    const QString shown = ElidedLabel::elidedText(text, fm, pixels, ElidedLabel::Elide(elide));
    QVERIFY2(shown.startsWith(starts), qPrintable(shown));
    QVERIFY2(shown.endsWith(ends), qPrintable(shown));
    QVERIFY2(fm.horizontalAdvance(shown) <= pixels, qPrintable(shown));
}

void TestSharedWidgets::wrappingCheckBoxKeepsOffItsIndicator_data()
{
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("left to right") << Qt::LeftToRight;
    QTest::newRow("right to left") << Qt::RightToLeft;
}

// The text, wrapped over several lines, never draws over the indicator: the indicator's square
// looks the same with and without the text.
void TestSharedWidgets::wrappingCheckBoxKeepsOffItsIndicator()
{
    QFETCH(Qt::LayoutDirection, direction);
    // Short words fill every line to the edge of the text's room.
    const QString text = QStringLiteral("Send anonymous diagnostic reports when something goes wrong ")
        + QStringLiteral("ok ").repeated(40);
    // The same box drawn with its text, or with the text in a transparent ink.
    const auto render = [direction, &text](bool showText) {
        WrappingCheckBox box(text);
        box.setLayoutDirection(direction);
        if (!showText) {
            QPalette p = box.palette();
            for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                p.setColor(g, QPalette::WindowText, Qt::transparent);
            box.setPalette(p);
        }
        box.resize(180, box.heightForWidth(180));
        QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QStyleOptionButton option;
        option.initFrom(&box);
        option.rect = box.rect();
        const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        return std::pair{image, indicator};
    };
    const auto [withText, indicator] = render(true);
    const auto [without, same] = render(false);
    QVERIFY(!indicator.isEmpty());
    QCOMPARE(withText.size(), without.size());
    // The indicator's columns, from top to bottom, stay clear of the text.
    const QRect area
        = QRect(indicator.left() - 1, 0, indicator.width() + 2, withText.height()).intersected(withText.rect());
    QCOMPARE(withText.copy(area), without.copy(area));
    // And the text was drawn at all, on the side away from the indicator.
    QVERIFY(withText != without);
    if (direction == Qt::RightToLeft)
        QVERIFY(indicator.left() > withText.width() / 2);
    else
        QVERIFY(indicator.right() < withText.width() / 2);
}

// A content with a fixed palette gives it to its whole window, and the dialogs it opens inherit
// it; other contents leave the desktop's palette alone.
void TestSharedWidgets::hostWindowTakesItsContentsPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(dark);
    auto *fixed = new QWidget;
    fixed->setPalette(FixedPalette::light(QColor(0xef, 0xef, 0xef)));
    HostWindow window(QStringLiteral("Settings"), fixed, QSize(200, 100));
    QCOMPARE(window.palette().color(QPalette::Window), QColor(0xef, 0xef, 0xef));
    QVERIFY(window.palette().color(QPalette::WindowText).lightness() < 60);
    QWidget dialog(fixed, Qt::Dialog);
    FixedPalette::inherit(&dialog);
    QCOMPARE(dialog.palette().color(QPalette::Window), QColor(0xef, 0xef, 0xef));
    HostWindow plain(QStringLiteral("Other"), new QWidget, QSize(200, 100));
    QCOMPARE(plain.palette().color(QPalette::Window), QColor(0x2b, 0x2b, 0x2b));
    QApplication::setPalette(saved);
}

QTEST_MAIN(TestSharedWidgets)
#include "tst_sharedwidgets.moc"
