#include "support/WidgetChecks.h"
#include "ui/ApplicationStyle.h"
#include "ui/ElidedLabel.h"
#include "ui/FixedPalette.h"
#include "ui/HostWindow.h"
#include "ui/ReturnKeyPolicy.h"
#include "ui/WrappingCheckBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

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
    void returnPressesPushButtonsUnderEveryStyle_data();
    void returnPressesPushButtonsUnderEveryStyle();
    void hostWindowFitsItsScreen();
    void hostWindowTabsOnlyThroughItsControls();
    void hostWindowMarksItsOnlyControlOnTab();
    void hostWindowMenuBarByF10_data();
    void hostWindowMenuBarByF10();
};

namespace {

// Records why its watched widget took the focus.
class FocusReasons : public QObject
{
public:
    explicit FocusReasons(QList<Qt::FocusReason> *reasons)
        : m_reasons(reasons)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn)
            m_reasons->append(static_cast<QFocusEvent *>(event)->reason());
        return false;
    }

private:
    QList<Qt::FocusReason> *m_reasons;
};

// A window that counts the Return presses that reach it (no control took them).
class ReturnCounter : public QWidget
{
public:
    int returns = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return)
            ++returns;
        QWidget::keyPressEvent(event);
    }
};

} // namespace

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

void TestSharedWidgets::returnPressesPushButtonsUnderEveryStyle_data()
{
    QTest::addColumn<QString>("styleName");
    for (const QString &name : QStyleFactory::keys())
        QTest::newRow(qPrintable(name)) << name;
}

// Return on a focused push button presses it whatever the style; on a focused check box it ticks
// nothing and goes on to the window, as Return with no button focused does.
void TestSharedWidgets::returnPressesPushButtonsUnderEveryStyle()
{
    QFETCH(QString, styleName);
    ReturnKeyPolicy::install();
    std::unique_ptr<QStyle> style(QStyleFactory::create(styleName));
    QVERIFY(style);
    ReturnCounter window;
    auto *layout = new QVBoxLayout(&window);
    auto *push = new QPushButton(QStringLiteral("Sign out"), &window);
    auto *check = new QCheckBox(QStringLiteral("Email me about Plumetta"), &window);
    layout->addWidget(push);
    layout->addWidget(check);
    window.setStyle(style.get());
    QSignalSpy pressed(push, &QPushButton::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    push->setFocus();
    QTest::keyClick(push, Qt::Key_Return);
    QTest::keyClick(push, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(pressed.size(), 2);
    QCOMPARE(window.returns, 0);
    // Not with a modifier: that is some other command's chord.
    QTest::keyClick(push, Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(pressed.size(), 2);

    QCOMPARE(window.returns, 1);

    check->setFocus();
    QTest::keyClick(check, Qt::Key_Return);
    QVERIFY(!check->isChecked());
    QCOMPARE(window.returns, 2);
    window.setStyle(nullptr);
}

// On a screen too small for it the window is as large as the work area allows and lies inside it,
// and its content keeps the room it needs and scrolls.
void TestSharedWidgets::hostWindowFitsItsScreen()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto *content = new QWidget;
    HostWindow window(QStringLiteral("Settings"), content, QSize(area.width() / 2, area.height() + 300));
    window.centre();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(area.contains(window.frameGeometry()));
    QCOMPARE(window.frameGeometry().height(), area.height());
    QTRY_COMPARE(content->height(), area.height() + 300);
    auto *scroll = window.findChild<QScrollArea *>();
    QVERIFY(scroll);
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // Where the screen has room, the window is its content's size.
    window.setContentSize(QSize(200, 100));
    QCOMPARE(window.size(), QSize(200, 100));
    QVERIFY(!scroll->verticalScrollBar()->isVisible());
}

// Tab goes round the content's controls and nothing else: the scrolling frame around them is no
// stop of its own, where the keyboard would sit with no mark on screen.
void TestSharedWidgets::hostWindowTabsOnlyThroughItsControls()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *retry = new QPushButton(QStringLiteral("Retry"), content);
    auto *other = new QPushButton(QStringLiteral("Continue with email"), content);
    layout->addWidget(retry);
    layout->addWidget(other);
    HostWindow window(QStringLiteral("Plumetta"), content, QSize(300, 200));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    retry->setFocus(Qt::TabFocusReason);
    QList<QWidget *> visited;
    for (int press = 0; press < 4; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(QApplication::focusWidget());
    }
    QCOMPARE(visited, (QList<QWidget *>{other, retry, other, retry}));
}

// With one control (the first-run window's Retry when the service cannot be reached), the focus
// the window gave it on opening carries no mark; Tab gives it again from the keyboard, marked.
void TestSharedWidgets::hostWindowMarksItsOnlyControlOnTab()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *retry = new QPushButton(QStringLiteral("Retry"), content);
    layout->addWidget(retry);
    HostWindow window(QStringLiteral("Plumetta"), content, QSize(300, 200));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    retry->setFocus(Qt::ActiveWindowFocusReason);
    QList<Qt::FocusReason> reasons;
    FocusReasons recorder(&reasons);
    retry->installEventFilter(&recorder);
    QTest::keyClick(retry, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), retry);
    QCOMPARE(reasons, QList<Qt::FocusReason>{Qt::TabFocusReason});
    QTest::keyClick(retry, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), retry);
    QCOMPARE(reasons, (QList<Qt::FocusReason>{Qt::TabFocusReason, Qt::BacktabFocusReason}));
}

void TestSharedWidgets::hostWindowMenuBarByF10_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("from a control reached with Tab") << QStringLiteral("tab");
    QTest::newRow("from a clicked control") << QStringLiteral("click");
    QTest::newRow("from no control") << QString();
}

// From the keyboard alone: F10 opens the menu bar's first menu, and Escape closes it and gives
// the keyboard back to where it was (not to the bare menu bar, where the style marks nothing once
// the menu is closed), to a control that shows its focus mark, also one that had been clicked;
// the next Escape closes the window, as Escape does there.
void TestSharedWidgets::hostWindowMenuBarByF10()
{
    QFETCH(QString, from);
    // The program's look: a marked control stands out.
    const QString platformStyle = QApplication::style()->name();
    ApplicationStyle::install();
    const auto restoreStyle = qScopeGuard([&] { QApplication::setStyle(QStyleFactory::create(platformStyle)); });
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *button = new QPushButton(QStringLiteral("Sign out"), content);
    layout->addWidget(button);
    HostWindow window(QStringLiteral("Settings"), content, QSize(300, 200));
    auto *bar = new QMenuBar;
    bar->addMenu(QStringLiteral("Plumetta"))->addAction(QStringLiteral("About Plumetta"));
    window.setMenuBar(bar);
    window.setClosesOnEscape(true);
    window.setPalette(FixedPalette::light(QColor(0xef, 0xef, 0xef)));
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (QApplication::focusWidget())
        QApplication::focusWidget()->clearFocus();
    if (from == u"tab") {
        QTest::keyClick(&window, Qt::Key_Tab);
    } else if (from == u"click") {
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus(Qt::MouseFocusReason);
        window.setAttribute(Qt::WA_KeyboardFocusChange, false);
    }
    QWidget *const before = QApplication::focusWidget();
    QCOMPARE(before, from.isEmpty() ? nullptr : button);
    const auto keyTarget = [&window] { return QApplication::focusWidget() ? QApplication::focusWidget() : &window; };
    const QRect place = QRect(button->mapTo(&window, QPoint(0, 0)), button->size()).adjusted(-3, -3, 3, 3);
    button->clearFocus();
    const QImage unmarked = window.grab(place).toImage().convertToFormat(QImage::Format_RGB32);
    if (before)
        before->setFocus(Qt::OtherFocusReason);

    QTest::keyClick(keyTarget(), Qt::Key_F10);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    // The menu's window has taken the keyboard, as on screen, before Escape.
    QTRY_COMPARE(QGuiApplication::focusWindow(), QApplication::activePopupWidget()->windowHandle());
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QTRY_COMPARE(QApplication::focusWidget(), before);
    QVERIFY(!bar->hasFocus());
    if (before) {
        const QImage shown = window.grab(place).toImage().convertToFormat(QImage::Format_RGB32);
        const WidgetChecks::FocusMarkPixels mark = WidgetChecks::focusMarkPixels(shown, unmarked);
        QVERIFY2(mark.ring, qPrintable(QStringLiteral("strongest %1:1").arg(mark.best, 0, 'f', 2)));
    }
    QVERIFY(window.isVisible());
    QTest::keyClick(keyTarget(), Qt::Key_Escape);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestSharedWidgets)
#include "tst_sharedwidgets.moc"
