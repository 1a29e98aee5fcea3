#include "foundation/DiagnosticLogger.h"
#include "foundation/Tasks.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

namespace {

// `thrown`, when given, counts the throws, so a test can wait for the task's end.
QCoro::Task<int> failLater(int ms, int *thrown = nullptr)
{
    QTimer timer;
    timer.start(ms);
    co_await timer;
    if (thrown)
        ++*thrown;
    throw std::runtime_error("boom");
}

int countLines(const QString &needle)
{
    int n = 0;
    const auto buffer = DiagnosticLogger::shared().buffer();
    for (const LogEntry &e : buffer)
        n += e.msg.contains(needle) ? 1 : 0;
    return n;
}

} // namespace

class TestTasks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { DiagnosticLogger::shared().resetForTesting(); }

    void escapingExceptionIsLogged()
    {
        TestEnvironment env;
        QObject owner;
        Tasks::start(&owner, failLater(10), QStringLiteral("Loading the list"));
        QTRY_COMPARE(countLines(QStringLiteral("Loading the list failed: boom")), 1);
    }

    // Telemetry's own tasks: a failure must not come back to it through the log.
    void quietTaskLogsNothingWhileItsOwnerLives()
    {
        TestEnvironment env;
        QObject owner;
        int thrown = 0;
        Tasks::start(&owner, failLater(10, &thrown), QStringLiteral("Sending reports"), Tasks::Failure::quiet);
        QTRY_COMPARE(thrown, 1);
        QCOMPARE(countLines(QStringLiteral("Sending reports")), 0);
    }

    // A task whose owner is gone ends quietly: its failure is part of the teardown.
    void ownerGoneStaysQuiet()
    {
        TestEnvironment env;
        auto owner = std::make_unique<QObject>();
        int thrown = 0;
        Tasks::start(owner.get(), failLater(10, &thrown), QStringLiteral("Quiet task"));
        owner.reset();
        // Waits for the end rather than a fixed time: a task still running at exit is a leak.
        QTRY_COMPARE(thrown, 1);
        QCOMPARE(countLines(QStringLiteral("Quiet task")), 0);
    }
};

QTEST_GUILESS_MAIN(TestTasks)
#include "tst_tasks.moc"
