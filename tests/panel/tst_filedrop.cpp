/*
 * Tests for FileDropReceiver, a widget that accepts drags carrying a local file, reports hover
 * changes and the dropped file through signals, and emits clicked for a left-button press and
 * release inside it. The helpers build QMimeData and send drag enter, move, leave and drop events
 * straight to the widget, each returning whether the widget accepted the event. The tests check
 * that the right drags are accepted, that hover is reported once per change, and that click
 * handling works.
 */
#include "panel/editor/FileDropReceiver.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

std::unique_ptr<QMimeData> mimeWith(const QList<QUrl> &urls, const QString &text = {})
{
    auto mime = std::make_unique<QMimeData>();
    // Formats are set only when non-empty, so the "plain text" row carries no URL list at all.
    if (!urls.isEmpty())
        mime->setUrls(urls);
    if (!text.isEmpty())
        mime->setText(text);
    return mime;
}

// Sends a drag event the way the window system would and reports whether the widget took it.
bool enter(QWidget *w, const QMimeData *mime)
{
    // Copy, move and link are all offered, but enter() counts as accepted only if the widget picks
    // copy.
    QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, mime, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    return e.isAccepted() && e.dropAction() == Qt::CopyAction;
}

bool move(QWidget *w, const QMimeData *mime)
{
    QDragMoveEvent e(QPoint(6, 6), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

void leave(QWidget *w)
{
    QDragLeaveEvent e;
    QApplication::sendEvent(w, &e);
}

bool drop(QWidget *w, const QMimeData *mime)
{
    QDropEvent e(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

} // namespace

class TestFileDrop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty expected URL means the drag must be refused. Otherwise it is the URL that
    // fileDropped should carry: the first local file, skipping web links, as in "link before
    // file", which yields b.
    void dragsAreSortedByWhatTheyCarry_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QUrl>("expected");
        const QUrl a = QUrl::fromLocalFile(QStringLiteral("/home/u/a.pdf"));
        const QUrl b = QUrl::fromLocalFile(QStringLiteral("/home/u/b.png"));
        const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/u/Documents/"));
        const QUrl web(QStringLiteral("https://example.test/page"));
        QTest::newRow("plain text") << QList<QUrl>{} << QStringLiteral("hello") << QUrl();
        QTest::newRow("web link") << QList<QUrl>{web} << QString() << QUrl();
        QTest::newRow("three files, first wins")
            << QList<QUrl>{a, b, QUrl::fromLocalFile(QStringLiteral("/c"))} << QString() << a;
        QTest::newRow("link before file") << QList<QUrl>{web, b} << QString() << b;
        QTest::newRow("a folder counts") << QList<QUrl>{folder} << QString() << folder;
        QTest::newRow("file with text alongside") << QList<QUrl>{a} << QStringLiteral("/home/u/a.pdf") << a;
    }

    void dragsAreSortedByWhatTheyCarry()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(QUrl, expected);
        // Derived from the row: any non-empty expected URL means the drag should be accepted.
        const bool carriesFile = !expected.isEmpty();

        FileDropReceiver w;
        w.resize(100, 30);
        QSignalSpy hover(&w, &FileDropReceiver::hoverChanged);
        QSignalSpy dropped(&w, &FileDropReceiver::fileDropped);
        const auto mime = mimeWith(urls, text);

        QCOMPARE(enter(&w, mime.get()), carriesFile);
        QCOMPARE(move(&w, mime.get()), carriesFile);
        // Enter and move together give a single hover report.
        QCOMPARE(hover.size(), carriesFile ? 1 : 0);
        QCOMPARE(drop(&w, mime.get()), carriesFile);
        // A drop ends the hover; the end of the drag that follows reports nothing more.
        leave(&w);

        if (carriesFile) {
            QCOMPARE(dropped.size(), 1);
            QCOMPARE(dropped.at(0).at(0).toUrl(), expected);
            // Two hover reports: true on enter, then false when the drop ends the hover.
            QCOMPARE(hover.size(), 2);
            QCOMPARE(hover.at(0).at(0).toBool(), true);
            QCOMPARE(hover.at(1).at(0).toBool(), false);
        } else {
            QCOMPARE(dropped.size(), 0);
            QCOMPARE(hover.size(), 0);
        }
        QVERIFY(!w.isHovering());
    }

    void hoverIsReportedOncePerChange()
    {
        FileDropReceiver w;
        w.resize(100, 30);
        QSignalSpy hover(&w, &FileDropReceiver::hoverChanged);
        const auto mime = mimeWith({QUrl::fromLocalFile(QStringLiteral("/tmp/x.txt"))});

        enter(&w, mime.get());
        // Two enters then two leaves must still give only one true and one false, followed by true
        // on the fresh enter.
        enter(&w, mime.get()); // re-entry from a child region must not repeat the report
        move(&w, mime.get());
        leave(&w);
        leave(&w);
        enter(&w, mime.get());
        QList<bool> seen;
        for (const auto &args : hover)
            seen.append(args.at(0).toBool());
        QCOMPARE(seen, (QList<bool>{true, false, true}));

        // Vanishing mid-drag (the zone gives way to the attachment row) ends the hover too.
        w.show();
        w.hide();
        QCOMPARE(hover.size(), 4);
        QCOMPARE(hover.last().at(0).toBool(), false);
    }

    void clickNeedsPressAndReleaseInside_data()
    {
        QTest::addColumn<QPoint>("pressAt");
        QTest::addColumn<QPoint>("releaseAt");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("clicks");
        // The widget is 100 by 30, so (50, 20) lies inside and (150, 10) lies outside.
        QTest::newRow("inside") << QPoint(10, 10) << QPoint(50, 20) << Qt::LeftButton << 1;
        QTest::newRow("released outside") << QPoint(10, 10) << QPoint(150, 10) << Qt::LeftButton << 0;
        QTest::newRow("right button") << QPoint(10, 10) << QPoint(10, 10) << Qt::RightButton << 0;
    }

    void clickNeedsPressAndReleaseInside()
    {
        QFETCH(QPoint, pressAt);
        QFETCH(QPoint, releaseAt);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, clicks);

        FileDropReceiver w;
        w.resize(100, 30);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy clicked(&w, &FileDropReceiver::clicked);
        QTest::mousePress(&w, button, {}, pressAt);
        QTest::mouseRelease(&w, button, {}, releaseAt);
        QCOMPARE(clicked.size(), clicks);

        // A release that follows no press of ours is never a click.
        QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(clicked.size(), clicks);
    }
};

QTEST_MAIN(TestFileDrop)
#include "tst_filedrop.moc"
