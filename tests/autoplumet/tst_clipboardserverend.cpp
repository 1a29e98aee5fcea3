#include "platform/Pasteboard.h"
#include "platform/x11/X11ClipboardReader.h"
#include "support/XvfbDisplay.h"

#include <QProcess>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

// The X server ends while a clipboard read waits on its thread for a slow owner: the read ends,
// failed, and the process lives on to do what it does at the end (the notes are saved then). The
// test runs an X server of its own, so that ending it touches no other test.
class TestClipboardServerEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readEndsWithTheServer()
    {
        std::optional<XvfbDisplay> server(std::in_place, QSize(320, 240));
        QVERIFY2(!server->name().isEmpty(), "Xvfb did not start");
        const QByteArray previousDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", server->name().toLocal8Bit());
        const auto restore = qScopeGuard([&] { qputenv("DISPLAY", previousDisplay); });

        // An owner that never hands its content over: the read waits for it.
        QProcess owner;
        owner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        owner.start(qEnvironmentVariable("PLUMETTA_TEST_BINARY_DIR") + u"/clipboard_owner"_s,
                    {u"--own-at-start"_s, u"--answer-after"_s, u"-1"_s, u"0"_s, u"held"_s});
        QVERIFY(owner.waitForStarted());
        const auto endOwner = qScopeGuard([&] {
            owner.kill();
            owner.waitForFinished();
        });
        QVERIFY(QTest::qWaitFor([&] { return owner.canReadLine() && owner.readLine().startsWith("copied held"); }));

        std::atomic<bool> cancelled{false};
        Pasteboard::ReadLimits limits;
        limits.perPiece = std::chrono::seconds(60);
        std::packaged_task<Pasteboard::Content()> task(
            [&] { return X11ClipboardReader::read(Pasteboard::Selection::clipboard, limits, cancelled); });
        std::future<Pasteboard::Content> answer = task.get_future();
        std::thread reader(std::move(task));
        const auto join = qScopeGuard([&] {
            cancelled = true;
            reader.join();
        });
        // The read has asked the owner and waits.
        QCOMPARE(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

        server.reset();
        QCOMPARE(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        QCOMPARE(answer.get().result, Pasteboard::Content::Result::failed);
    }
};

QTEST_GUILESS_MAIN(TestClipboardServerEnd)
#include "tst_clipboardserverend.moc"
