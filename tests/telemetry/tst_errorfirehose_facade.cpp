#include "foundation/DiagnosticLogger.h"
#include "foundation/ErrorTelemetryHook.h"
#include "foundation/Log.h"
#include "foundation/LogRedaction.h"
#include "support/FakeSleeper.h"
#include "support/StandInIdentityService.h"
#include "support/TestEnvironment.h"
#include "telemetry/ErrorFingerprint.h"
#include "telemetry/ErrorFirehoseClient.h"

#include <QJsonArray>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Endpoint = StandInIdentityService::Endpoint;
using Fault = StandInIdentityService::Fault;

namespace {

// The client's send interval. Waking the sleeper with exactly this duration releases the loop's
// tick sleep, but not a backoff wait.
constexpr auto kTick = 60'000ms;
// A fixed UTC instant as the clock's starting value, so no timestamp depends on the machine's own
// time.
const qint64 kStart = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch();

// The logging facade connected to a client of its own, as the application connects it to the
// shared one, against the identity stand-in. The clock is an atomic so that threads may read it.
struct Wired
{
    // Counts what the facade hands over, and hands it to the client.
    struct CountingSink : ErrorTelemetrySink
    {
        // The sink keeps a reference to its owner, so the Wired must outlive every call made
        // through the hook.
        explicit CountingSink(Wired &owner)
            : wired(owner)
        {
        }
        void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                               const std::optional<QString> &specId) override
        {
            // Counted before forwarding. The failing-endpoint test uses this count to show that
            // the client's own send failures never come back through the facade.
            ++wired.observed;
            wired.client->observeFromFacade(level, event, fields, specId);
        }
        Wired &wired;
    };

    Wired()
    {
        ErrorFirehoseClient::Environment env;
        // Reads the atomic on every call, so the main thread can advance the clock while the loop
        // and the worker threads read it.
        env.now = [this] { return QDateTime::fromMSecsSinceEpoch(nowMs.load(), QTimeZone::utc()); };
        env.sleep = sleeper.function();
        // Off the tick's 60 s, so that a backoff and the tick's sleep tell apart.
        env.jitter = [] { return 0.5; };
        client = std::make_unique<ErrorFirehoseClient>(std::move(env));
        client->setConsentReader([this] { return consent.load(); });
        client->configure(u"plumetta"_s, u"mac"_s, u"1.0.0"_s, u"6.1.0"_s, u"install-a"_s, service.baseUrl());
        ErrorTelemetryHook::install(std::make_shared<CountingSink>(*this));
        client->start();
    }
    // Removes the sink before any member is destroyed; otherwise the hook would keep calling
    // through the sink's reference into a dead Wired.
    ~Wired() { ErrorTelemetryHook::install(nullptr); }

    QJsonArray sentEvents() const
    {
        QJsonArray all;
        for (const QJsonObject &batch : service.errorBatches()) {
            for (const QJsonValue &e : batch.value(u"events"_s).toArray())
                all.append(e);
        }
        return all;
    }

    std::atomic<qint64> nowMs{kStart};
    std::atomic<bool> consent{true};
    std::atomic<int> observed{0};
    StandInIdentityService service;
    FakeSleeper sleeper;
    // Declared last so it is destroyed first, while the clock, consent flag, sleeper and service
    // that its callbacks use still exist.
    std::unique_ptr<ErrorFirehoseClient> client;
};

} // namespace

class TestErrorFirehoseFacade : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each test gets a fresh environment and an emptied shared logger, so the buffer sizes
        // counted below start from zero.
        m_env = std::make_unique<TestEnvironment>();
        DiagnosticLogger::shared().resetForTesting();
        DiagnosticLogger::shared().setDiskWriterForTesting(nullptr);
    }
    void cleanup() { m_env.reset(); }

    void warningsAndErrorsReachTheServiceAfterATick()
    {
        Wired w;
        const QString warning = u"Cannot save /home/ann/.local/share/Plumetta/plumets.json password=hunter2secret"_s;
        const QString error = u"Push failed for ann@example.com"_s;
        Log(u"store"_s).warn(warning);
        // Two identical warnings share one fingerprint and coalesce into a single event with count
        // 2.
        Log(u"store"_s).warn(warning);
        Log(u"sync"_s).error(error);
        // Info and debug lines never reach the client, so only two events go out.
        Log(u"sync"_s).info(u"Not forwarded at all"_s);
        Log(u"sync"_s).debug(u"Not forwarded either"_s);
        // Observing only buffers; nothing is sent before a tick.
        QCOMPARE(w.service.requests().size(), 0);

        // Exactly one sleeper, the loop's tick, wakes. The batch arrives after this returns, which
        // is why the next check polls.
        QCOMPARE(w.sleeper.wake(kTick), 1);
        QTRY_COMPARE(w.service.errorBatches().size(), 1);
        QCOMPARE(w.service.violations(), QStringList());
        const QJsonArray events = w.sentEvents();
        QCOMPARE(events.size(), 2);
        const auto find = [&](const QString &category) {
            for (const QJsonValue &e : events) {
                if (e.toObject().value(u"category"_s).toString() == category)
                    return e.toObject();
            }
            return QJsonObject();
        };
        const QJsonObject store = find(u"store"_s);
        QCOMPARE(store.value(u"severity"_s).toString(), u"warn"_s);
        QCOMPARE(store.value(u"count"_s).toInt(), 2);
        // The facade appends the log category as a field, and the client redacts and then
        // normalizes the text, so the expected template is built the same way here.
        QCOMPARE(store.value(u"message_template"_s).toString(),
                 ErrorFingerprint::normalizeMessage(LogRedaction::redact(warning) + u": category=store"_s));
        QVERIFY(store.value(u"message_template"_s).toString().endsWith(u": category=store"_s));
        QVERIFY(!store.value(u"message_template"_s).toString().contains(u"hunter2secret"_s));
        const QJsonObject sync = find(u"sync"_s);
        QCOMPARE(sync.value(u"severity"_s).toString(), u"error"_s);
        QCOMPARE(sync.value(u"message_template"_s).toString(),
                 ErrorFingerprint::normalizeMessage(LogRedaction::redact(error) + u": category=sync"_s));
    }

    void nothingArrivesWithReportsOff()
    {
        Wired w;
        // Consent is read through the atomic on each observation, so turning it off after
        // construction already applies to the next line.
        w.consent = false;
        Log(u"store"_s).warn(u"Cannot save the notes file"_s);
        QCOMPARE(w.sleeper.wake(kTick), 1);
        // After the tick the loop sleeps one plain tick again rather than a backoff, because
        // nothing was queued to send.
        QCOMPARE(w.sleeper.waiting(), QList<FakeSleeper::Duration>{kTick});
        QVERIFY(w.client->pendingBatches().isEmpty());
        QCOMPARE(w.service.requests().size(), 0);
    }

    void failingEndpointAddsNoLogLine()
    {
        Wired w;
        // From here on, every request to the error-events endpoint answers with status 500.
        w.service.injectFault(Endpoint::ErrorEvents, Fault::withStatus(500), -1);
        Log(u"store"_s).warn(u"Cannot save the notes file"_s);
        // The warning itself is the only line in the shared log buffer.
        QTRY_COMPARE(DiagnosticLogger::shared().buffer().size(), 1);
        QCOMPARE(w.sleeper.wake(kTick), 1);
        // After each failed send the loop waits a longer backoff; each wait must appear exactly
        // once before it is woken. One tick send plus three retries gives the four requests
        // checked below.
        for (auto wait : {30'500ms, 60'500ms, 120'500ms}) {
            QTRY_COMPARE(w.sleeper.count(wait), 1);
            w.sleeper.wake(wait);
        }
        // Once the last retry fails, the batch stays pending rather than being dropped.
        QTRY_COMPARE(w.client->pendingBatches().size(), 1);
        QCOMPARE(w.service.requests().size(), 4);
        QCOMPARE(w.observed.load(), 1);
        // Still one line: failed sends add nothing to the shared log, so they cannot loop back
        // into telemetry.
        QCOMPARE(DiagnosticLogger::shared().buffer().size(), 1);
    }

    // Four threads log and observe while ticks drain and send and another thread reconfigures;
    // the sanitizers watch.
    void threadsObserveWhileTicksRun()
    {
        Wired w;
        std::atomic<bool> running{true};
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            // Even-numbered workers log through the facade and hook, while odd ones call the
            // client directly, so both intake paths run at once. Each message repeats ten times
            // and coalesces.
            threads.append(QThread::create([&w, t] {
                const Log log(u"worker"_s + QString::number(t));
                for (int i = 0; i < 400; ++i) {
                    const QString message = u"Failure number "_s + QString::number(i % 40) + u" on worker"_s;
                    if (t % 2 == 0)
                        log.warn(message);
                    else
                        w.client->observe(u"error"_s, log.category(), message);
                }
            }));
        }
        // Started before the workers and run until they finish, so every observation can overlap a
        // reconfiguration and a context update.
        QThread *configurer = QThread::create([&w, &running] {
            for (int i = 0; running.load(); ++i) {
                // Fresh strings every time, so that a reader racing the writer would touch freed ones.
                w.client->configure(u"plumetta"_s, u"mac "_s.trimmed(), u"1.0."_s + QString::number(i), std::nullopt,
                                    u"install-"_s + QString::number(i % 7), w.service.baseUrl());
                w.client->updateContext(i % 2, true, i);
                QThread::yieldCurrentThread();
            }
        });
        configurer->start();
        for (QThread *t : threads)
            t->start();
        while (std::any_of(threads.cbegin(), threads.cend(), [](QThread *t) { return !t->isFinished(); })) {
            // Each pass advances 61 s, past the 60 s coalescing window, so each tick also rolls
            // entries into batches while the workers keep observing.
            w.nowMs += 61'000;
            w.sleeper.wake(kTick);
            QCoreApplication::processEvents();
        }
        // The configurer is stopped only after all workers finish, and every thread is joined
        // before it is deleted.
        running = false;
        configurer->wait();
        for (QThread *t : threads)
            t->wait();
        qDeleteAll(threads);
        delete configurer;

        // A final tick sends whatever the last passes left buffered or pending.
        w.sleeper.wake(kTick);
        QTRY_VERIFY(w.client->pendingBatches().isEmpty());
        QTRY_VERIFY(!w.service.errorBatches().isEmpty());
        QCOMPARE(w.service.violations(), QStringList());
    }

private:
    std::unique_ptr<TestEnvironment> m_env;
};

QTEST_GUILESS_MAIN(TestErrorFirehoseFacade)
#include "tst_errorfirehose_facade.moc"
