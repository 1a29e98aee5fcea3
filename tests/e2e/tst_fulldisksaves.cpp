#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "support/SmallDisk.h"
#include "support/StandInNotesService.h"
#include "support/X11Input.h"

#include <QCoreApplication>
#include <QtTest>

// The real program, signed in, with its data folder on a small file system that the test fills: a
// title typed while the disk is full, with the notes service unreachable, cannot be saved; once
// there is room again it reaches the notes file by itself within seconds (a SIGKILL then loses
// nothing), and a SIGTERM sent the moment there is room keeps it too. The file system is a tmpfs
// in a mount namespace of the test's own (entered before any thread starts), which the program's
// copy shares and nothing else sees.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a7d");

// The copy's data folder, where the test mounts its small file system.
QString dataFolder(const ProgramCopy &copy)
{
    return copy.session.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Plumetta");
}

// A copy of the account whose data folder is a small file system of `size`, mounted before the
// copy's first start so that all its files are on it. Going, it clears the notes service's faults
// and ends the copy before the file system goes.
struct CopyOnASmallDisk
{
    CopyOnASmallDisk(StandInNotesService &notesService, const QByteArray &size)
        : notes(notesService)
        , disk(dataFolder(copy), size)
    {
        copy.ownAccount = kAccount;
    }
    ~CopyOnASmallDisk()
    {
        notes.clearFaults();
        copy.stop();
    }
    CopyOnASmallDisk(const CopyOnASmallDisk &) = delete;
    CopyOnASmallDisk &operator=(const CopyOnASmallDisk &) = delete;

    StandInNotesService &notes;
    ProgramCopy copy;
    SmallDisk disk;
};

} // namespace

class TestFullDiskSaves : public SignInStandIns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        REQUIRE_PRIVATE_MOUNT_NAMESPACE();
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        offerAccountWithANote(kAccount);
    }

    void titleTypedOnAFullDiskIsSavedOnceThereIsRoom_data()
    {
        QTest::addColumn<bool>("endAtOnce");
        QTest::newRow("saved by itself, then killed") << false;
        QTest::newRow("SIGTERM the moment there is room") << true;
    }

    void titleTypedOnAFullDiskIsSavedOnceThereIsRoom()
    {
        QFETCH(bool, endAtOnce);
        CopyOnASmallDisk onDisk(m_notes, "2m");
        ProgramCopy &copy = onDisk.copy;
        const QString title = endAtOnce ? QStringLiteral("typed on a full disk then sigterm")
                                        : QStringLiteral("typed on a full disk saved by itself");
        typeOnAFullDisk(onDisk, title);
        if (QTest::currentTestFailed())
            return;

        onDisk.disk.makeRoom();
        if (endAtOnce) {
            copy.process.terminate();
            QVERIFY(copy.process.waitForFinished(30000));
            QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(copy.notesFileHolds(title.toUtf8()), 10000);
            copy.process.kill();
            QVERIFY(copy.process.waitForFinished(30000));
        }
        QVERIFY2(copy.notesFileHolds(title.toUtf8()), "the title typed on the full disk is not in the notes file");
    }

    // "…" → Quit Plumetta with a title typed on the full disk: the program asks first, in a window
    // of its own; Escape keeps it open, and once there is room the title is saved by itself.
    void quitOnAFullDiskAsksFirst()
    {
        CopyOnASmallDisk onDisk(m_notes, "1m");
        ProgramCopy &copy = onDisk.copy;
        const QString title = QStringLiteral("typed on a full disk then quit");
        typeOnAFullDisk(onDisk, title);
        if (QTest::currentTestFailed())
            return;

        const qint64 pid = copy.process.processId();
        const quint64 panel = panelOf(copy);
        QVERIFY(panel != 0);
        const QList<quint64> before = X11Input::windows(pid);
        QVERIFY(chooseQuitInTheMenu(panel));
        quint64 question = 0;
        QTRY_VERIFY_WITH_TIMEOUT((question = askingWindow(pid, before)) != 0, 10000);
        QTest::qWait(3000);
        QCOMPARE(copy.process.state(), QProcess::Running);
        QVERIFY(askingWindow(pid, before) == question);

        QVERIFY(X11Input::focus(question));
        QVERIFY(X11Input::pressKey("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!X11Input::windows(pid).contains(question), 10000);
        QTest::qWait(1000);
        QCOMPARE(copy.process.state(), QProcess::Running);

        onDisk.disk.makeRoom();
        QTRY_VERIFY_WITH_TIMEOUT(copy.notesFileHolds(title.toUtf8()), 15000);
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

private:
    // Starts the copy on its small disk and signs it in; then, with the notes service no longer
    // answering and the disk full, types `title` into a new note: long enough for the editor's
    // save and a few of the store's retries, the title is not in the notes file.
    void typeOnAFullDisk(CopyOnASmallDisk &onDisk, const QString &title)
    {
        ProgramCopy &copy = onDisk.copy;
        QVERIFY2(onDisk.disk.mounted(), qPrintable(onDisk.disk.error()));
        QVERIFY2(copy.start(services()), qPrintable(copy.session.error()));
        signInAtTheGate(copy);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(newNoteHasTheKeyboard(copy), "no new note took the keyboard");

        StandInNotesService::Fault dropped;
        dropped.drop = true;
        m_notes.injectFault(StandInNotesService::Endpoint::Upsert, dropped, 1000);
        QVERIFY(onDisk.disk.fill());
        QVERIFY(X11Input::typeText(title));
        QTest::qWait(3000);
        QVERIFY(!copy.notesFileHolds(title.toUtf8()));
    }

    // Opens the panel footer's "…" menu and chooses its last item, "Quit Plumetta".
    static bool chooseQuitInTheMenu(quint64 panel)
    {
        const QRect frame = X11Input::windowGeometry(panel);
        if (frame.isEmpty())
            return false;
        // The 28-point button at the footer's leading edge, above its bottom margin.
        if (!X11Input::click(frame.bottomLeft() + QPoint(16 + 14, -12 - 14)))
            return false;
        QTest::qWait(500);
        return X11Input::pressKey("Up") && X11Input::pressKey("Return");
    }

    // A window of the program titled as the program that was not there before: the question.
    static quint64 askingWindow(qint64 pid, const QList<quint64> &before)
    {
        for (const quint64 window : X11Input::windows(pid)) {
            if (!before.contains(window) && X11Input::windowTitle(window) == u"Plumetta")
                return window;
        }
        return 0;
    }
};

SMALL_DISK_TEST_MAIN(TestFullDiskSaves, QCoreApplication)

#include "tst_fulldisksaves.moc"
