/*
 * Exercises ErrorFirehoseClient's intake on its own: coalescing into buffered entries, the
 * per-fingerprint breaker, window rollover, the 50-entry flush, template truncation, breadcrumbs,
 * first-occurrence details, facade mapping, consent and configuration. Intake gives each test a
 * configured but unstarted client whose clock moves only through advance, so time rules are
 * checked at exact boundaries without real waiting. Observations land in bufferedEntries, and a
 * rolled, tripped or full buffer moves into pendingBatches. Only the last test starts the loop,
 * against the fake sleeper.
 */
#include "support/FakeSleeper.h"
#include "telemetry/ErrorFingerprint.h"
#include "telemetry/ErrorFirehoseClient.h"

#include <QTimeZone>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Entry = CoalescedEvent;
using Breadcrumb = ErrorFirehoseClient::BreadcrumbEntry;

namespace {

// A client on a clock that moves only when the test moves it.
struct Intake
{
    Intake()
    {
        ErrorFirehoseClient::Environment env;
        // Returns the member as it stands; only advance moves it.
        env.now = [this] { return now; };
        env.sleep = sleeper.function();
        // Fixed jitter, so nothing here varies between runs.
        env.jitter = [] { return 0.0; };
        client = std::make_unique<ErrorFirehoseClient>(std::move(env));
        // An empty service address, because no test here expects anything to be sent.
        client->configure(u"plumetta"_s, u"mac"_s, u"1.0.0"_s, u"6.1.0"_s, u"install-a"_s, QUrl());
    }

    void advance(qint64 ms) { now = now.addMSecs(ms); }
    void warn(const QString &message, const QString &category = u"store"_s)
    {
        client->observe(u"warn"_s, category, message);
    }
    // Finds a warn entry by recomputing its fingerprint the way a plain observation gets it, with
    // no frame digest. Returns nothing if the entry is not buffered.
    std::optional<Entry> entry(const QString &message, const QString &category = u"store"_s) const
    {
        const QString fp = ErrorFingerprint::fingerprint(u"plumetta"_s, u"mac"_s, u"warn"_s, category,
                                                         ErrorFingerprint::normalizeMessage(message), QString());
        for (const Entry &e : client->bufferedEntries()) {
            if (e.fingerprint == fp)
                return e;
        }
        return std::nullopt;
    }
    // Counts entries across all pending batches, not the batches themselves.
    int pendingEntries() const
    {
        int n = 0;
        for (const auto &batch : client->pendingBatches())
            n += int(batch.size());
        return n;
    }

    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
    FakeSleeper sleeper;
    std::unique_ptr<ErrorFirehoseClient> client;
};

// n breadcrumbs with the same time, level and category, told apart only by tag plus index; for
// example, 12 with tag first run from first0 to first11.
QList<Breadcrumb> crumbs(int n, const QString &tag)
{
    QList<Breadcrumb> out;
    for (int i = 0; i < n; ++i)
        out.append({u"2026-03-01T10:00:00.000Z"_s, u"info"_s, u"ui"_s, tag + QString::number(i)});
    return out;
}

} // namespace

class TestErrorFirehoseIntake : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void breakerTripsDrainsAndSilencesOneFingerprint()
    {
        Intake in;
        // Another fingerprint is buffered first, so the trip can be seen to flush entries besides
        // the tripped one.
        in.warn(u"Other failure happened"_s);
        // 100 warnings 50 ms apart span 5 s, inside the 10 s breaker window, and still coalesce
        // into one entry.
        for (int i = 0; i < 100; ++i) {
            in.warn(u"Save failed again"_s);
            in.advance(50);
        }
        QCOMPARE(in.entry(u"Save failed again"_s)->count, 100);
        QCOMPARE(in.client->pendingBatches().size(), 0);

        // The 101st inside the 10 s window: dropped, and the whole buffer becomes a batch.
        in.warn(u"Save failed again"_s);
        QVERIFY(in.client->bufferedEntries().isEmpty());
        QCOMPARE(in.client->pendingBatches().size(), 1);
        QCOMPARE(in.client->pendingBatches().first().size(), 2);

        // 300 s of silence for that fingerprint only.
        in.advance(299'000);
        in.warn(u"Save failed again"_s);
        in.warn(u"Other failure happened"_s);
        QVERIFY(!in.entry(u"Save failed again"_s));
        QCOMPARE(in.entry(u"Other failure happened"_s)->count, 1);

        // Now 301 s past the trip, the fingerprint is accepted again as a fresh entry with count
        // 1.
        in.advance(2'000);
        in.warn(u"Save failed again"_s);
        QCOMPARE(in.entry(u"Save failed again"_s)->count, 1);
        // A new breaker window: another 99 within it do not trip.
        for (int i = 0; i < 99; ++i)
            in.warn(u"Save failed again"_s);
        QCOMPARE(in.entry(u"Save failed again"_s)->count, 100);
    }

    void windowRollsOverAfterSixtySeconds_data()
    {
        QTest::addColumn<qint64>("gapMs");
        QTest::addColumn<bool>("rolls");
        // At exactly 60 s the entry still coalesces. At 61 s the old entry moves to a pending
        // batch, and a new one starts with count 1 and the current time as first seen.
        QTest::newRow("60 s") << qint64(60'000) << false;
        QTest::newRow("61 s") << qint64(61'000) << true;
    }

    void windowRollsOverAfterSixtySeconds()
    {
        QFETCH(qint64, gapMs);
        QFETCH(bool, rolls);
        Intake in;
        in.warn(u"Sync failed for good"_s);
        in.advance(gapMs);
        in.warn(u"Sync failed for good"_s);
        const Entry e = *in.entry(u"Sync failed for good"_s);
        QCOMPARE(e.count, rolls ? 1 : 2);
        QCOMPARE(in.pendingEntries(), rolls ? 1 : 0);
        QCOMPARE(e.firstSeen, rolls ? in.now : in.now.addMSecs(-gapMs));
        QCOMPARE(e.lastSeen, in.now);
    }

    void fiftiethEntryFlushes()
    {
        Intake in;
        // Two letters derived from i give 49 distinct messages, hence 49 distinct buffered
        // entries.
        for (int i = 0; i < 49; ++i)
            in.warn(u"failure kind "_s + QChar(u'a' + i % 26) + QChar(u'a' + i / 26));
        QCOMPARE(in.client->bufferedEntries().size(), 49);
        QCOMPARE(in.client->pendingBatches().size(), 0);
        // The 50th distinct entry fills the buffer, which is flushed at once as one batch holding
        // all 50.
        in.warn(u"the fiftieth failure"_s);
        QVERIFY(in.client->bufferedEntries().isEmpty());
        QCOMPARE(in.client->pendingBatches().size(), 1);
        QCOMPARE(in.client->pendingBatches().first().size(), 50);
    }

    void longTemplateIsCutButFingerprintedWhole()
    {
        Intake in;
        // Two 300-character messages that share their first 256 characters.
        const QString head = QString(256, u'w');
        in.warn(head + QString(44, u'x'));
        in.warn(head + QString(44, u'y'));
        const QList<Entry> entries = in.client->bufferedEntries();
        // Still two entries, because each fingerprint is taken from the whole normalized message
        // and not from the cut template.
        QCOMPARE(entries.size(), 2);
        // Both templates are cut to the first 256 characters, so they look alike.
        for (const Entry &e : entries)
            QCOMPARE(e.messageTemplate, head);
        QVERIFY(in.entry(head + QString(44, u'x')));
    }

    void breadcrumbsKeepOrReplace()
    {
        Intake in;
        // Twelve breadcrumbs arrive, and only the first ten are stored.
        in.client->observe(u"error"_s, u"sync"_s, u"Push failed badly"_s, nullptr, std::nullopt, std::nullopt,
                           crumbs(12, u"first"_s));
        const auto stored
            = [&] { return in.client->bufferedEntries().first().breadcrumbs.value_or(QList<Breadcrumb>()); };
        QCOMPARE(stored(), crumbs(10, u"first"_s));
        // An observation without breadcrumbs leaves the stored ones in place.
        in.client->observe(u"error"_s, u"sync"_s, u"Push failed badly"_s);
        QCOMPARE(stored(), crumbs(10, u"first"_s));
        // A later observation that carries breadcrumbs replaces them all, even with fewer.
        in.client->observe(u"error"_s, u"sync"_s, u"Push failed badly"_s, nullptr, std::nullopt, std::nullopt,
                           crumbs(2, u"second"_s));
        QCOMPARE(stored(), crumbs(2, u"second"_s));
        QCOMPARE(in.client->bufferedEntries().first().count, 3);
    }

    void firstOccurrenceKeepsItsDetails()
    {
        Intake in;
        const std::runtime_error boom("boom");
        // Context at the first occurrence: signed in, offline, 95 s of uptime.
        in.client->updateContext(true, false, 95);
        in.client->observe(u"error"_s, u"sync"_s, u"Push failed badly"_s, &boom, u"S-1"_s,
                           QStringList{u"a()"_s, u"b()"_s, u"c()"_s, u"d()"_s});
        in.advance(1000);
        in.client->updateContext(false, true, 125);
        // Same fingerprint despite the different fourth frame, because only three frames enter the
        // digest.
        in.client->observe(u"error"_s, u"sync"_s, u"Push failed badly"_s, &boom, u"S-2"_s,
                           QStringList{u"a()"_s, u"b()"_s, u"c()"_s, u"e()"_s});
        const QList<Entry> entries = in.client->bufferedEntries();
        QCOMPARE(entries.size(), 1);
        const Entry &e = entries.first();
        // Spec id, exception type and the top three frames come from the first occurrence. Last
        // seen, sign-in, network state and uptime come from the latest, whose 125 s is stored as
        // 120.
        QCOMPARE(e.count, 2);
        QCOMPARE(e.specId, std::optional<QString>(u"S-1"_s));
        QCOMPARE(e.exceptionType, std::optional<QString>(u"runtime_error"_s));
        QCOMPARE(e.topFrames, std::optional<QStringList>(QStringList{u"a()"_s, u"b()"_s, u"c()"_s}));
        QCOMPARE(e.lastSeen, in.now);
        QCOMPARE(e.signedIn, false);
        QCOMPARE(e.online, true);
        QCOMPARE(e.sessionUptimeSeconds, std::optional<int>(120));
    }

    void facade_data()
    {
        QTest::addColumn<CorvaneLogLevel>("level");
        QTest::addColumn<CorvaneLogFields>("fields");
        QTest::addColumn<QString>("severity"); // empty: ignored
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("category");
        // Inserted out of key order; the message lists the fields sorted by key.
        CorvaneLogFields ab;
        ab.insert(u"b"_s, u"2"_s);
        ab.insert(u"a"_s, u"1"_s);
        const CorvaneLogFields both{{u"category"_s, u"store"_s}, {u"class"_s, u"Pusher"_s}};
        QTest::newRow("debug") << CorvaneLogLevel::debug << ab << QString() << QString() << QString();
        QTest::newRow("info") << CorvaneLogLevel::info << ab << QString() << QString() << QString();
        // With neither a class nor a category field, the category falls back to auth, and the
        // fields are appended as key=value after ': '.
        QTest::newRow("fields sorted, category auth")
            << CorvaneLogLevel::warning << ab << u"warn"_s << u"Upload failed: a=1 b=2"_s << u"auth"_s;
        // A class field wins over a category field as the category, yet both fields still appear
        // in the message.
        QTest::newRow("class before category") << CorvaneLogLevel::error << both << u"error"_s
                                               << u"Upload failed: category=store class=Pusher"_s << u"Pusher"_s;
        QTest::newRow("category field") << CorvaneLogLevel::warning << CorvaneLogFields{{u"category"_s, u"sync"_s}}
                                        << u"warn"_s << u"Upload failed: category=sync"_s << u"sync"_s;
        QTest::newRow("no fields") << CorvaneLogLevel::error << CorvaneLogFields() << u"error"_s << u"Upload failed"_s
                                   << u"auth"_s;
    }

    void facade()
    {
        QFETCH(CorvaneLogLevel, level);
        QFETCH(CorvaneLogFields, fields);
        QFETCH(QString, severity);
        QFETCH(QString, message);
        QFETCH(QString, category);
        Intake in;
        in.client->observeFromFacade(level, u"Upload failed"_s, fields);
        const QList<Entry> entries = in.client->bufferedEntries();
        // Debug and info levels are not taken in at all.
        if (severity.isEmpty()) {
            QVERIFY(entries.isEmpty());
            return;
        }
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().severity, severity);
        QCOMPARE(entries.first().category, category);
        QCOMPARE(entries.first().messageTemplate, ErrorFingerprint::normalizeMessage(message));
        // The facade path carries neither a spec id nor frames.
        QCOMPARE(entries.first().specId, std::nullopt);
        QCOMPARE(entries.first().topFrames, std::nullopt);
    }

    void consentOffTouchesNothing()
    {
        Intake in;
        bool consent = false;
        in.client->setConsentReader([&consent] { return consent; });
        // 150 warnings with no time passing would trip the breaker if any of them were counted.
        for (int i = 0; i < 150; ++i)
            in.warn(u"Save failed again"_s);
        QVERIFY(in.client->bufferedEntries().isEmpty());
        QVERIFY(in.client->pendingBatches().isEmpty());

        // Nothing was counted by the breaker either: 100 now coalesce without a trip.
        consent = true;
        for (int i = 0; i < 100; ++i)
            in.warn(u"Save failed again"_s);
        QCOMPARE(in.entry(u"Save failed again"_s)->count, 100);
    }

    void configureChangesTheFingerprint()
    {
        Intake in;
        // A null platform keeps mac, as the expected fingerprint shows, while the app and install
        // id change. The fingerprint has no version input.
        in.client->configure(u"other"_s, std::nullopt, u"2.0"_s, std::nullopt, u"install-b"_s, QUrl());
        in.warn(u"Save failed again"_s);
        const QString expected = ErrorFingerprint::fingerprint(u"other"_s, u"mac"_s, u"warn"_s, u"store"_s,
                                                               u"save failed again"_s, QString());
        QCOMPARE(in.client->bufferedEntries().first().fingerprint, expected);
        // The daily token follows the new install id on the current clock day.
        QCOMPARE(in.client->dailyToken(), ErrorFingerprint::computeDailyToken(u"install-b"_s, in.now));
    }

    void secondStartStartsNoSecondLoop()
    {
        Intake in;
        QVERIFY(!in.client->isStarted());
        // The second start is ignored: only one tick sleep is waiting afterwards.
        in.client->start();
        in.client->start();
        QVERIFY(in.client->isStarted());
        QCOMPARE(in.sleeper.waiting(), QList<FakeSleeper::Duration>{60'000ms});
        // A tick with nothing queued sends nothing and sleeps again.
        QCOMPARE(in.sleeper.wake(60'000ms), 1);
        QCOMPARE(in.sleeper.waiting(), QList<FakeSleeper::Duration>{60'000ms});
    }
};

QTEST_GUILESS_MAIN(TestErrorFirehoseIntake)
#include "tst_errorfirehose_intake.moc"
