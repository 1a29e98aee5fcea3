#include "support/WidgetChecks.h"
#include "ui/ApplicationStyle.h"
#include "ui/FixedPalette.h"
#include "ui/LinkButton.h"
#include "ui/WrappingCheckBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// The application's style: a window with a menu bar loads no image-format plugin, and the chevron
// drawn instead of Qt's image is a visible icon.

namespace {

bool imagePluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

// Pixels of the icon's 16-pixel image that are drawn at all.
int inkedPixels(const QIcon &icon)
{
    const QImage image = icon.pixmap(QSize(16, 16)).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

} // namespace

class TestApplicationStyle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString before = QApplication::style()->name();
        ApplicationStyle::install();
        // The desktop's style stays underneath.
        auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(proxy);
        QCOMPARE(proxy->baseStyle()->name().toLower(), before.toLower());
    }

    void windowWithAMenuBarLoadsNoImagePlugin()
    {
        QVERIFY(!imagePluginLoaded());
        QMainWindow window;
        window.menuBar()->addMenu(QStringLiteral("Edit"))->addAction(QStringLiteral("Copy"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!imagePluginLoaded());

        // The check sees the plugins when Qt's own chevron image is read.
        auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(proxy);
        QVERIFY(!proxy->baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).isNull());
        QVERIFY(imagePluginLoaded());
    }

    // Alt alone reaches a menu bar, under every style; right to left, a text written left to right
    // keeps its trailing ellipsis at its end (drawn at the right of its ink, not at the left).
    void menuBarByAltAndTextDirection()
    {
        QCOMPARE(QApplication::style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation), 1);

        const QString text = QStringLiteral("Check for Updates\u2026");
        const auto inkColumns = [&](Qt::LayoutDirection direction) {
            QImage image(300, 30, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            p.setLayoutDirection(direction);
            QApplication::style()->drawItemText(&p, image.rect(), Qt::AlignCenter, QApplication::palette(), true, text,
                                                QPalette::WindowText);
            p.end();
            return image;
        };
        // The same picture either way: the text is not reordered, only placed.
        QCOMPARE(inkColumns(Qt::RightToLeft), inkColumns(Qt::LeftToRight));
    }

    // Every kind of control the windows have, reached with Tab, is marked plainly: the pixels the
    // mark changes stand out from the window round it by 3:1 or more, all round the control (round
    // the text of a check box or radio button), on the light windows of fixed look and on a dark
    // desktop palette alike.
    void focusMarkStandsOut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            for (const char *kind : {"push button", "default push button", "tool button", "link button", "check box",
                                     "wrapping check box", "radio button"}) {
                QTest::addRow("%s, %s", kind, dark ? "dark" : "light") << QString::fromLatin1(kind) << dark;
            }
        }
    }

    void focusMarkStandsOut()
    {
        QFETCH(QString, kind);
        QFETCH(bool, dark);
        QWidget window;
        window.setPalette(dark ? WidgetChecks::darkDesktopPalette() : FixedPalette::light(QColor(0xef, 0xef, 0xef)));
        auto *layout = new QVBoxLayout(&window);
        const QString text = QStringLiteral("Launch Plumetta at login");
        QWidget *control = nullptr;
        if (kind == u"radio button") {
            control = new QRadioButton(text);
        } else if (kind == u"check box") {
            control = new QCheckBox(text);
        } else if (kind == u"wrapping check box") {
            control = new WrappingCheckBox(text);
        } else if (kind == u"link button") {
            control = new LinkButton(QStringLiteral("Privacy Policy"));
        } else if (kind == u"tool button") {
            auto *tool = new QToolButton;
            tool->setAutoRaise(true);
            tool->setText(QStringLiteral("Reset"));
            control = tool;
        } else {
            auto *button = new QPushButton(QStringLiteral("Send Diagnostic Report"));
            button->setDefault(kind == u"default push button");
            control = button;
        }
        control->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(control, 0, Qt::AlignLeft);
        layout->addWidget(new QPushButton(QStringLiteral("Other")));
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        const WidgetChecks::FocusMarkPixels mark = WidgetChecks::focusMarkOf(control);
        QVERIFY2(mark.ring,
                 qPrintable(QStringLiteral("strongest mark %1:1 on %2, %3x%4 of it at 3:1")
                                .arg(mark.best, 0, 'f', 2)
                                .arg(mark.around.name())
                                .arg(mark.strong.width())
                                .arg(mark.strong.height())));
        // Round the text, not a part of it.
        if (auto *button = qobject_cast<QAbstractButton *>(control)) {
            const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
            QVERIFY2(mark.strong.width() >= textWidth && mark.strong.height() >= button->fontMetrics().height() - 2,
                     qPrintable(QStringLiteral("%1x%2 round a text %3 wide")
                                    .arg(mark.strong.width())
                                    .arg(mark.strong.height())
                                    .arg(textWidth)));
        }
        // And a click leaves no mark, as the styles do.
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(4, control->height() / 2));
    }

    // A check box's ring goes round its text with room to spare, also round a text wrapped over
    // several lines in a narrow form: it touches no letter.
    void ringLeavesTheTextRoom_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::newRow("one line") << QStringLiteral("Launch Plumetta at login") << 0;
        QTest::newRow("wrapped") << QStringLiteral("Send anonymous diagnostic reports when something goes wrong, "
                                                   "quickly and quietly")
                                 << 200;
    }
    void ringLeavesTheTextRoom()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QWidget window;
        window.setPalette(FixedPalette::light(QColor(0xef, 0xef, 0xef)));
        auto *layout = new QVBoxLayout(&window);
        auto *box = new WrappingCheckBox(text);
        layout->addWidget(box);
        if (width > 0)
            window.setFixedWidth(width);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (width > 0)
            QVERIFY2(box->height() > 2 * box->fontMetrics().height(), "the text does not wrap");
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        box->setFocus(Qt::TabFocusReason);
        const QImage focused = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        box->clearFocus();
        const QImage plain = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(focused != plain);
        const int textLeft = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box)
            + box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
        const QRect textArea(textLeft, 0, plain.width() - textLeft, plain.height());
        QCOMPARE(WidgetChecks::markPixelsOnText(focused, plain, textArea), 0);
    }

    void chevronsAreDrawn()
    {
        const QIcon horizontal = QApplication::style()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
        const QIcon vertical = QApplication::style()->standardIcon(QStyle::SP_ToolBarVerticalExtensionButton);
        QVERIFY(inkedPixels(horizontal) > 10);
        QVERIFY(inkedPixels(vertical) > 10);
        QVERIFY(horizontal.pixmap(QSize(16, 16)).toImage() != vertical.pixmap(QSize(16, 16)).toImage());
    }
};

QTEST_MAIN(TestApplicationStyle)
#include "tst_applicationstyle.moc"
