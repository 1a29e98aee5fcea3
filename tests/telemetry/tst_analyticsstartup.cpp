#include "foundation/KeychainHelper.h"
#include "platform/Preferences.h"
#include "support/StandInAnalyticsService.h"
#include "support/StandInIdentityService.h"
#include "support/TestAnalytics.h"
#include "support/TestApp.h"
#include "support/TestEnvironment.h"
#include "telemetry/Analytics.h"
#include "telemetry/GeoProbeClient.h"

#include <QtTest>

// The application's start-up with the real analytics and region probe behind it, as main() wires
// them.
class TestAnalyticsStartup : public QObject
{
    Q_OBJECT

    const QString kAnonItem = QStringLiteral("analytics.anonymousDistinctId");

private Q_SLOTS:
    void init()
    {
        // Cleared so that a value set in the shell running the tests cannot configure a service
        // for a test.
        for (const char *name : {"PLUMETTA_ANALYTICS_URL", "PLUMETTA_ANALYTICS_KEY", "PLUMETTA_IDENTITY_URL"})
            qunsetenv(name);
        Analytics::resetForTesting();
        TestAnalytics::setTrack(&Analytics::track);
    }

    void cleanup()
    {
        TestAnalytics::setTrack({});
        Analytics::resetForTesting();
    }

    void anonymousIdOnlyWhenOptedIn_data()
    {
        QTest::addColumn<bool>("optedOut");
        QTest::newRow("opted in") << false;
        QTest::newRow("opted out") << true;
    }

    void anonymousIdOnlyWhenOptedIn()
    {
        QFETCH(bool, optedOut);
        TestEnvironment env;
        // Written before TestApp is built so start-up reads it; only the opted-in row should leave
        // a keychain id, and it is prefixed dev_.
        Preferences::shared().setValue(QStringLiteral("plumetta.analytics.optOut"), optedOut);
        TestApp app;
        const std::optional<QString> id = KeychainHelper::load(kAnonItem);
        QCOMPARE(id.has_value(), !optedOut);
        if (id)
            QVERIFY(id->startsWith(QStringLiteral("dev_")));
    }

    void configuredLaunchPostsRelaunchAndProbesRegion()
    {
        TestEnvironment env;
        StandInAnalyticsService analytics;
        analytics.installAsAnalytics();
        StandInIdentityService identity;
        identity.setGeoAnswer(200, R"({"eu": true})");
        identity.installAsIdentity();

        TestApp app;
        // Polled because the posts arrive asynchronously; one launch must produce exactly these
        // two, in this order.
        QTRY_COMPARE(analytics.events(), (QStringList{"plumetta_app_first_opened", "plumetta_app_relaunched"}));
        const QString anon = KeychainHelper::load(kAnonItem).value_or(QString());
        QVERIFY(anon.startsWith(QStringLiteral("dev_")));
        for (const auto &capture : analytics.captures())
            QCOMPARE(capture.properties.value("distinct_id").toString(), anon);
        QVERIFY(analytics.violations().isEmpty());
        QTRY_COMPARE(GeoProbeClient::cachedIsEU(), std::optional<bool>(true));
        QCOMPARE(identity.requests().size(), 1);
    }

    void nothingConfiguredSendsNothing()
    {
        TestEnvironment env;
        // Both listen, neither is configured.
        StandInAnalyticsService analytics;
        StandInIdentityService identity;
        {
            TestApp app;
            QCoreApplication::processEvents();
        }
        // Configured now, a later event is the only one that arrives.
        analytics.installAsAnalytics();
        Analytics::track(QStringLiteral("sentinel"));
        QTRY_COMPARE(analytics.captures().size(), 1);
        // Once the sentinel arrives, a short wait lets any late start-up post show up as an extra
        // event; the tracked name arrives with the plumetta_ prefix.
        QTest::qWait(100);
        QCOMPARE(analytics.events(), QStringList{QStringLiteral("plumetta_sentinel")});
        QVERIFY(identity.requests().isEmpty());
        QVERIFY(!GeoProbeClient::cachedIsEU());
    }
};

QTEST_MAIN(TestAnalyticsStartup)
#include "tst_analyticsstartup.moc"
