#include "support/WidgetChecks.h"
#include "ui/ApplicationStyle.h"
#include "ui/FixedPalette.h"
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

    // A check box or radio button reached with Tab is marked plainly on the light windows: the
    // pixels the mark changes stand out from the window by 3:1 or more, round the whole text.
    void checkableFocusMarkStandsOut_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("check box") << "check box";
        QTest::newRow("wrapping check box") << "wrapping check box";
        QTest::newRow("radio button") << "radio button";
    }

    void checkableFocusMarkStandsOut()
    {
        QFETCH(QString, kind);
        const QColor page(0xef, 0xef, 0xef);
        QWidget window;
        window.setPalette(FixedPalette::light(page));
        auto *layout = new QVBoxLayout(&window);
        const QString text = QStringLiteral("Launch Plumetta at login");
        QAbstractButton *box = kind == u"radio button" ? static_cast<QAbstractButton *>(new QRadioButton(text))
            : kind == u"check box"                     ? static_cast<QAbstractButton *>(new QCheckBox(text))
                                                       : new WrappingCheckBox(text);
        auto *other = new QPushButton(QStringLiteral("Other"));
        layout->addWidget(box);
        layout->addWidget(other);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(other, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), box);
        const QImage focused = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QTest::keyClick(box, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), other);
        const QImage plain = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(focused.size(), plain.size());

        QRect strong;
        double best = 1.0;
        for (int y = 0; y < focused.height(); ++y) {
            for (int x = 0; x < focused.width(); ++x) {
                // The mark round the text, on the window's own colour: not the text or the box
                // under a tint.
                if (focused.pixel(x, y) == plain.pixel(x, y) || plain.pixelColor(x, y) != page)
                    continue;
                const double ratio = WidgetChecks::contrastRatio(focused.pixelColor(x, y), page);
                best = std::max(best, ratio);
                if (ratio >= 3.0)
                    strong |= QRect(x, y, 1, 1);
            }
        }
        const int textWidth = box->fontMetrics().horizontalAdvance(text) * focused.devicePixelRatio();
        QVERIFY2(strong.width() >= textWidth
                     && strong.height() >= (box->fontMetrics().height() - 2) * focused.devicePixelRatio(),
                 qPrintable(QStringLiteral("strongest mark %1:1, %2x%3 of it at 3:1 round a text %4 wide")
                                .arg(best, 0, 'f', 2)
                                .arg(strong.width())
                                .arg(strong.height())
                                .arg(textWidth)));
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
