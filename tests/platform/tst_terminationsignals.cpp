// SIGTERM, SIGHUP and SIGINT reach the event loop as received() instead of ending the process,
// and a second one while the first is being handled ends it at once.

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

    void secondSignalEndsAtOnce()
    {
        TerminationSignals termination;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::raise(SIGTERM); // handled: written to the pair, nothing else
            ::raise(SIGTERM); // asked again: the default action
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGTERM);
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
