#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "notes/NotesServiceWire.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/TrayIconProbe.h"
#include "support/X11Input.h"

#include <QtTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>

// The real program, signed in, keeps the title typed just before it ends, while the editor's save
// delay and the notes-file writer still hold it: ended by SIGTERM (a logout, systemd, kill) 100 ms
// after the last key, and by its X server going away, also while a clipboard read waits on another
// program that never hands its clipboard over. The notes file, which the next launch reads, has the
// title. The copy whose X server is ended runs on a display of its own.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a6c");

struct Copy : ProgramCopy
{
    Copy() { ownAccount = kAccount; }
};

// An X server with a tray of its own, which the test may end.
struct PrivateDisplay
{
    QProcess server;
    QProcess tray;
    QString name;

    bool start()
    {
        server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000))
            return false;
        name = u':' + QString::fromLatin1(server.readLine().trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        tray.setProcessEnvironment(env);
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("request")});
        if (!tray.waitForStarted(10000))
            return false;
        // The tray takes its place before the program looks for one.
        QTest::qWait(1000);
        return true;
    }
    void end()
    {
        for (QProcess *p : {&tray, &server}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(10000))
                p->kill();
            p->waitForFinished(5000);
        }
    }
    ~PrivateDisplay() { end(); }
};

// Shift+Super+C, the capture chord, on the display of DISPLAY.
bool pressCaptureChord()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode keys[] = {XKeysymToKeycode(display, XK_Shift_L), XKeysymToKeycode(display, XK_Super_L),
                            XKeysymToKeycode(display, XK_c)};
    for (const KeyCode key : keys)
        XTestFakeKeyEvent(display, key, True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

} // namespace

class TestEndKeepsEdits : public SignInStandIns
{
    Q_OBJECT

    int m_signIns = 0;

    QProcessEnvironment services(const QString &display) const
    {
        QProcessEnvironment env = SignInStandIns::services();
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }

    // Signs the copy in from its gate (a key press on "Continue with email") and waits until the
    // gate has closed on a synced account.
    void signIn(Copy &copy, int signInNumber)
    {
        signInAtTheGate(copy);
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Exchange).size(), signInNumber,
                                  30000);
    }

    // A new note from the panel's "+" button, its title typed; true once the keys are sent.
    bool typeTitleOfNewNote(Copy &copy, const QString &title)
    {
        return newNoteHasTheKeyboard(copy) && X11Input::typeText(title);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        offerAccountWithANote(kAccount);
    }

    void lastTitleKeptWhenTheProgramEnds_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("SIGTERM 100 ms after the last key") << "sigterm";
        QTest::newRow("the X server ended 100 ms after the last key") << "x server";
        QTest::newRow("the X server ended while a clipboard read waits") << "x server during a read";
    }

    void lastTitleKeptWhenTheProgramEnds()
    {
        QFETCH(QString, end);
        PrivateDisplay privateDisplay;
        const QByteArray sharedDisplay = qgetenv("DISPLAY");
        const bool duringRead = end == u"x server during a read";
        if (end != u"sigterm") {
            QVERIFY(privateDisplay.start());
            // The input and the tray probe go to the copy's display.
            qputenv("DISPLAY", privateDisplay.name.toUtf8());
        }
        const auto restoreDisplay = qScopeGuard([&] { qputenv("DISPLAY", sharedDisplay); });

        Copy copy;
        QVERIFY2(copy.start(services(QString::fromUtf8(qgetenv("DISPLAY"))),
                            duringRead ? "plumetta.autoPlumet.enabled=true\n" : QByteArray()),
                 qPrintable(copy.session.error()));
        signIn(copy, ++m_signIns);
        if (QTest::currentTestFailed())
            return;
        const QString title = end == u"sigterm" ? QStringLiteral("typed before a logout")
                                                : QStringLiteral("typed before the display went");
        QVERIFY2(typeTitleOfNewNote(copy, title), "no new note took the keyboard");
        // A program that takes the clipboard at the chord's Ctrl+C and never hands it over: the
        // program's read of it waits on its thread until the display goes.
        QProcess owner;
        QStringList said;
        if (duringRead) {
            connect(&owner, &QProcess::readyReadStandardOutput, this, [&] {
                while (owner.canReadLine())
                    said.append(QString::fromUtf8(owner.readLine()).trimmed());
            });
            owner.start(QStringLiteral(PLUMETTA_CLIPBOARD_OWNER),
                        {QStringLiteral("--answer-after"), QStringLiteral("-1"), QStringLiteral("0"),
                         QStringLiteral("never handed over")});
            QVERIFY(QTest::qWaitFor([&] { return said.contains(QStringLiteral("focused")); }, 10000));
            QVERIFY(pressCaptureChord());
            QVERIFY2(QTest::qWaitFor([&] { return said.contains(QStringLiteral("copied never handed over")); }, 10000),
                     qPrintable(said.join(u'|')));
            QTest::qWait(300);
        } else {
            QTest::qWait(100);
        }
        if (end == u"sigterm")
            copy.process.terminate();
        else
            privateDisplay.end();
        QVERIFY(copy.process.waitForFinished(30000));
        QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(copy.notesFileHolds(title.toUtf8()), "the title typed last is not in the notes file");
    }

    // A logout can come while the program is still starting, before its event loop runs: from its
    // first moments to its first-run window, a SIGTERM ends it.
    void endsOnASignalWhileStarting()
    {
        Copy copy;
        QVERIFY2(copy.startSession(), qPrintable(copy.session.error()));
        const QProcessEnvironment env = services(QString::fromUtf8(qgetenv("DISPLAY")));
        QStringList stillRunning;
        for (int delayMs = 0; delayMs <= 150; delayMs += 5) {
            QVERIFY(copy.launch(env));
            QThread::msleep(delayMs);
            ::kill(pid_t(copy.process.processId()), SIGTERM);
            if (!copy.process.waitForFinished(10000)) {
                stillRunning << QString::number(delayMs);
                copy.process.kill();
                copy.process.waitForFinished(5000);
            }
        }
        QVERIFY2(stillRunning.isEmpty(),
                 qPrintable(QStringLiteral("still running 10 s after a SIGTERM sent this many ms after the start: ")
                            + stillRunning.join(QStringLiteral(", "))));
    }

    // A logout: systemd sends SIGTERM and SIGHUP one right after the other; some session managers
    // and supervisors send SIGINT as well, all three within a millisecond. With a long list Quit's
    // save is still being written when the later signals come, and they must not cut it short. The
    // title is there after a relaunch.
    void lastTitleKeptAtLogout_data()
    {
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<int>("apartMs");
        QTest::newRow("SIGTERM, then SIGHUP 100 ms later") << QList<int>{SIGTERM, SIGHUP} << 100;
        QTest::newRow("SIGHUP, then SIGTERM 100 ms later") << QList<int>{SIGHUP, SIGTERM} << 100;
        QTest::newRow("SIGTERM, SIGHUP and SIGINT at once") << QList<int>{SIGTERM, SIGHUP, SIGINT} << 0;
    }

    void lastTitleKeptAtLogout()
    {
        QFETCH(QList<int>, sent);
        QFETCH(int, apartMs);
        // 9,990 notes with the one typed below.
        constexpr int kNotes = 9990;
        const QDateTime at = QDateTime::currentDateTimeUtc().addDays(-1);
        // Notes of a few lines each, as a list that long holds: the notes file is some 10 MB.
        const QString kText
            = QStringLiteral("A line of a note kept for a while, with a little more to it. ").repeated(16);
        for (qsizetype n = m_notes.liveNotes(kAccount).size(); n < kNotes - 1; ++n) {
            m_notes.putNote(kAccount,
                            QJsonObject{{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                                        {QStringLiteral("title"), QStringLiteral("listed %1").arg(n)},
                                        {QStringLiteral("text"), kText},
                                        {QStringLiteral("updatedAt"), at.toMSecsSinceEpoch() - n}});
        }

        Copy copy;
        QVERIFY2(copy.start(services(QString::fromUtf8(qgetenv("DISPLAY")))), qPrintable(copy.session.error()));
        signIn(copy, ++m_signIns);
        if (QTest::currentTestFailed())
            return;
        QStringList numbers;
        for (const int signalNumber : std::as_const(sent))
            numbers << QString::number(signalNumber);
        const QString title = QStringLiteral("typed before signals ") + numbers.join(QStringLiteral(" and "));
        QVERIFY2(typeTitleOfNewNote(copy, title), "no new note took the keyboard");
        QTest::qWait(100);
        const auto pid = pid_t(copy.process.processId());
        QCOMPARE(::kill(pid, sent.first()), 0);
        for (const int signalNumber : sent.mid(1)) {
            if (apartMs > 0)
                QTest::qWait(apartMs);
            ::kill(pid, signalNumber);
        }
        QVERIFY(copy.process.waitForFinished(30000));
        QVERIFY2(copy.notesFileHolds(title.toUtf8()), "the title typed last is not in the notes file");
        // Ended by its own return, not by a later signal (the code is the leak checker's).
        QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);

        // Relaunched, the program reads the title back from the notes file.
        QVERIFY2(copy.launch(services(QString::fromUtf8(qgetenv("DISPLAY")))), "the relaunch did not start");
        QVERIFY2(copy.notesFileHolds(title.toUtf8()), "the title typed last is not in the notes file");
        QTRY_VERIFY_WITH_TIMEOUT(!TrayIconProbe::iconGeometry(copy.process.processId()).isEmpty(), 60000);
        QVERIFY(copy.notesFileHolds(title.toUtf8()));
        copy.stop();
        QVERIFY(copy.notesFileHolds(title.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestEndKeepsEdits)
#include "tst_endkeepsedits.moc"
