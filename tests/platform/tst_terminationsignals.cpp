// SIGTERM, SIGHUP and SIGINT reach the event loop as received() instead of ending the process;
// while it ends, only a SIGINT after an earlier SIGINT ends it at once.

#include "platform/linux/TerminationSignals.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TestTerminationSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalComesThroughTheEventLoop_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM (logout, systemd, kill)") << int(SIGTERM);
        QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
        QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT);
    }

    void signalComesThroughTheEventLoop()
    {
        QFETCH(int, signalNumber);
        TerminationSignals termination;
        QVERIFY(termination.isInstalled());
        QSignalSpy received(&termination, &TerminationSignals::received);
        QCOMPARE(::raise(signalNumber), 0);
        // Nothing happens inside the handler: the report waits for the event loop.
        QCOMPARE(received.size(), 0);
        QVERIFY(received.wait());
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), signalNumber);
    }

    void handlersGoWithTheObject()
    {
        struct sigaction before
        {};
        ::sigaction(SIGTERM, nullptr, &before);
        {
            TerminationSignals termination;
            // One per process: a second object installs nothing.
            TerminationSignals second;
            QVERIFY(!second.isInstalled());
        }
        struct sigaction after
        {};
        ::sigaction(SIGTERM, nullptr, &after);
        QCOMPARE(reinterpret_cast<void *>(after.sa_handler), reinterpret_cast<void *>(before.sa_handler));
    }

    // A logout sends SIGTERM and SIGHUP one right after the other, and some supervisors SIGINT as
    // well, all within a millisecond: once the program is ending, a further signal changes nothing,
    // and only Ctrl+C pressed again (a SIGINT after a SIGINT) ends it at once.
    void furtherSignalWhileEnding_data()
    {
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<bool>("endsAtOnce");
        QTest::newRow("SIGTERM then SIGHUP (logout)") << QList<int>{SIGTERM, SIGHUP} << false;
        QTest::newRow("SIGHUP then SIGTERM") << QList<int>{SIGHUP, SIGTERM} << false;
        QTest::newRow("SIGTERM twice") << QList<int>{SIGTERM, SIGTERM} << false;
        QTest::newRow("SIGINT then SIGHUP") << QList<int>{SIGINT, SIGHUP} << false;
        QTest::newRow("SIGTERM then SIGINT") << QList<int>{SIGTERM, SIGINT} << false;
        QTest::newRow("SIGHUP then SIGINT") << QList<int>{SIGHUP, SIGINT} << false;
        QTest::newRow("SIGTERM, SIGHUP and SIGINT (a supervisor)") << QList<int>{SIGTERM, SIGHUP, SIGINT} << false;
        QTest::newRow("SIGINT twice (Ctrl+C twice)") << QList<int>{SIGINT, SIGINT} << true;
        QTest::newRow("SIGINT, SIGTERM, SIGINT") << QList<int>{SIGINT, SIGTERM, SIGINT} << true;
        QTest::newRow("SIGTERM, SIGINT, SIGINT") << QList<int>{SIGTERM, SIGINT, SIGINT} << true;
    }

    void furtherSignalWhileEnding()
    {
        QFETCH(QList<int>, sent);
        QFETCH(bool, endsAtOnce);
        TerminationSignals termination;
        QSignalSpy received(&termination, &TerminationSignals::received);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // The child writes into the same socket pair: its reports reach this process.
            for (const int signalNumber : std::as_const(sent))
                ::raise(signalNumber);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        if (endsAtOnce) {
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), SIGINT);
        } else {
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a further signal ended the process");
        }
        // The first one was reported, and only the first.
        QVERIFY(received.wait());
        QTest::qWait(50);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), sent.first());
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
