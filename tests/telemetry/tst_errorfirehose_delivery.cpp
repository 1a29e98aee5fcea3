/*
 * Drives ErrorFirehoseClient against a StandInIdentityService with time, sleeps and jitter
 * supplied by the test, so each flush tick and each retry wait proceeds only when the test wakes
 * it through FakeSleeper. The Rig wires those hooks and the consent reader to fields the test
 * changes between steps, and entry() and fullEntry() build the coalesced events the client queues.
 * The tests cover splitting into batches of 50, the bounded queue, how each HTTP status is
 * handled, backoff with jitter, the body size limit, the JSON wire form, the daily token across
 * midnight, a missing address, consent withdrawal, and tearing the client down while a request or
 * a retry is pending.
 */
#include "platform/Network.h"
#include "support/FakeSleeper.h"
#include "support/StandInIdentityService.h"
#include "telemetry/ErrorFingerprint.h"
#include "telemetry/ErrorFirehoseClient.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimeZone>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Entry = CoalescedEvent;
using Breadcrumb = ErrorFirehoseClient::BreadcrumbEntry;
using Endpoint = StandInIdentityService::Endpoint;
using Fault = StandInIdentityService::Fault;

namespace {

// The flush loop's interval; each tick() ends exactly one sleep of this length.
constexpr auto kTick = 60'000ms;

// A client against the identity stand-in, on a clock and sleeps that only the test moves.
struct Rig
{
    // With withAddress false the client is configured with an empty QUrl, which
    // nothingSentWithoutAnAddress uses.
    explicit Rig(bool withAddress = true)
    {
        ErrorFirehoseClient::Environment env;
        // The hooks capture this, so values the test assigns later to now, jitter or consent are
        // the ones the client reads.
        env.now = [this] { return now; };
        env.sleep = sleeper.function();
        env.jitter = [this] { return jitter; };
        client = std::make_unique<ErrorFirehoseClient>(std::move(env));
        client->setConsentReader([this] { return consent; });
        client->configure(u"plumetta"_s, u"mac"_s, u"1.0.0"_s, u"6.1.0"_s, u"install-a"_s,
                          withAddress ? service.baseUrl() : QUrl());
    }

    // Requires exactly one pending sleep of kTick, the flush loop's own wait, and ends it.
    void tick() { QCOMPARE(sleeper.wake(kTick), 1); }
    QList<StandInIdentityService::RecordedRequest> requests() const { return service.requests(Endpoint::ErrorEvents); }
    // Client event ids of a batch in order, used to compare retries of one batch and fresh sends.
    static QStringList eventIds(const QJsonObject &batch)
    {
        QStringList ids;
        for (const QJsonValue &e : batch.value(u"events"_s).toArray())
            ids.append(e.toObject().value(u"client_event_id"_s).toString());
        return ids;
    }

    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
    // Added to each backoff: 30, 60 and 120 s become the 32.5, 62.5 and 122.5 s waits that
    // statuses and withdrawalPurgesAndStopsAWaitingRetry wait for.
    double jitter = 2.5;
    bool consent = true;
    StandInIdentityService service;
    FakeSleeper sleeper; // after the service, before the client: the client goes first
    std::unique_ptr<ErrorFirehoseClient> client;
};

// An entry as the intake makes it; `crumbLength` >= 0 adds one breadcrumb with a message that long.
Entry entry(const QString &category, int crumbLength = -1)
{
    // Severity, category and message all go into the fingerprint, so entries with different
    // categories are distinct events.
    Entry e;
    e.severity = u"warn"_s;
    e.category = category;
    e.messageTemplate = u"save failed in "_s + category;
    e.fingerprint
        = ErrorFingerprint::fingerprint(u"plumetta"_s, u"mac"_s, e.severity, category, e.messageTemplate, QString());
    e.firstSeen = QDateTime(QDate(2026, 3, 1), QTime(9, 59, 1, 5), QTimeZone::utc());
    // 1.5 s apart with milliseconds in firstSeen, so wireForm can check both timestamps keep
    // millisecond precision (.005 and 2.505).
    e.lastSeen = e.firstSeen.addMSecs(1500);
    if (crumbLength >= 0)
        e.breadcrumbs
            = QList<Breadcrumb>{{u"2026-03-01T09:59:00.000Z"_s, u"info"_s, u"ui"_s, QString(crumbLength, u'x')}};
    return e;
}

// Sets the six optional fields on top of an entry with one breadcrumb, so its event carries 16
// keys where the bare one carries 10.
Entry fullEntry()
{
    Entry e = entry(u"full"_s, 3);
    e.specId = u"S-7"_s;
    e.exceptionType = u"runtime_error"_s;
    e.topFrames = QStringList{u"a()"_s, u"b()"_s};
    e.frameDigest = ErrorFingerprint::computeFrameDigest(*e.topFrames);
    e.sessionUptimeSeconds = 90;
    e.signedIn = true;
    e.online = false;
    return e;
}

} // namespace

class TestErrorFirehoseDelivery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One enqueue of 51 entries is split into two pending batches at once, 50 and 1, and a single
    // tick sends both.
    void fiftyOneEntriesAsFiftyAndOne()
    {
        Rig r;
        QList<Entry> entries;
        for (int i = 0; i < 51; ++i)
            entries.append(entry(u"c"_s + QString::number(i)));
        r.client->enqueue(entries);
        QCOMPARE(r.client->pendingBatches().size(), 2);
        r.client->start();
        r.tick();
        QTRY_COMPARE(r.service.errorBatches().size(), 2);
        QCOMPARE(r.service.errorBatches().at(0).value(u"events"_s).toArray().size(), 50);
        QCOMPARE(r.service.errorBatches().at(1).value(u"events"_s).toArray().size(), 1);
        QCOMPARE(r.service.violations(), QStringList());
        QTRY_VERIFY(r.client->pendingBatches().isEmpty());
    }

    void fullQueueMakesRoom_data()
    {
        QTest::addColumn<int>("drained");
        QTest::addColumn<int>("lastSize");
        QTest::newRow("30") << 30 << 30;
        QTest::newRow("120") << 120 << 50;
    }

    // Ten single-entry batches fill the queue; adding more must keep it at ten by dropping the
    // oldest, b0. With 120 entries the checks also require that only one batch, n0 to n49, joins
    // the queue, so n50 onward is not kept.
    void fullQueueMakesRoom()
    {
        QFETCH(int, drained);
        QFETCH(int, lastSize);
        Rig r;
        for (int i = 0; i < 10; ++i)
            r.client->enqueue({entry(u"b"_s + QString::number(i))});
        QList<Entry> more;
        for (int i = 0; i < drained; ++i)
            more.append(entry(u"n"_s + QString::number(i)));
        r.client->enqueue(more);
        const auto queue = r.client->pendingBatches();
        QCOMPARE(queue.size(), 10);
        QCOMPARE(queue.first().first().category, u"b1"_s);
        QCOMPARE(queue.at(8).first().category, u"b9"_s);
        QCOMPARE(queue.last().size(), lastSize);
        QCOMPARE(queue.last().first().category, u"n0"_s);
    }

    // 2xx means delivered, the listed 4xx mean dropped without retry, and 302, 408, 429, 5xx and a
    // dropped connection mean retry.
    void statuses_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("retried");
        for (int status : {200, 201, 202, 204})
            QTest::addRow("%d delivered", status) << Fault::withStatus(status, "{}") << false;
        for (int status : {400, 401, 403, 404, 413, 422})
            QTest::addRow("%d dropped", status) << Fault::withStatus(status) << false;
        for (int status : {302, 408, 429, 500, 503})
            QTest::addRow("%d retried", status) << Fault::withStatus(status) << true;
        QTest::newRow("dropped connection retried") << Fault::dropped() << true;
    }

    void statuses()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, retried);
        Rig r;
        // A count of -1 keeps the fault for every request; 1 applies it to the first request only,
        // so the second batch goes through.
        r.service.injectFault(Endpoint::ErrorEvents, fault, retried ? -1 : 1);
        r.client->enqueue({entry(u"first"_s)});
        r.client->enqueue({entry(u"second"_s)});
        r.client->start();
        r.tick();

        if (!retried) {
            // Finished with at once: the sender goes on to the next batch, and nothing waits. (The
            // stand-in keeps no batch it answered with an injected status.)
            QTRY_COMPARE(r.service.errorBatches().size(), 1);
            QCOMPARE(
                r.service.errorBatches().first().value(u"events"_s).toArray().first().toObject().value(u"category"_s),
                u"second"_s);
            // Two requests in all: the faulted first batch and the delivered second; nothing was
            // tried again.
            QCOMPARE(r.requests().size(), 2);
            QTRY_VERIFY(r.client->pendingBatches().isEmpty());
            // Only the two flush sleeps: no backoff was drawn for a finished status.
            QCOMPARE(r.sleeper.history(), QList<FakeSleeper::Duration>({kTick, kTick}));
            return;
        }

        // Four attempts 30, 60 and 120 s (plus jitter) apart, with the same ids.
        for (auto wait : {32'500ms, 62'500ms, 122'500ms}) {
            // Sending runs asynchronously, so the test waits until the sender is asleep on this
            // backoff before waking it.
            QTRY_COMPARE(r.sleeper.count(wait), 1);
            QCOMPARE(r.sleeper.wake(wait), 1);
        }
        // After the fourth attempt fails the batch is put back at the front of the queue, ahead of
        // "second".
        QTRY_COMPARE(r.client->pendingBatches().size(), 2);
        QCOMPARE(r.client->pendingBatches().first().first().category, u"first"_s);
        const auto attempts = r.requests();
        QVERIFY(attempts.size() >= 4);
        const QString batchId = attempts.first().json().value(u"batch_id"_s).toString();
        const QStringList ids = Rig::eventIds(attempts.first().json());
        // Every retry repeats the first attempt's batch_id and client_event_ids unchanged.
        for (const auto &attempt : attempts) {
            QCOMPARE(attempt.json().value(u"batch_id"_s).toString(), batchId);
            QCOMPARE(Rig::eventIds(attempt.json()), ids);
            QCOMPARE(attempt.json().value(u"events"_s).toArray().first().toObject().value(u"category"_s), u"first"_s);
        }

        // The next tick starts over, with new ids.
        r.service.clearFaults();
        r.tick();
        QTRY_COMPARE(r.service.errorBatches().size(), 2);
        const QJsonObject again = r.service.errorBatches().first();
        QCOMPARE(again.value(u"events"_s).toArray().first().toObject().value(u"category"_s), u"first"_s);
        // A batch put back to the queue is sent later as a new batch, with a new batch_id and new
        // event ids.
        QVERIFY(again.value(u"batch_id"_s).toString() != batchId);
        QVERIFY(Rig::eventIds(again).first() != ids.first());
        QCOMPARE(r.service.violations(), QStringList());
    }

    void backoffBounds_data()
    {
        QTest::addColumn<double>("jitter");
        QTest::addColumn<QList<FakeSleeper::Duration>>("waits");
        // Jitter of -10 and +10 s shifts each of the 30, 60 and 120 s backoffs by exactly that
        // amount.
        QTest::newRow("-10 s") << -10.0 << QList<FakeSleeper::Duration>{20'000ms, 50'000ms, 110'000ms};
        QTest::newRow("+10 s") << 10.0 << QList<FakeSleeper::Duration>{40'000ms, 70'000ms, 130'000ms};
    }

    void backoffBounds()
    {
        QFETCH(double, jitter);
        QFETCH(QList<FakeSleeper::Duration>, waits);
        Rig r;
        r.jitter = jitter;
        r.service.injectFault(Endpoint::ErrorEvents, Fault::withStatus(503), -1);
        r.client->enqueue({entry(u"only"_s)});
        r.client->start();
        r.tick();
        for (auto wait : waits) {
            QTRY_COMPARE(r.sleeper.count(wait), 1);
            r.sleeper.wake(wait);
        }
        QTRY_COMPARE(r.client->pendingBatches().size(), 1);
        // Four requests: the tick's attempt and three retries, after which the batch goes back to
        // the queue.
        QCOMPARE(r.requests().size(), 4);
        // The tick's own sleep, the loop's next one, then the backoffs.
        QCOMPARE(r.sleeper.history().mid(2, 3), waits);
    }

    void largestBodyIsSent_data()
    {
        QTest::addColumn<int>("extra");
        QTest::newRow("262,144 bytes sent") << 0;
        QTest::newRow("one byte more dropped") << 1;
    }

    void largestBodyIsSent()
    {
        QFETCH(int, extra);
        Rig r;
        // The body's size does not depend on the ids or the token drawn, only on their lengths.
        ErrorFirehoseClient::ContextSnapshot context{
            u"plumetta"_s, u"mac"_s, u"1.0.0"_s, u"6.1.0"_s, QString(16, u'0'), r.service.baseUrl(), nullptr};
        const QString id(36, u'0');
        // Measures the body with a 1000-character breadcrumb; the breadcrumb then grows by the
        // gap, so with a base of N bytes the length is 1000 + maxBatchBytes - N. Each 'x' adds one
        // byte, which the comparison below confirms.
        const qsizetype base = ErrorFirehoseClient::encodeBatch({entry(u"big"_s, 1000)}, context, id, {id}).size();
        const int length = int(1000 + ErrorFirehoseClient::maxBatchBytes - base) + extra;
        QCOMPARE(ErrorFirehoseClient::encodeBatch({entry(u"big"_s, length)}, context, id, {id}).size(),
                 ErrorFirehoseClient::maxBatchBytes + extra);

        // The big batch goes first; the small one after it shows whether it was sent.
        r.client->enqueue({entry(u"big"_s, length)});
        r.client->enqueue({entry(u"small"_s)});
        r.client->start();
        r.tick();
        // At the limit both batches arrive; one byte over, the big one is dropped without any
        // request and only "small" arrives.
        QTRY_COMPARE(r.service.errorBatches().size(), extra == 0 ? 2 : 1);
        QTRY_VERIFY(r.client->pendingBatches().isEmpty());
        const auto sent = r.requests();
        QCOMPARE(sent.size(), extra == 0 ? 2 : 1);
        if (extra == 0)
            QCOMPARE(sent.first().body.size(), ErrorFirehoseClient::maxBatchBytes);
        QCOMPARE(r.service.errorBatches().last().value(u"events"_s).toArray().first().toObject().value(u"category"_s),
                 u"small"_s);
        // No backoff in either case: an oversized batch is dropped, not retried.
        QCOMPARE(r.sleeper.history(), QList<FakeSleeper::Duration>({kTick, kTick}));
    }

    void wireForm()
    {
        Rig r;
        r.client->enqueue({entry(u"bare"_s), fullEntry()});
        r.client->start();
        r.tick();
        QTRY_COMPARE(r.service.errorBatches().size(), 1);
        QCOMPARE(r.service.violations(), QStringList());
        const auto request = r.requests().first();
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // Error batches are sent without an authorization header.
        QVERIFY(!request.hasHeader("authorization"));

        const QJsonObject batch = r.service.errorBatches().first();
        QCOMPARE(batch.value(u"schema_version"_s).toInt(), 1);
        QCOMPARE(batch.value(u"app_slug"_s).toString(), u"plumetta"_s);
        QCOMPARE(batch.value(u"platform"_s).toString(), u"mac"_s);
        QCOMPARE(batch.value(u"app_version"_s).toString(), u"1.0.0"_s);
        QCOMPARE(batch.value(u"os_version"_s).toString(), u"6.1.0"_s);
        // The daily token is derived from the install id and the current time the client reads.
        QCOMPARE(batch.value(u"daily_token"_s).toString(), ErrorFingerprint::computeDailyToken(u"install-a"_s, r.now));
        const QJsonArray events = batch.value(u"events"_s).toArray();
        const QJsonObject bare = events.at(0).toObject();
        QStringList bareKeys = bare.keys();
        bareKeys.sort();
        // An entry without optional fields yields exactly these ten keys; absent optional fields
        // are left out, not sent as null.
        QCOMPARE(bareKeys,
                 QStringList({u"category"_s, u"client_event_id"_s, u"count"_s, u"fingerprint"_s, u"first_seen"_s,
                              u"last_seen"_s, u"message_template"_s, u"online"_s, u"severity"_s, u"signed_in"_s}));
        QCOMPARE(bare.value(u"first_seen"_s).toString(), u"2026-03-01T09:59:01.005Z"_s);
        QCOMPARE(bare.value(u"last_seen"_s).toString(), u"2026-03-01T09:59:02.505Z"_s);
        const QJsonObject full = events.at(1).toObject();
        QCOMPARE(full.keys().size(), 16);
        QCOMPARE(full.value(u"spec_id"_s).toString(), u"S-7"_s);
        QCOMPARE(full.value(u"session_uptime_seconds"_s).toInt(), 90);
        QCOMPARE(full.value(u"signed_in"_s).toBool(), true);
        QCOMPARE(full.value(u"online"_s).toBool(), false);
        // A breadcrumb goes out as four keys, one per field of BreadcrumbEntry.
        QCOMPARE(full.value(u"breadcrumbs"_s).toArray().first().toObject().keys().size(), 4);
    }

    void batchAfterMidnightCarriesTheNewToken()
    {
        Rig r;
        // Thirty seconds before midnight; the clock is moved past midnight only after the token is
        // read.
        r.now = QDateTime(QDate(2026, 3, 1), QTime(23, 59, 30), QTimeZone::utc());
        // Platform and OS version may be given as nullopt.
        r.client->configure(u"plumetta"_s, std::nullopt, u"1.0.0"_s, std::nullopt, u"install-a"_s, r.service.baseUrl());
        const QString before = r.client->dailyToken();
        r.client->enqueue({entry(u"late"_s)});
        r.client->start();
        r.now = r.now.addSecs(60);
        r.tick();
        QTRY_COMPARE(r.service.errorBatches().size(), 1);
        const QString sent = r.service.errorBatches().first().value(u"daily_token"_s).toString();
        // The token is taken at send time, so the batch carries the new day's token, and
        // dailyToken() now reports it as well.
        QCOMPARE(sent, ErrorFingerprint::computeDailyToken(u"install-a"_s, r.now));
        QVERIFY(sent != before);
        QCOMPARE(r.client->dailyToken(), sent);
    }

    void nothingSentWithoutAnAddress()
    {
        Rig r(false);
        r.client->enqueue({entry(u"nowhere"_s)});
        r.client->start();
        r.tick();
        // With no address the tick discards the queued batch without a request, and the loop waits
        // for its next tick.
        QVERIFY(r.client->pendingBatches().isEmpty());
        QCOMPARE(r.sleeper.waiting(), QList<FakeSleeper::Duration>{kTick});
        QCOMPARE(r.service.requests().size(), 0);
    }

    // A client that goes while a batch waits for its answer aborts the request: no sender stays
    // suspended on a reply past the client, and no request of it stays open in the shared manager
    // (where it would still be when the application goes).
    void clientGoneMidSendLeavesNothingOpen()
    {
        Rig r;
        // A held fault leaves the request unanswered, so the sender stays suspended on the reply.
        r.service.injectFault(Endpoint::ErrorEvents, Fault::held());
        r.client->enqueue({entry(u"first"_s)});
        r.client->start();
        r.tick();
        QTRY_COMPARE(r.service.heldCount(), 1);
        const QUrl address = *Network::endpoint(r.service.baseUrl(), u"api/error-events"_s);
        const auto open = [&] {
            int n = 0;
            // Counts unfinished replies to the error-events URL among the children of the shared
            // network manager.
            for (QNetworkReply *reply : Network::shared().findChildren<QNetworkReply *>()) {
                if (reply->url() == address && !reply->isFinished())
                    ++n;
            }
            return n;
        };
        QCOMPARE(open(), 1);

        r.client.reset();
        // Checked at once, with no event processing: destroying the client must abort the request
        // synchronously.
        QCOMPARE(open(), 0);
        // Only the loop's tick waits, to be ended by the sleeper: the sender did not go on to a backoff.
        QCOMPARE(r.sleeper.waiting(), QList<FakeSleeper::Duration>{kTick});
        QCOMPARE(r.service.requests().size(), 1);
    }

    // On the client's own timers (no fake sleeper), stopping it or its going ends the waits at
    // once: a sender waiting for its retry ends, so nothing of it stays suspended on a timer past
    // the program, and the flush loop ticks no more. The jitter function is copied into each
    // sender's frame: its use count tells whether one is still there.
    void ownTimerWaitsEndWithTheClient_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop()") << true;
        QTest::newRow("client gone") << false;
    }

    void ownTimerWaitsEndWithTheClient()
    {
        QFETCH(bool, stop);
        StandInIdentityService service;
        service.injectFault(Endpoint::ErrorEvents, Fault::withStatus(503), -1);
        // Counts the backoffs drawn.
        const auto token = std::make_shared<int>(0);
        ErrorFirehoseClient::Environment env;
        // Returning 0 gives a 30 s backoff, far longer than the test runs, so the sender is surely
        // still waiting when checked.
        env.jitter = [token] {
            ++*token;
            return 0.0;
        };
        // A 20 ms flush interval on the client's own timers, so ticks run without a sleeper.
        env.flushInterval = 20ms;
        auto client = std::make_unique<ErrorFirehoseClient>(std::move(env));
        client->configure(u"plumetta"_s, u"mac"_s, u"1.0.0"_s, u"6.1.0"_s, u"install-a"_s, service.baseUrl());
        client->enqueue({entry(u"first"_s)});
        client->start();
        // The sender drew its backoff and waits 30 s for its retry: the test's copy of the
        // function, the client's and the sender's.
        QTRY_COMPARE(*token, 1);
        QCOMPARE(token.use_count(), 3);
        QCOMPARE(service.requests(Endpoint::ErrorEvents).size(), 1);

        if (!stop) {
            client.reset();
            // Only the test's copy is left: the client's copy and the waiting sender's frame are
            // both gone.
            QCOMPARE(token.use_count(), 1);
            return;
        }
        client->stop();
        // The sender's frame is gone but the client still holds its copy.
        QCOMPARE(token.use_count(), 2);
        // The batch is not put back to be sent again, and a new one waits for a tick that never comes.
        client->enqueue({entry(u"second"_s)});
        // Ten flush intervals; a loop that still ticked would have sent "second" by now.
        QTest::qWait(200);
        QCOMPARE(client->pendingBatches().size(), 1);
        QCOMPARE(service.requests(Endpoint::ErrorEvents).size(), 1);
    }

    void withdrawalPurgesAndStopsAWaitingRetry_data()
    {
        QTest::addColumn<bool>("signal");
        QTest::addColumn<bool>("reader");
        QTest::newRow("withdrawal signal") << true << true;
        // Without the signal, the consent reader returning false must be enough for the client to
        // notice withdrawal before the retry.
        QTest::newRow("consent read before the retry") << false << false;
        QTest::newRow("both") << true << false;
    }

    void withdrawalPurgesAndStopsAWaitingRetry()
    {
        QFETCH(bool, signal);
        QFETCH(bool, reader);
        Rig r;
        r.service.injectFault(Endpoint::ErrorEvents, Fault::withStatus(503), -1);
        r.client->enqueue({entry(u"first"_s)});
        r.client->start();
        r.tick();
        QTRY_COMPARE(r.sleeper.count(32'500ms), 1);
        QCOMPARE(r.requests().size(), 1);
        // One buffered entry and one more pending batch, so withdrawal has both stores to empty.
        r.client->observe(u"warn"_s, u"store"_s, u"Another failure"_s);
        r.client->enqueue({entry(u"second"_s)});

        r.consent = reader;
        if (signal) {
            r.client->consentWithdrawn();
            QVERIFY(r.client->bufferedEntries().isEmpty());
            QVERIFY(r.client->pendingBatches().isEmpty());
        }
        r.service.clearFaults();
        // Faults are cleared before the retry wakes, so a sender still holding the batch would
        // deliver it now; the checks below prove it did not.
        QCOMPARE(r.sleeper.wake(32'500ms), 1);
        r.tick();
        QVERIFY(r.client->pendingBatches().isEmpty());
        // Only the flush wait remains: the sender ended instead of backing off again.
        QCOMPARE(r.sleeper.waiting(), QList<FakeSleeper::Duration>{kTick});

        // A later batch goes out alone: nothing of the withdrawn ones came before it.
        r.consent = true;
        r.client->enqueue({entry(u"later"_s)});
        r.tick();
        QTRY_COMPARE(r.service.errorBatches().size(), 1);
        QCOMPARE(r.service.errorBatches().first().value(u"events"_s).toArray().first().toObject().value(u"category"_s),
                 u"later"_s);
        // Two requests in all: the failed first attempt and "later".
        QCOMPARE(r.requests().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestErrorFirehoseDelivery)
#include "tst_errorfirehose_delivery.moc"
