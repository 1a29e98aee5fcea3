/*
 * Drives AnalyticsEmitThrottle on a FakeClock to pin down its rules. Each coalescing key is the
 * event name plus any discriminator properties, in a fixed order, and it is let through at most
 * once per window. Every emit that passes spends a token from a capped bucket that refills over
 * time, and $-prefixed events and auth_completed bypass both checks. Fixture builds a throttle
 * with the production options whose only time source is the fake clock, so advancing the clock
 * drives both the window and the refill. Further tests cover a clock set backwards, pruning of
 * stale keys once the map passes 256, and concurrent callers.
 */
#include "support/FakeClock.h"
#include "telemetry/AnalyticsEmitThrottle.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// A throttle with the production options on a clock the test moves.
struct Fixture
{
    FakeClock clock;
    // The lambda captures this, so a copied or moved Fixture would still read the original's
    // clock; the fixtures here are only ever built in place.
    AnalyticsEmitThrottle throttle{AnalyticsEmitThrottleOptions::production(), [this] { return clock.now(); }};

    bool allow(const QString &event, const QVariantMap &properties = {})
    {
        return throttle.allowEmit(event, properties);
    }
};

} // namespace

class TestAnalyticsThrottle : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void productionOptions()
    {
        const AnalyticsEmitThrottleOptions &o = AnalyticsEmitThrottleOptions::production();
        // budgetRefill is seconds per token, as the other tests show: 0.3 s brings one token back
        // and 30 s brings back 100.
        QCOMPARE(o.coalesceWindow, 60.0);
        QCOMPARE(o.budgetMax, 200.0);
        QCOMPARE(o.budgetRefill, 0.3);
        QCOMPARE(o.coalesceDiscriminators,
                 (QStringList{"slot", "source", "surface", "variant", "reason", "step", "plan"}));
        QCOMPARE(o.neverDropEvents, QSet<QString>{QStringLiteral("auth_completed")});
    }

    void coalescingWindow_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("allowed");
        // A gap equal to the window already passes, while 1 ms less is still coalesced.
        QTest::newRow("59 s") << 59000 << false;
        QTest::newRow("59.999 s") << 59999 << false;
        QTest::newRow("60 s") << 60000 << true;
        QTest::newRow("61 s") << 61000 << true;
    }

    void coalescingWindow()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, allowed);
        Fixture f;
        const QVariantMap props{{QStringLiteral("source"), QStringLiteral("menu")}};
        QVERIFY(f.allow(QStringLiteral("settings_viewed"), props));
        f.clock.advance(gapMs);
        QCOMPARE(f.allow(QStringLiteral("settings_viewed"), props), allowed);
    }

    void refusedEventDoesNotMoveTheWindow()
    {
        Fixture f;
        QVERIFY(f.allow(QStringLiteral("sync_failed")));
        f.clock.advance(30000);
        // This call is refused at 30 s, and the refusal does not restamp the key, so 60 s after
        // the allowed emit the key passes again.
        QVERIFY(!f.allow(QStringLiteral("sync_failed")));
        f.clock.advance(30000);
        QVERIFY(f.allow(QStringLiteral("sync_failed")));
    }

    void key_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        QTest::addColumn<QString>("key");
        const QString e = QStringLiteral("auto_plumet_copied");
        QTest::newRow("none") << QVariantMap() << e;
        QTest::newRow("only other properties") << QVariantMap{{"byte_size", 10}, {"kind", "text"}} << e;
        QTest::newRow("text") << QVariantMap{{"source", "hotkey"}, {"byte_size", 10}} << e + "|source=hotkey";
        // Discriminator order, not the map's (alphabetical) order.
        QTest::newRow("discriminator order")
            << QVariantMap{{"plan", "pro"}, {"reason", "r"}, {"slot", 2}, {"surface", "panel"}}
            << e + "|slot=2|surface=panel|reason=r|plan=pro";
        QTest::newRow("boolean") << QVariantMap{{"variant", true}} << e + "|variant=true";
        QTest::newRow("boolean false") << QVariantMap{{"variant", false}} << e + "|variant=false";
        QTest::newRow("integer") << QVariantMap{{"step", 1}} << e + "|step=1";
        QTest::newRow("64-bit integer") << QVariantMap{{"step", qint64(1) << 40}} << e + "|step=1099511627776";
        // A whole double keeps its .0, so it never collides with the integer key step=1.
        QTest::newRow("whole double") << QVariantMap{{"step", 3.0}} << e + "|step=3.0";
        QTest::newRow("fraction") << QVariantMap{{"step", 0.1}} << e + "|step=0.1";
        // Large doubles switch to exponent form rather than being written out as 22 digits.
        QTest::newRow("large double") << QVariantMap{{"step", 1e21}} << e + "|step=1e+21";
        // The non-discriminator other is dropped, and all seven discriminators appear in their
        // fixed order.
        QTest::newRow("all seven") << QVariantMap{{"slot", "a"},   {"source", "b"}, {"surface", "c"}, {"variant", "d"},
                                                  {"reason", "e"}, {"step", "f"},   {"plan", "g"},    {"other", "h"}}
                                   << e + "|slot=a|source=b|surface=c|variant=d|reason=e|step=f|plan=g";
    }

    void key()
    {
        QFETCH(QVariantMap, properties);
        QFETCH(QString, key);
        Fixture f;
        QCOMPARE(f.throttle.coalescingKey(QStringLiteral("auto_plumet_copied"), properties), key);
    }

    void keysSplitOnlyOnDiscriminators()
    {
        Fixture f;
        const QString e = QStringLiteral("auto_plumet_copied");
        QVERIFY(f.allow(e, {{QStringLiteral("source"), QStringLiteral("hotkey")}, {QStringLiteral("byte_size"), 10}}));
        // Another source is another key, and spends another token.
        QVERIFY(f.allow(e, {{QStringLiteral("source"), QStringLiteral("menu")}, {QStringLiteral("byte_size"), 10}}));
        // Two allowed emits from a full 200-token bucket leave 198.
        QCOMPARE(f.throttle.budgetTokens(), 198.0);
        // Another byte size is the same key.
        QVERIFY(!f.allow(e, {{QStringLiteral("source"), QStringLiteral("hotkey")}, {QStringLiteral("byte_size"), 20}}));
        // Absent and empty properties are the event name alone.
        QVERIFY(f.allow(e));
        // An empty map builds the same key as no map, so this second call falls inside the window.
        QVERIFY(!f.allow(e, {}));
        // An integer and a whole double are different keys.
        QVERIFY(f.allow(e, {{QStringLiteral("step"), 1}}));
        QVERIFY(f.allow(e, {{QStringLiteral("step"), 1.0}}));
    }

    void budget()
    {
        Fixture f;
        // 200 distinct keys each spend one token, which empties the bucket; the next new key is
        // then refused by the budget, not by the window.
        for (int i = 0; i < 200; ++i)
            QVERIFY2(f.allow(QStringLiteral("e%1").arg(i)), qPrintable(QString::number(i)));
        QVERIFY(!f.allow(QStringLiteral("one more")));
        f.clock.advance(299);
        // 299 ms refills only 0.997 of a token; at 300 ms a whole token is back, and it is spent
        // at once.
        QVERIFY(!f.allow(QStringLiteral("one more")));
        f.clock.advance(1);
        QVERIFY(f.allow(QStringLiteral("one more")));
        QVERIFY(!f.allow(QStringLiteral("and another")));
        // The bucket never holds more than its capacity.
        f.clock.advance(3600 * 1000);
        // An hour would refill 12000 tokens at 0.3 s each, but only 200 can be used.
        for (int i = 0; i < 200; ++i)
            QVERIFY(f.allow(QStringLiteral("later %1").arg(i)));
        QVERIFY(!f.allow(QStringLiteral("later 200")));
    }

    void bypass_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("$identify") << QStringLiteral("$identify");
        QTest::newRow("other $ event") << QStringLiteral("$pageview");
        QTest::newRow("auth_completed") << QStringLiteral("auth_completed");
    }

    void bypass()
    {
        QFETCH(QString, event);
        Fixture f;
        for (int i = 0; i < 200; ++i)
            QVERIFY(f.allow(QStringLiteral("e%1").arg(i)));
        // The bucket is now empty and 200 keys are stored; the same key is then repeated three
        // times inside its window.
        const qsizetype keys = f.throttle.keyCount();
        // With the bucket empty and the key just used, still allowed, and nothing is spent or kept.
        for (int i = 0; i < 3; ++i)
            QVERIFY(f.allow(event, {{QStringLiteral("source"), QStringLiteral("x")}}));
        QCOMPARE(f.throttle.keyCount(), keys);
        QCOMPARE(f.throttle.budgetTokens(), 0.0);
        Fixture fresh;
        QVERIFY(fresh.allow(event));
        QCOMPARE(fresh.throttle.budgetTokens(), 200.0);
        QCOMPARE(fresh.throttle.keyCount(), 0);
    }

    void clockGoingBack()
    {
        Fixture f;
        const QDateTime start = f.clock.now();
        for (int i = 0; i < 200; ++i)
            QVERIFY(f.allow(QStringLiteral("e%1").arg(i)));
        // Ten seconds before the last refill the call is refused, and neither the refill time nor
        // the token count moves backwards.
        f.clock.set(start.addSecs(-10));
        QVERIFY(!f.allow(QStringLiteral("new")));
        QCOMPARE(f.throttle.budgetLastRefill(), start);
        QCOMPARE(f.throttle.budgetTokens(), 0.0);
        // Back at the old time plus 0.3 s: one token, measured from the unmoved refill time.
        f.clock.set(start.addMSecs(300));
        QVERIFY(f.allow(QStringLiteral("new")));

        // A key stamped ahead of the clock stays refused until the clock passes it by the window.
        Fixture g;
        const QDateTime t0 = g.clock.now();
        QVERIFY(g.allow(QStringLiteral("ahead")));
        // Any time before the stamp, and up to 59 s after it, counts as inside the window.
        g.clock.set(t0.addSecs(-100));
        QVERIFY(!g.allow(QStringLiteral("ahead")));
        g.clock.set(t0.addSecs(59));
        QVERIFY(!g.allow(QStringLiteral("ahead")));
        g.clock.set(t0.addSecs(60));
        QVERIFY(g.allow(QStringLiteral("ahead")));
    }

    void pruning()
    {
        // At t = 0, 100 old keys leave 100 tokens; 30 s refills 100, back to the cap of 200; then
        // 156 young keys leave 44.
        Fixture f;
        // 256 keys at the start; none is pruned while the map does not exceed 256.
        for (int i = 0; i < 100; ++i)
            QVERIFY(f.allow(QStringLiteral("old %1").arg(i)));
        f.clock.advance(30000); // 100 tokens come back
        for (int i = 0; i < 156; ++i)
            QVERIFY(f.allow(QStringLiteral("young %1").arg(i)));
        QCOMPARE(f.throttle.keyCount(), 256);

        // The 257th key at 60 s: the 100 "old" keys are exactly one window old and go.
        f.clock.advance(30000);
        // At 60 s the bucket holds 144, so trigger passes; adding it makes 257 keys, and the old
        // keys, at exactly 60 s, go, leaving 156 young keys plus trigger.
        QVERIFY(f.allow(QStringLiteral("trigger")));
        QCOMPARE(f.throttle.keyCount(), 157);
    }

    void noPruningWhileAllAreYoung()
    {
        FakeClock clock;
        // Options 60, 1000 and 0.3 leave room for all 258 emits, so only pruning could limit the
        // map.
        AnalyticsEmitThrottle throttle(AnalyticsEmitThrottleOptions(60.0, 1000.0, 0.3),
                                       [&clock] { return clock.now(); });
        for (int i = 0; i < 257; ++i)
            QVERIFY(throttle.allowEmit(QStringLiteral("k%1").arg(i)));
        QCOMPARE(throttle.keyCount(), 257);
        clock.advance(59999);
        // At 59.999 s no key is a full window old, so the 258th key is added and nothing is
        // pruned.
        QVERIFY(throttle.allowEmit(QStringLiteral("k257")));
        QCOMPARE(throttle.keyCount(), 258);
    }

    void racingThreadsGetExactlyTheBudget()
    {
        Fixture f;
        std::atomic<int> allowed{0};
        // go holds every thread back until all eight are started, so that their calls overlap.
        std::atomic<bool> go{false};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back(QThread::create([&f, &allowed, &go, t] {
                while (!go.load())
                    QThread::yieldCurrentThread();
                for (int i = 0; i < 100; ++i) {
                    if (f.throttle.allowEmit(QStringLiteral("t%1 e%2").arg(t).arg(i)))
                        ++allowed;
                }
            }));
            threads.back()->start();
        }
        go = true;
        for (auto &thread : threads)
            QVERIFY(thread->wait());
        // 800 attempts on 800 distinct keys hand out exactly the 200 tokens, and refused attempts
        // store no key.
        QCOMPARE(allowed.load(), 200);
        QCOMPARE(f.throttle.budgetTokens(), 0.0);
        QCOMPARE(f.throttle.keyCount(), 200);
    }
};

QTEST_GUILESS_MAIN(TestAnalyticsThrottle)
#include "tst_analyticsthrottle.moc"
