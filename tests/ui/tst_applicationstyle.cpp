#include "ui/ApplicationStyle.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QTest>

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
