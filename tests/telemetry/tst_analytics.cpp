#include "foundation/KeychainHelper.h"
#include "platform/Preferences.h"
#include "support/FakeClock.h"
#include "support/StandInAnalyticsService.h"
#include "support/TestEnvironment.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsEmitThrottle.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QUuid>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// The tests read and write these directly to set, or to observe, what Analytics stores under them.
const QString kOptOut = QStringLiteral("plumetta.analytics.optOut");
const QString kAnonItem = QStringLiteral("analytics.anonymousDistinctId");
const QString kLegacyItem = QStringLiteral("analytics.distinctId");

// Accepts only "dev_" followed by a lower-case UUID in 8-4-4-4-12 hex groups without braces;
// upper-case hex fails.
bool isDevId(const QString &id)
{
    static const QRegularExpression re(
        QStringLiteral("^dev_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re.match(id).hasMatch();
}

// signedInContext overlays the account and auth state on this map, so both share app, app_slug and
// platform.
QVariantMap signedOutContext()
{
    return {{QStringLiteral("app"), QStringLiteral("plumetta")},
            {QStringLiteral("app_slug"), QStringLiteral("plumetta")},
            {QStringLiteral("platform"), QStringLiteral("macos")},
            {QStringLiteral("corvane_account_id"), QString()},
            {QStringLiteral("auth_state"), QStringLiteral("signed_out")}};
}

QVariantMap signedInContext(const QString &account)
{
    QVariantMap c = signedOutContext();
    c.insert(QStringLiteral("corvane_account_id"), account);
    c.insert(QStringLiteral("auth_state"), QStringLiteral("signed_in"));
    return c;
}

// One call to the app event sink, recorded in call order by installSink.
struct SinkCall
{
    QString name;
    QVariantMap properties;
};

} // namespace

class TestAnalytics : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<StandInAnalyticsService> m_service;
    // Cleared in init; the sink runs inside track, so it can be checked right after track returns.
    QList<SinkCall> m_sink;
    // Makes each sentinel name unique within a test, so one left over from an earlier check cannot
    // pass for the current one.
    int m_sentinel = 0;

    void installSink()
    {
        Analytics::setAppEventSink([this](const QString &name, const QVariantMap &properties) {
            m_sink.append({name, properties});
        });
    }

    // The one capture that a track is to make.
    StandInAnalyticsService::Capture trackOne(const QString &event, const QVariantMap &properties = {})
    {
        // Counting first lets a test that already has captures wait only for the new one. After 20
        // s with nothing new it returns a default-constructed Capture, leaving the failure to the
        // caller's checks.
        const qsizetype before = m_service->captures().size();
        Analytics::track(event, properties);
        if (!QTest::qWaitFor([&] { return m_service->captures().size() > before; }, 20000))
            return {};
        return m_service->captures().constLast();
    }

    // Nothing was sent before now: an event tracked now, with the stand-in configured, is the only
    // one that arrives (it is queued after anything tracked earlier).
    bool nothingSentBefore()
    {
        m_service->installAsAnalytics();
        const QString sentinel = QStringLiteral("sentinel_%1").arg(++m_sentinel);
        Analytics::track(sentinel);
        if (!QTest::qWaitFor([&] { return !m_service->captures().isEmpty(); }, 20000))
            return false;
        QTest::qWait(50); // a stray earlier request on another connection lands now
        const QStringList events = m_service->events();
        // Exactly one event, the prefixed sentinel; anything else means an earlier track was sent
        // after all, and the list is logged first so the stray event shows.
        if (events != QStringList{QStringLiteral("plumetta_") + sentinel})
            qWarning() << "captured:" << events;
        return events == QStringList{QStringLiteral("plumetta_") + sentinel};
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_service = std::make_unique<StandInAnalyticsService>();
        m_service->installAsAnalytics();
        m_sink.clear();
        Analytics::resetForTesting();
    }

    void cleanup()
    {
        Analytics::resetForTesting();
        QVERIFY2(m_service->violations().isEmpty(), qPrintable(m_service->violations().join(u'\n')));
        m_service.reset();
        m_env.reset();
    }

    // The last row is signed in by auth_state, but its account lacks the ca_ prefix, so
    // distinct_id must still be the anonymous one.
    void bodySignedOutAndIn_data()
    {
        QTest::addColumn<QVariantMap>("context");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("no context yet") << QVariantMap() << false;
        QTest::newRow("signed out") << signedOutContext() << false;
        QTest::newRow("signed in") << signedInContext(QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"))
                                   << true;
        QTest::newRow("account id without ca_") << signedInContext(QStringLiteral("xx_1")) << false;
    }

    void bodySignedOutAndIn()
    {
        QFETCH(QVariantMap, context);
        QFETCH(bool, signedIn);
        Analytics::publishContext(context);
        const auto capture
            = trackOne(QStringLiteral("sync_failed"), {{QStringLiteral("reason"), QStringLiteral("timeout")}});
        QCOMPARE(capture.event, QStringLiteral("plumetta_sync_failed"));
        QCOMPARE(capture.status, 200);
        const QJsonObject p = capture.properties;
        QCOMPARE(p.value("reason").toString(), QStringLiteral("timeout"));
        // platform is skipped here because it is checked below as "macos", which the row with no
        // context must produce as well.
        for (auto it = context.cbegin(); it != context.cend(); ++it) {
            if (it.key() != u"platform")
                QCOMPARE(p.value(it.key()).toVariant(), it.value());
        }
        const QString distinct = p.value("distinct_id").toString();
        if (signedIn) {
            QCOMPARE(distinct, context.value("corvane_account_id").toString());
        } else {
            QVERIFY(isDevId(distinct));
            QCOMPARE(distinct, Analytics::anonymousDistinctID());
        }
        QCOMPARE(p.value("app_name").toString(), QStringLiteral("Plumetta"));
        QCOMPARE(p.value("app_version").toString(), Analytics::appVersion());
        // Checked as non-empty, or the equality above could pass with two empty strings.
        QVERIFY(!Analytics::appVersion().isEmpty());
        QCOMPARE(p.value("platform").toString(), QStringLiteral("macos"));
        QCOMPARE(p.value("source").toString(), QStringLiteral("plumetta-mac"));
        QCOMPARE(p.value("install_id").toString(), Analytics::cachedInstallID());
        // QUuid::fromString gives the null UUID for text that is not a UUID.
        QVERIFY(!QUuid::fromString(p.value("install_id").toString()).isNull());
        QCOMPARE(capture.header("content-type"), QByteArray("application/json"));
        QCOMPARE(capture.header("accept"), QByteArray("application/json"));
    }

    // Caller properties override context ones with the same key, and context-only keys survive.
    // app_name, source and install_id keep the values Analytics sets, whatever the caller passes.
    // The caller's account id does win over the context's, and distinct_id follows it, ignoring
    // the caller's own distinct_id.
    void precedence()
    {
        QVariantMap context = signedInContext(QStringLiteral("ca_context"));
        context.insert(QStringLiteral("shared"), QStringLiteral("context"));
        context.insert(QStringLiteral("context_only"), 1);
        Analytics::publishContext(context);
        const auto capture = trackOne(QStringLiteral("plumet_created"),
                                      {{QStringLiteral("shared"), QStringLiteral("caller")},
                                       {QStringLiteral("app_name"), QStringLiteral("NotPlumetta")},
                                       {QStringLiteral("distinct_id"), QStringLiteral("forged")},
                                       {QStringLiteral("source"), QStringLiteral("panel")},
                                       {QStringLiteral("install_id"), QStringLiteral("forged")},
                                       {QStringLiteral("corvane_account_id"), QStringLiteral("ca_caller")}});
        const QJsonObject p = capture.properties;
        QCOMPARE(p.value("shared").toString(), QStringLiteral("caller"));
        QCOMPARE(p.value("context_only").toInt(), 1);
        QCOMPARE(p.value("app_name").toString(), QStringLiteral("Plumetta"));
        QCOMPARE(p.value("source").toString(), QStringLiteral("plumetta-mac"));
        QCOMPARE(p.value("install_id").toString(), Analytics::cachedInstallID());
        QCOMPARE(p.value("corvane_account_id").toString(), QStringLiteral("ca_caller"));
        QCOMPARE(p.value("distinct_id").toString(), QStringLiteral("ca_caller"));
    }

    void contextIsASnapshot()
    {
        // A context published later does not reach an event already tracked, and the last one wins.
        Analytics::publishContext(signedInContext(QStringLiteral("ca_first")));
        Analytics::publishContext(signedInContext(QStringLiteral("ca_second")));
        auto capture = trackOne(QStringLiteral("one"));
        QCOMPARE(capture.properties.value("corvane_account_id").toString(), QStringLiteral("ca_second"));
        // Publishing a signed-out context switches the next event back to an anonymous dev_ id.
        Analytics::publishContext(signedOutContext());
        capture = trackOne(QStringLiteral("two"));
        QVERIFY(isDevId(capture.properties.value("distinct_id").toString()));
    }

    // An identify whose id lacks ca_ sends nothing, as the sentinel shows. A ca_ identify then
    // sends one $identify that links the account to the anonymous id it replaces, without touching
    // the app event sink.
    void identify()
    {
        installSink();
        Analytics::identify(QStringLiteral("0190-no-prefix"));
        QVERIFY(nothingSentBefore());
        // Drops the sentinel capture so the counts below start from zero.
        m_service->clear();

        // Read before identify: it is the value that $anon_distinct_id must carry.
        const QString anon = Analytics::anonymousDistinctID();
        Analytics::publishContext(signedOutContext());
        const qsizetype sinkBefore = m_sink.size();
        Analytics::identify(QStringLiteral("ca_abc"));
        QTRY_COMPARE(m_service->captures().size(), 1);
        const auto id = m_service->captures().constFirst();
        QCOMPARE(id.event, QStringLiteral("$identify"));
        QCOMPARE(id.properties.value("distinct_id").toString(), QStringLiteral("ca_abc"));
        QCOMPARE(id.properties.value("$anon_distinct_id").toString(), anon);
        QCOMPARE(id.properties.value("corvane_account_id").toString(), QStringLiteral("ca_abc"));
        QCOMPARE(m_sink.size(), sinkBefore);
        // Never throttled: the same identify again goes out again.
        Analytics::identify(QStringLiteral("ca_abc"));
        QTRY_COMPARE(m_service->captures().size(), 2);
    }

    // The prefix is added unless the name already starts with it or is a reserved $ name; a prefix
    // further inside the name does not count.
    void wireNames_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("wire");
        QTest::newRow("plain") << "settings_viewed"
                               << "plumetta_settings_viewed";
        QTest::newRow("prefixed once") << "plumetta_custom"
                                       << "plumetta_custom";
        QTest::newRow("reserved") << "$identify"
                                  << "$identify";
        QTest::newRow("prefix inside") << "x_plumetta_y"
                                       << "plumetta_x_plumetta_y";
    }

    void wireNames()
    {
        QFETCH(QString, event);
        QFETCH(QString, wire);
        QCOMPARE(trackOne(event).event, wire);
    }

    // Most names mirror under themselves, two older names map to current ones, and names that are
    // unlisted, already prefixed, differently cased or reserved are not mirrored: matching is
    // exact.
    void canonicalNames_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("canonical"); // null: not mirrored
        const QStringList same = {"app_relaunched",
                                  "app_first_opened",
                                  "app_updated",
                                  "update_installed",
                                  "onboarding_completed",
                                  "login_screen_shown",
                                  "auth_started",
                                  "auth_completed",
                                  "auth_failed",
                                  "sign_in_completed",
                                  "settings_opened",
                                  "sync_enabled",
                                  "sync_disabled",
                                  "auto_plumet_enabled",
                                  "auto_plumet_copied",
                                  "auto_plumet_pasted",
                                  "auto_plumet_item_selected",
                                  "auto_plumet_history_viewed",
                                  "auto_plumet_cleared",
                                  "auto_plumet_permission_granted"};
        for (const QString &name : same)
            QTest::newRow(qPrintable(name)) << name << name;
        QTest::newRow("app_launched") << "app_launched"
                                      << "app_relaunched";
        QTest::newRow("settings_viewed") << "settings_viewed"
                                         << "settings_opened";
        QTest::newRow("not listed") << "plumet_created" << QString();
        QTest::newRow("prefixed") << "plumetta_app_relaunched" << QString();
        QTest::newRow("case differs") << "App_Relaunched" << QString();
        QTest::newRow("$identify") << "$identify" << QString();
    }

    void canonicalNames()
    {
        QFETCH(QString, event);
        QFETCH(QString, canonical);
        // value_or turns "no mapping" into an empty string, which compares equal to the null rows.
        QCOMPARE(Analytics::canonicalAppEventName(event).value_or(QString()), canonical);
    }

    void mirror_data()
    {
        QTest::addColumn<QString>("key"); // null: the stand-in's own key
        QTest::addColumn<bool>("sent");
        QTest::newRow("configured") << QString() << true;
        QTest::newRow("no key") << QStringLiteral("") << false;
        QTest::newRow("placeholder key") << QStringLiteral("REPLACE_WITH_PROJECT_KEY") << false;
    }

    // Of the three tracks, only settings_viewed is on the canonical list; the already-prefixed
    // name is sent but not mirrored. The sink gets the full map: the caller's keys, the context,
    // and the keys Analytics adds.
    void mirror()
    {
        QFETCH(QString, key);
        QFETCH(bool, sent);
        installSink();
        Analytics::publishContext(signedOutContext());
        m_service->installAsAnalytics(key);
        Analytics::track(QStringLiteral("settings_viewed"), {{QStringLiteral("surface"), QStringLiteral("tray")}});
        Analytics::track(QStringLiteral("plumet_created"));
        Analytics::track(QStringLiteral("plumetta_app_relaunched"));

        // Only the listed event, synchronously, under its canonical name and with the full map.
        QCOMPARE(m_sink.size(), 1);
        QCOMPARE(m_sink.at(0).name, QStringLiteral("settings_opened"));
        const QVariantMap p = m_sink.at(0).properties;
        QCOMPARE(p.value("surface").toString(), QStringLiteral("tray"));
        QCOMPARE(p.value("auth_state").toString(), QStringLiteral("signed_out"));
        QVERIFY(isDevId(p.value("distinct_id").toString()));
        QCOMPARE(p.value("source").toString(), QStringLiteral("plumetta-mac"));
        QCOMPARE(p.value("install_id").toString(), Analytics::cachedInstallID());

        if (sent) {
            // With a working key, all three go out in call order, each with the prefix once.
            QTRY_COMPARE(m_service->captures().size(), 3);
            QCOMPARE(m_service->events(),
                     (QStringList{"plumetta_settings_viewed", "plumetta_plumet_created", "plumetta_app_relaunched"}));
        } else {
            // Without one, the sentinel check reinstalls a working key and shows that none of the
            // three went out.
            QVERIFY(nothingSentBefore());
        }
    }

    // Traces each QVariant type into JSON. A QDateTime of 10:11:12.345 at UTC+1 becomes 09:11:12Z,
    // in UTC and whole seconds. The URL's space becomes %20, QVariantHash and QStringList become
    // an object and an array, a QUuid becomes its braced string, and an empty map stays an object.
    // The same rules hold inside nested maps and lists.
    void normalisation()
    {
        const QDateTime when(QDate(2026, 3, 4), QTime(10, 11, 12, 345), Qt::OffsetFromUTC, 3600);
        const QVariantMap properties{
            {"text", QStringLiteral("hello")},
            {"integer", 42},
            {"big", qint64(1) << 40},
            {"double", 2.5},
            {"yes", true},
            {"no", false},
            {"date", when},
            {"url", QUrl(QStringLiteral("https://example.com/a b?q=1#f"))},
            {"nested", QVariantMap{{"when", when}, {"flag", true}, {"list", QVariantList{1, "two", when}}}},
            {"hash", QVariantHash{{"k", 1}}},
            {"strings", QStringList{"a", "b"}},
            {"uuid", QVariant::fromValue(QUuid(QStringLiteral("01234567-89ab-cdef-0123-456789abcdef")))},
            {"empty", QVariantMap()},
        };
        const QJsonObject p = trackOne(QStringLiteral("normalised"), properties).properties;
        QCOMPARE(p.value("text"), QJsonValue(QStringLiteral("hello")));
        QCOMPARE(p.value("integer"), QJsonValue(42));
        // JSON numbers are doubles, so the 64-bit value is compared as one; 2^40 is exact in a
        // double.
        QCOMPARE(p.value("big"), QJsonValue(double(qint64(1) << 40)));
        QCOMPARE(p.value("double"), QJsonValue(2.5));
        // Booleans stay Booleans, not 1 and 0.
        QVERIFY(p.value("yes").isBool());
        QCOMPARE(p.value("yes").toBool(), true);
        QVERIFY(p.value("no").isBool());
        QCOMPARE(p.value("no").toBool(), false);
        QCOMPARE(p.value("date").toString(), QStringLiteral("2026-03-04T09:11:12Z"));
        QCOMPARE(p.value("url").toString(), QStringLiteral("https://example.com/a%20b?q=1#f"));
        const QJsonObject nested = p.value("nested").toObject();
        QCOMPARE(nested.value("when").toString(), QStringLiteral("2026-03-04T09:11:12Z"));
        QVERIFY(nested.value("flag").isBool());
        QCOMPARE(nested.value("list").toArray(),
                 (QJsonArray{1, QStringLiteral("two"), QStringLiteral("2026-03-04T09:11:12Z")}));
        QCOMPARE(p.value("hash").toObject(), (QJsonObject{{"k", 1}}));
        QCOMPARE(p.value("strings").toArray(), (QJsonArray{"a", "b"}));
        QCOMPARE(p.value("uuid").toString(), QStringLiteral("{01234567-89ab-cdef-0123-456789abcdef}"));
        QVERIFY(p.value("empty").isObject());
    }

    // JSON has no NaN or infinity, so such a value anywhere, even in a list inside a map or held
    // as a float, must make the request fail.
    void nonFiniteNumber_data()
    {
        QTest::addColumn<QVariantMap>("properties");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("NaN") << QVariantMap{{"value", nan}};
        QTest::newRow("infinity") << QVariantMap{{"value", -inf}};
        QTest::newRow("nested NaN") << QVariantMap{{"outer", QVariantMap{{"list", QVariantList{1, nan}}}}};
        QTest::newRow("float NaN") << QVariantMap{{"value", std::numeric_limits<float>::quiet_NaN()}};
    }

    void nonFiniteNumber()
    {
        QFETCH(QVariantMap, properties);
        installSink();
        // Building the request alone is refused, which is checked without sending anything.
        QVERIFY(!Analytics::captureRequest(QStringLiteral("x"), properties));
        // The mirror still happens; the request does not.
        Analytics::track(QStringLiteral("auto_plumet_copied"), properties);
        QCOMPARE(m_sink.size(), 1);
        QVERIFY(nothingSentBefore());
    }

    // A throttle driven by a fake clock is injected so its state can be inspected after opt-out.
    // While opted out, neither track nor identify reaches the sink, spends a throttle token or
    // records a key, and no anonymous id is written to the keychain.
    void optOut()
    {
        FakeClock clock;
        auto throttle = std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production(),
                                                                [&clock] { return clock.now(); });
        Analytics::resetForTesting(throttle);
        installSink();
        Preferences::shared().setValue(kOptOut, true);
        Analytics::track(QStringLiteral("settings_viewed"));
        Analytics::identify(QStringLiteral("ca_abc"));
        QVERIFY(m_sink.isEmpty());
        QCOMPARE(throttle->budgetTokens(), 200.0);
        QCOMPARE(throttle->keyCount(), 0);
        // Opting out also means no anonymous id was created for the dropped events.
        QVERIFY(!KeychainHelper::load(kAnonItem));
        Preferences::shared().setValue(kOptOut, false);
        QVERIFY(nothingSentBefore());
        // Opted in again, the same event is not coalesced with the dropped one.
        m_service->clear();
        QCOMPARE(trackOne(QStringLiteral("settings_viewed")).event, QStringLiteral("plumetta_settings_viewed"));
        // The one sink call is this track's, so the opted-out settings_viewed was never mirrored.
        QCOMPARE(m_sink.size(), 1);
    }

    // Endpoint values with no usable origin: empty, bare slashes, and a URL that carries a path.
    void hostWithoutAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << QString();
        QTest::newRow("slash") << QStringLiteral("/");
        QTest::newRow("slashes") << QStringLiteral("///");
        QTest::newRow("path, not an origin") << QStringLiteral("http://127.0.0.1:9/x");
    }

    void hostWithoutAddress()
    {
        QFETCH(QString, host);
        installSink();
        qputenv("PLUMETTA_ANALYTICS_URL", host.toUtf8());
        // An unusable endpoint yields no capture URL and no request, yet the mirror still fires.
        QVERIFY(!Analytics::captureURL());
        QVERIFY(!Analytics::captureRequest(QStringLiteral("x"), {}));
        Analytics::track(QStringLiteral("settings_viewed"));
        QCOMPARE(m_sink.size(), 1);
        QVERIFY(nothingSentBefore());
    }

    // The capture URL is the base plus /capture/, and a trailing slash on the configured base does
    // not double it. The request gives up after 60 s without transfer.
    void captureUrl()
    {
        QCOMPARE(Analytics::captureURL().value_or(QUrl()),
                 QUrl(m_service->baseUrl().toString() + QStringLiteral("/capture/")));
        qputenv("PLUMETTA_ANALYTICS_URL", m_service->baseUrl().toString().toUtf8() + "/");
        QCOMPARE(Analytics::captureURL().value_or(QUrl()),
                 QUrl(m_service->baseUrl().toString() + QStringLiteral("/capture/")));
        const auto request = Analytics::captureRequest(QStringLiteral("e"), {});
        QVERIFY(request);
        QCOMPARE(request->request.transferTimeout(), 60000);
        // QJsonObject::keys is sorted, so this compares the body's top-level keys alphabetically,
        // not in their written order.
        QCOMPARE(QJsonDocument::fromJson(request->body).object().keys(),
                 (QStringList{"api_key", "event", "properties"}));
    }

    void failedAnswersAreNotRetried_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("500") << false;
        QTest::newRow("dropped connection") << true;
    }

    // A failed request, answered 500 or dropped with no answer (status 0), is sent once. Once the
    // faults are cleared, later events go out in order, each once.
    void failedAnswersAreNotRetried()
    {
        QFETCH(bool, drop);
        if (drop)
            m_service->injectDrop(10);
        else
            m_service->injectStatus(500);
        Analytics::track(QStringLiteral("first"));
        QTRY_VERIFY(!m_service->captures().isEmpty());
        QCOMPARE(m_service->captures().at(0).status, drop ? 0 : 500);
        // A failed event is sent once: neither the application nor the transport (a connection
        // closed with no answer) sends it again.
        QTest::qWait(150);
        QCOMPARE(m_service->captures().size(), 1);
        m_service->clear();
        m_service->clearFaults();
        Analytics::track(QStringLiteral("second"));
        Analytics::track(QStringLiteral("third"));
        QTRY_COMPARE(m_service->captures().size(), 2);
        // Gives a retry time to appear; the list must still hold each event once.
        QTest::qWait(300);
        QCOMPARE(m_service->events(), (QStringList{"plumetta_second", "plumetta_third"}));
    }

    // track on a worker thread mirrors to the sink on that thread and returns while the main
    // thread is blocked in tryAcquire. The network send then waits until the main thread runs its
    // events, which QTRY_COMPARE lets happen.
    void workerThreadNeverWaitsForTheMainThread()
    {
        installSink();
        QSemaphore returned;
        Qt::HANDLE sinkThread = nullptr;
        // Replaces the recording sink with one that notes the thread it runs on.
        Analytics::setAppEventSink(
            [&sinkThread](const QString &, const QVariantMap &) { sinkThread = QThread::currentThreadId(); });
        std::unique_ptr<QThread> worker(QThread::create([&returned] {
            Analytics::track(QStringLiteral("auto_plumet_pasted"));
            returned.release();
        }));
        worker->start();
        // The main thread is busy right here and runs no events: track must return all the same.
        QVERIFY2(returned.tryAcquire(1, 30000), "track waited for the main thread");
        QVERIFY(worker->wait());
        QVERIFY(sinkThread && sinkThread != QThread::currentThreadId());
        // The main thread has run no events yet, so nothing has been sent.
        QVERIFY(m_service->captures().isEmpty());
        // Once the main thread runs its events, the request goes out.
        QTRY_COMPARE(m_service->events(), QStringList{QStringLiteral("plumetta_auto_plumet_pasted")});
    }

    // The rows encode these rules. A current item with dev_ is kept and any legacy item is left
    // alone, while a current item without dev_ is replaced. A legacy id migrates in lower case
    // with dev_ added (ABC-Def becomes dev_abc-def), unless it already has dev_, which keeps its
    // case; the legacy item is then removed. An empty legacy item is ignored and left in place.
    // With nothing usable, a fresh dev_ id is made.
    void anonymousIdMigration_data()
    {
        QTest::addColumn<QString>("current");  // null: no item
        QTest::addColumn<QString>("legacy");   // null: no item
        QTest::addColumn<QString>("expected"); // null: a fresh dev_ id
        QTest::addColumn<bool>("legacyRemains");

        QTest::newRow("nothing stored") << QString() << QString() << QString() << false;
        QTest::newRow("current id") << "dev_current" << QString() << "dev_current" << false;
        QTest::newRow("current wins over legacy") << "dev_current"
                                                  << "dev_legacy"
                                                  << "dev_current" << true;
        QTest::newRow("current without dev_ is replaced") << "abc" << QString() << QString() << false;
        QTest::newRow("legacy without dev_") << QString() << "ABC-Def"
                                             << "dev_abc-def" << false;
        QTest::newRow("legacy with dev_ keeps its case") << QString() << "dev_ABC"
                                                         << "dev_ABC" << false;
        QTest::newRow("bad current, legacy migrates") << "abc"
                                                      << "Legacy"
                                                      << "dev_legacy" << false;
        QTest::newRow("empty legacy") << QString() << "" << QString() << true;
    }

    void anonymousIdMigration()
    {
        QFETCH(QString, current);
        QFETCH(QString, legacy);
        QFETCH(QString, expected);
        QFETCH(bool, legacyRemains);
        // Only non-null columns are written, so a null one means no item at all.
        if (!current.isNull())
            KeychainHelper::save(current, kAnonItem);
        if (!legacy.isNull())
            KeychainHelper::save(legacy, kLegacyItem);

        const QString id = Analytics::anonymousDistinctID();
        if (expected.isNull())
            QVERIFY2(isDevId(id), qPrintable(id));
        else
            QCOMPARE(id, expected);
        // The returned id must also be what the keychain now holds under the current item.
        QCOMPARE(KeychainHelper::load(kAnonItem).value_or(QString()), id);
        QCOMPARE(KeychainHelper::load(kLegacyItem).has_value(), legacyRemains);
        // Stable from then on.
        QCOMPARE(Analytics::anonymousDistinctID(), id);
    }

    // With the keychain refusing writes, migration must not delete the legacy item it could not
    // replace. Once writes work again, the legacy dev_old migrates and is returned.
    void migrationKeepsLegacyWhenTheNewItemCannotBeStored()
    {
        KeychainHelper::save(QStringLiteral("dev_old"), kLegacyItem);
        m_env->secrets().setFailure(-25308); // interaction not allowed: nothing can be written
        // The result is ignored: only the effect on the stored items matters here.
        Analytics::anonymousDistinctID();
        m_env->secrets().setFailure(std::nullopt);
        QCOMPARE(KeychainHelper::load(kLegacyItem).value_or(QString()), QStringLiteral("dev_old"));
        QCOMPARE(Analytics::anonymousDistinctID(), QStringLiteral("dev_old"));
    }

    // Opting out sets the preference and removes both keychain items. Opting back in makes a new
    // dev_ id at once, different from the old one, so no anonymous identity carries across an
    // opt-out.
    void optingOutAndBackIn()
    {
        const QString first = Analytics::anonymousDistinctID();
        KeychainHelper::save(QStringLiteral("legacy"), kLegacyItem);
        Analytics::setOptedOut(true);
        QVERIFY(Preferences::shared().boolValue(kOptOut));
        QVERIFY(!KeychainHelper::load(kAnonItem));
        QVERIFY(!KeychainHelper::load(kLegacyItem));

        Analytics::setOptedOut(false);
        QVERIFY(!Preferences::shared().boolValue(kOptOut));
        const std::optional<QString> second = KeychainHelper::load(kAnonItem);
        QVERIFY(second);
        QVERIFY(isDevId(*second));
        QVERIFY(*second != first);
    }
};

// Creates a QCoreApplication rather than a GUI one, then runs the test slots.
QTEST_GUILESS_MAIN(TestAnalytics)
#include "tst_analytics.moc"
