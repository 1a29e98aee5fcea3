#include "account/CorvaneError.h"
#include "account/internal/IdentityThrottle.h"
#include "support/TaskWait.h"

#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <qcoro/qcorotask.h>

// The identity throttle with a fake clock, sleep and jitter: budget, circuit breaker, retries and
// their delays, synthetic answers, cancellation.

namespace {

Network::Answer answer(int status, QList<QPair<QByteArray, QByteArray>> headers = {})
{
    Network::Answer a;
    a.kind = Network::Answer::Kind::http;
    a.status = status;
    a.headers = std::move(headers);
    a.body = "{\"status\":" + QByteArray::number(status) + '}';
    return a;
}

// Time that moves only when the throttle sleeps or the test says so.
struct FakeTime
{
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());
    QList<double> sleeps;

    QCoro::Task<void> sleep(double seconds, CancellationToken cancel)
    {
        cancel.throwIfCancelled();
        sleeps.append(seconds);
        if (seconds > 0)
            now = now.addMSecs(qint64(seconds * 1000));
        co_return;
    }
};

// The answers `send` gives, in order; an empty step throws a transfer error, a step with status -1
// a cancellation. The last one repeats.
struct Script
{
    QList<Network::Answer> steps;
    int calls = 0;

    QCoro::Task<Network::Answer> send()
    {
        const Network::Answer step = steps.at(std::min<qsizetype>(calls, steps.size() - 1));
        ++calls;
        if (step.status == -1)
            throw CancellationError();
        if (step.kind == Network::Answer::Kind::transferFailed)
            throw CorvaneError::networkUnavailable();
        co_return step;
    }
};

Network::Answer transferError() { return Network::Answer::failed(QStringLiteral("down")); }

Network::Answer cancelled()
{
    Network::Answer a;
    a.kind = Network::Answer::Kind::http;
    a.status = -1;
    return a;
}

struct LogLine
{
    CorvaneLogLevel level;
    QString event;
    CorvaneLogFields fields;
};

struct Harness
{
    FakeTime time;
    QList<LogLine> log;
    // The top of the jitter range, so every back-off is exact.
    std::unique_ptr<IdentityThrottle> throttle;

    explicit Harness(IdentityThrottleOptions options = {})
    {
        throttle = std::make_unique<IdentityThrottle>(
            options,
            [this](CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields) {
                log.append({level, event, fields});
            },
            [this] { return time.now; },
            [this](double seconds, CancellationToken cancel) { return time.sleep(seconds, std::move(cancel)); },
            [](double upper) { return upper; });
    }

    Network::Answer run(Script &script, const QByteArray &method = "POST", CancellationToken cancel = {})
    {
        return TaskWait::result(throttle->run(
            method, [&script] { return script.send(); }, cancel));
    }

    QStringList events() const
    {
        QStringList out;
        for (const auto &l : log)
            out.append(l.event);
        return out;
    }
};

} // namespace

class TestIdentityThrottle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // 30 requests a minute; the 31st is answered 429 without being sent. An admission exactly 60 s
    // old still counts; refused requests do not extend the window.
    void budget()
    {
        Harness h;
        Script ok{{answer(200)}};
        for (int i = 0; i < 30; ++i)
            QCOMPARE(h.run(ok).status, 200);
        QCOMPARE(ok.calls, 30);

        const Network::Answer refused = h.run(ok);
        QCOMPARE(ok.calls, 30);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.body, QByteArray("{\"error\":\"client_throttled\",\"reason\":\"budget_exhausted\"}"));
        QCOMPARE(refused.header("Retry-After"), QByteArray("5"));
        QCOMPARE(refused.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(h.log.last().event, QStringLiteral("identity_throttle_budget_exhausted"));
        QCOMPARE(h.log.last().level, CorvaneLogLevel::warning);
        QCOMPARE(h.log.last().fields, (CorvaneLogFields{{QStringLiteral("limit_per_min"), QStringLiteral("30")}}));

        h.time.now = h.time.now.addSecs(60);
        QCOMPARE(h.run(ok).status, 429);
        h.time.now = h.time.now.addMSecs(1);
        QCOMPARE(h.run(ok).status, 200);
        QCOMPARE(ok.calls, 31);
    }

    // Five consecutive failures open the circuit for 300 s; then one request goes out, and one more
    // failure opens it again at once, while a success closes it.
    void circuitBreaker()
    {
        Harness h;
        Script failing{{answer(500)}};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(h.run(failing).status, 500);
        QCOMPARE(h.events().count(QStringLiteral("identity_throttle_circuit_tripped")), 1);
        QCOMPARE(h.log.last().fields, (CorvaneLogFields{{QStringLiteral("failures"), QStringLiteral("5")}}));

        h.time.now = h.time.now.addMSecs(10500);
        const Network::Answer open = h.run(failing);
        QCOMPARE(failing.calls, 5);
        QCOMPARE(open.status, 503);
        QCOMPARE(open.body, QByteArray("{\"error\":\"client_throttled\",\"reason\":\"circuit_open\"}"));
        QCOMPARE(open.header("Retry-After"), QByteArray("290")); // 289.5 rounded up
        QCOMPARE(h.log.last().event, QStringLiteral("identity_throttle_circuit_open"));
        QCOMPARE(h.log.last().fields, (CorvaneLogFields{{QStringLiteral("retry_after_s"), QStringLiteral("289")}}));

        h.time.now = h.time.now.addSecs(290);
        QCOMPARE(h.run(failing).status, 500); // half-open: sent
        QCOMPARE(failing.calls, 6);
        QCOMPARE(h.run(failing).status, 503); // open again at once
        QCOMPARE(failing.calls, 6);

        h.time.now = h.time.now.addSecs(300);
        Script ok{{answer(204)}};
        QCOMPARE(h.run(ok).status, 204);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(h.run(failing).status, 500);
        QCOMPARE(h.run(ok).status, 204); // four failures after a success: still closed
    }

    // 4xx other than 429 (and 3xx) neither count as failures nor reset the count.
    void otherStatusesAreNeutral()
    {
        Harness h;
        Script failing{{answer(503)}};
        Script notFound{{answer(404)}};
        Script redirect{{answer(302)}};
        for (int i = 0; i < 4; ++i)
            h.run(failing);
        QCOMPARE(h.run(notFound).status, 404);
        QCOMPARE(h.run(redirect).status, 302);
        h.run(failing);
        QCOMPARE(h.run(notFound).status, 503); // the fifth failure opened the circuit
        QCOMPARE(notFound.calls, 1);
    }

    // Only GET is retried: a POST gets its 503 at once, a GET is sent four times with the
    // exponential back-off between (jitter at the top of its range).
    void retriesOnlyForGet()
    {
        Harness h;
        Script post{{answer(503)}};
        QCOMPARE(h.run(post, "POST").status, 503);
        QCOMPARE(post.calls, 1);
        QVERIFY(h.time.sleeps.isEmpty());

        Harness g;
        Script get{{answer(503)}};
        QCOMPARE(g.run(get, "get").status, 503);
        QCOMPARE(get.calls, 4);
        QCOMPARE(g.time.sleeps, (QList<double>{1.5, 3.0, 6.0}));
        QCOMPARE(g.events().count(QStringLiteral("identity_throttle_server_backoff")), 3);
        QCOMPARE(g.log.at(0).level, CorvaneLogLevel::info);
        QCOMPARE(g.log.at(0).fields,
                 (CorvaneLogFields{{QStringLiteral("status"), QStringLiteral("503")},
                                   {QStringLiteral("attempt"), QStringLiteral("0")}}));

        Harness capped({30, 5, 300, 5.0, 1.0, 3});
        Script again{{answer(500)}};
        capped.run(again, "GET");
        QCOMPARE(capped.time.sleeps, (QList<double>{1.5, 3.0, 5.0}));
    }

    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<double>("wait");
        QTest::newRow("seconds") << QByteArray("120") << 120.0;
        QTest::newRow("above the cap") << QByteArray("1000") << 300.0;
        QTest::newRow("negative") << QByteArray("-5") << 0.0;
        QTest::newRow("fraction, blanks around") << QByteArray(" \t2.5 ") << 2.5;
        QTest::newRow("exponent out of range") << QByteArray("1e400") << 300.0;
        QTest::newRow("HTTP date 30 s ahead") << QByteArray("Sun, 01 Mar 2026 09:00:30 GMT") << 30.0;
        QTest::newRow("HTTP date in the past") << QByteArray("Sun, 01 Mar 2026 08:00:00 GMT") << 0.0;
        QTest::newRow("unreadable: back-off") << QByteArray("soon") << 1.5;
        QTest::newRow("nan: back-off") << QByteArray("nan") << 1.5;
        QTest::newRow("inf: back-off") << QByteArray("inf") << 1.5;
        QTest::newRow("empty: back-off") << QByteArray("  ") << 1.5;
    }

    // A GET answered 429 waits what Retry-After asks (within [0, 300]) before its retry.
    void retryAfter()
    {
        QFETCH(QByteArray, header);
        QFETCH(double, wait);
        Harness h;
        Script script{{answer(429, {{"Retry-After", header}}), answer(200)}};
        QCOMPARE(h.run(script, "GET").status, 200);
        QCOMPARE(script.calls, 2);
        QCOMPARE(h.time.sleeps, QList<double>{wait});
        QCOMPARE(h.log.first().level, CorvaneLogLevel::warning);
    }

    // A retry that finds the budget spent returns the last server answer unchanged.
    void retryWithoutBudget()
    {
        Harness h({1, 5, 300, 300, 1, 3});
        Script script{{answer(503, {{"X-Mark", "first"}}), answer(200)}};
        const Network::Answer result = h.run(script, "GET");
        QCOMPARE(result.status, 503);
        QCOMPARE(result.header("X-Mark"), QByteArray("first"));
        QCOMPARE(script.calls, 1);
        QCOMPARE(h.time.sleeps.size(), 1);
    }

    // A transfer error is retried for GET after the back-off without using budget, thrown at once
    // for POST; either way it counts as a failure.
    void transferErrors()
    {
        Harness get({1, 5, 300, 300, 1, 3});
        Script flaky{{transferError(), answer(200)}};
        QCOMPARE(get.run(flaky, "GET").status, 200);
        QCOMPARE(flaky.calls, 2);
        QCOMPARE(get.time.sleeps, QList<double>{1.5});

        Harness post({30, 1, 300, 300, 1, 3});
        Script down{{transferError()}};
        QVERIFY_THROWS_EXCEPTION(CorvaneError, post.run(down, "POST"));
        QCOMPARE(down.calls, 1);
        Script ok{{answer(200)}};
        QCOMPARE(post.run(ok).status, 503); // that failure opened a circuit of threshold 1
    }

    // A cancellation from the transfer is thrown as a cancellation and is no failure.
    void cancelledSendIsNoFailure()
    {
        Harness h({30, 1, 300, 300, 1, 3});
        Script script{{cancelled()}};
        QVERIFY_THROWS_EXCEPTION(CancellationError, h.run(script, "GET"));
        QCOMPARE(script.calls, 1);
        Script ok{{answer(200)}};
        QCOMPARE(h.run(ok).status, 200);
    }

    // Cancelling during a back-off wait ends the request with a cancellation error at once; a
    // token already cancelled stops the request before it is sent.
    void cancelledBackoff()
    {
        IdentityThrottle throttle({30, 5, 300, 300, 100, 3});
        Script script{{answer(503)}};
        CancellationSource source;
        QTimer::singleShot(20, [&source] { source.cancel(); });
        QVERIFY_THROWS_EXCEPTION(CancellationError,
                                 TaskWait::result(throttle.run(
                                     "GET", [&script] { return script.send(); }, source.token())));
        QCOMPARE(script.calls, 1);

        QVERIFY_THROWS_EXCEPTION(CancellationError,
                                 TaskWait::result(throttle.run(
                                     "GET", [&script] { return script.send(); }, source.token())));
        QCOMPARE(script.calls, 1);
    }

    // A throttle destroyed while a request waits ends that request with a cancellation error.
    void destroyedDuringBackoff()
    {
        auto throttle = std::make_unique<IdentityThrottle>(IdentityThrottleOptions{30, 5, 300, 300, 100, 3});
        Script script{{answer(500)}};
        QTimer::singleShot(20, [&throttle] { throttle.reset(); });
        QVERIFY_THROWS_EXCEPTION(CancellationError,
                                 TaskWait::result(throttle->run("GET", [&script] { return script.send(); })));
        QVERIFY(!throttle);
    }

    void httpDates()
    {
        QCOMPARE(IdentityThrottle::httpDate(QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT")),
                 std::optional<QDateTime>(QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), QTimeZone::utc())));
        QCOMPARE(IdentityThrottle::httpDate(QStringLiteral("Sunday, 06-Nov-94 08:49:37 GMT")), std::nullopt);
        QCOMPARE(IdentityThrottle::httpDate(QStringLiteral("Sun, 31 Feb 2026 08:49:37 GMT")), std::nullopt);
        QCOMPARE(IdentityThrottle::httpDate(QStringLiteral("Sun, 06 Nov 1994 08:49:37 UTC")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestIdentityThrottle)
#include "tst_identitythrottle.moc"
