/*
 * Checks how the error-telemetry consent rules combine a stored choice, a cached region answer and
 * the prompt-shown flags. It also checks how GeoProbeClient fills that region cache from the
 * /api/geo answer of a StandInIdentityService. QtTest calls init and cleanup around every data
 * row, so each row gets a new TestEnvironment. Rows write raw values through Preferences, then
 * read the outcome only through ErrorTelemetryConsent's static queries and
 * GeoProbeClient::cachedIsEU. Probes are asynchronous tasks that each test waits on with TaskWait,
 * and the last tests count turnedOff emissions against isEnabled going from true to false.
 */
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "support/StandInIdentityService.h"
#include "support/TaskWait.h"
#include "support/TestEnvironment.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "telemetry/GeoProbeClient.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

namespace {

using Keys = ErrorTelemetryConsent::Keys;
using Endpoint = StandInIdentityService::Endpoint;

// Three states let a row leave a key unwritten, which the consent rules treat differently from a
// stored false.
enum class Stored { absent, yes, no };

void store(const QString &key, Stored value)
{
    // Absent writes nothing, so the key keeps whatever the fresh environment holds; yes and no are
    // stored as booleans.
    if (value != Stored::absent)
        Preferences::shared().setValue(key, value == Stored::yes);
}

// Runs one geo probe on the shared network object and blocks until its task ends, returning the
// task's bool.
bool probe(const QUrl &identity) { return TaskWait::result(GeoProbeClient::probe(Network::shared(), identity)); }

} // namespace

// Lets Stored travel through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Stored)

class TestConsent : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    // QtTest calls init before each row and cleanup after it, so every row starts with a new
    // environment.
    void init() { m_env = std::make_unique<TestEnvironment>(); }
    void cleanup() { m_env.reset(); }

    void keys()
    {
        // Pins the exact key strings, because values already stored under a key would no longer be
        // found if its text changed.
        QCOMPARE(Keys::enabled, QStringLiteral("corvane.error_telemetry_enabled"));
        QCOMPARE(Keys::optOutShown, QStringLiteral("corvane.error_telemetry_opt_out_shown"));
        QCOMPARE(Keys::euOptInShown, QStringLiteral("corvane.error_telemetry_eu_optin_shown"));
        QCOMPARE(Keys::resolvedIsEU, QStringLiteral("corvane.error_telemetry_eu_region"));
        // The probe writes its answer under the same key that the consent reads as the region,
        // which is how a probe result reaches isEnabled and shouldShowEUOptIn.
        QCOMPARE(GeoProbeClient::userDefaultsKey(), Keys::resolvedIsEU);
    }

    // A stored choice wins over any region and never asks for the EU prompt. With no choice, an EU
    // region defaults to off with the prompt due, while not EU or unknown defaults to on.
    void defaults_data()
    {
        QTest::addColumn<Stored>("choice");
        QTest::addColumn<Stored>("region");
        QTest::addColumn<Stored>("optInShown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("showEUOptIn");

        // Each stored choice is paired with all three regions, giving six rows.
        const Stored any[] = {Stored::absent, Stored::yes, Stored::no};
        for (Stored region : any) {
            const QByteArray r = region == Stored::absent ? "absent" : region == Stored::yes ? "EU" : "not EU";
            QTest::newRow(QByteArray("true, " + r).constData())
                << Stored::yes << region << Stored::absent << true << false;
            QTest::newRow(QByteArray("false, " + r).constData())
                << Stored::no << region << Stored::absent << false << false;
        }
        QTest::newRow("absent, EU") << Stored::absent << Stored::yes << Stored::absent << false << true;
        QTest::newRow("absent, not EU") << Stored::absent << Stored::no << Stored::absent << true << false;
        QTest::newRow("absent, absent") << Stored::absent << Stored::absent << Stored::absent << true << false;
        // A true prompt-shown flag stops the prompt but leaves reports off, since only a stored
        // choice turns them on for an EU region.
        QTest::newRow("absent, EU, prompt shown") << Stored::absent << Stored::yes << Stored::yes << false << false;
        // A stored false flag counts as not shown, so the prompt is still due.
        QTest::newRow("absent, EU, prompt flag false") << Stored::absent << Stored::yes << Stored::no << false << true;
    }

    void defaults()
    {
        QFETCH(Stored, choice);
        QFETCH(Stored, region);
        QFETCH(Stored, optInShown);
        QFETCH(bool, enabled);
        QFETCH(bool, showEUOptIn);
        store(Keys::enabled, choice);
        store(Keys::resolvedIsEU, region);
        store(Keys::euOptInShown, optInShown);
        QCOMPARE(ErrorTelemetryConsent::isEnabled(), enabled);
        QCOMPARE(ErrorTelemetryConsent::shouldShowEUOptIn(), showEUOptIn);
        // The cache has a value exactly when the region key was written, whether as true or as
        // false.
        QCOMPARE(GeoProbeClient::cachedIsEU().has_value(), region != Stored::absent);
    }

    void settingsFlow()
    {
        // Fresh install in the EU.
        store(Keys::resolvedIsEU, Stored::yes);
        QVERIFY(!ErrorTelemetryConsent::isEnabled());
        QVERIFY(ErrorTelemetryConsent::shouldShowEUOptIn());
        // Marking the prompt shown ends it even though no choice has been stored yet.
        ErrorTelemetryConsent::markEUOptInShown();
        QVERIFY(!ErrorTelemetryConsent::shouldShowEUOptIn());
        ErrorTelemetryConsent::setEnabled(true);
        QVERIFY(ErrorTelemetryConsent::isEnabled());
        // Once a choice is stored, the prompt stays off.
        QVERIFY(!ErrorTelemetryConsent::shouldShowEUOptIn());

        // A choice outlasts moves between regions.
        ErrorTelemetryConsent::setEnabled(false);
        // An explicit false holds when the region flips to not EU and back, although the default
        // alone would turn reports on outside the EU.
        store(Keys::resolvedIsEU, Stored::no);
        QVERIFY(!ErrorTelemetryConsent::isEnabled());
        store(Keys::resolvedIsEU, Stored::yes);
        QVERIFY(!ErrorTelemetryConsent::isEnabled());

        // The note before turning reports off is due once.
        QVERIFY(ErrorTelemetryConsent::shouldShowOptOutNote());
        ErrorTelemetryConsent::markOptOutNoteShown();
        QVERIFY(!ErrorTelemetryConsent::shouldShowOptOutNote());
        // Marking the note shown writes true under the optOutShown key.
        QVERIFY(Preferences::shared().boolValue(Keys::optOutShown));
    }

    // Only the body decides. A JSON object whose "eu" is a boolean counts whatever the status, and
    // extra keys are ignored. Any other body, including the text "true", the number 1 or null,
    // makes the probe return false and store nothing.
    void probeAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("result");
        QTest::addColumn<Stored>("stored");

        QTest::newRow("eu true") << 200 << QByteArray(R"({"eu": true})") << true << Stored::yes;
        QTest::newRow("eu false") << 200 << QByteArray(R"({"eu": false})") << false << Stored::no;
        QTest::newRow("500 with eu true") << 500 << QByteArray(R"({"eu": true})") << true << Stored::yes;
        QTest::newRow("404 with eu false") << 404 << QByteArray(R"({"eu": false})") << false << Stored::no;
        QTest::newRow("extra keys") << 200 << QByteArray(R"({"eu": true, "country": "FR"})") << true << Stored::yes;
        QTest::newRow("empty 200") << 200 << QByteArray() << false << Stored::absent;
        QTest::newRow("eu as text") << 200 << QByteArray(R"({"eu": "true"})") << false << Stored::absent;
        QTest::newRow("eu as number") << 200 << QByteArray(R"({"eu": 1})") << false << Stored::absent;
        QTest::newRow("eu null") << 200 << QByteArray(R"({"eu": null})") << false << Stored::absent;
        QTest::newRow("no eu") << 200 << QByteArray(R"({})") << false << Stored::absent;
        QTest::newRow("array") << 200 << QByteArray(R"([true])") << false << Stored::absent;
        QTest::newRow("not JSON") << 200 << QByteArray("eu=true") << false << Stored::absent;
    }

    void probeAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, result);
        QFETCH(Stored, stored);
        StandInIdentityService identity;
        identity.setGeoAnswer(status, body);
        // On a usable answer the result is the eu value; otherwise it is false.
        QCOMPARE(probe(identity.baseUrl()), result);
        QCOMPARE(GeoProbeClient::cachedIsEU().has_value(), stored != Stored::absent);
        if (stored != Stored::absent)
            QCOMPARE(*GeoProbeClient::cachedIsEU(), stored == Stored::yes);

        // Each probe sends one GET with an empty body to /api/geo.
        const auto requests = identity.requests(Endpoint::Geo);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).method, QByteArray("GET"));
        QCOMPARE(requests.at(0).path, QStringLiteral("/api/geo"));
        QVERIFY(requests.at(0).body.isEmpty());
        // Prints every rule break the service logged when that list is not empty.
        QVERIFY2(identity.violations().isEmpty(), qPrintable(identity.violations().join(u'\n')));

        // A failed probe leaves an earlier answer in place; a good one replaces it.
        Preferences::shared().setValue(Keys::resolvedIsEU, !result);
        QCOMPARE(probe(identity.baseUrl()), result);
        QCOMPARE(*GeoProbeClient::cachedIsEU(), stored == Stored::absent ? !result : result);
    }

    void probeTransportFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused connection") << QStringLiteral("refused");
        QTest::newRow("dropped connection") << QStringLiteral("drop");
    }

    void probeTransportFailures()
    {
        QFETCH(QString, failure);
        StandInIdentityService identity;
        identity.setGeoAnswer(200, R"({"eu": true})");
        QUrl url = identity.baseUrl();
        if (failure == u"refused") {
            // A port that was free a moment ago and has no listener now.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            // Only the port changes, so the host and scheme stay those of the service's base URL.
            url.setPort(closed.serverPort());
            closed.close();
        } else {
            // The service closes the geo connection without answering, even though an answer is
            // set.
            identity.injectFault(Endpoint::Geo, StandInIdentityService::Fault::dropped(), -1);
        }
        // Both failures give false and leave no cached region, just as a bad body does.
        QCOMPARE(probe(url), false);
        QVERIFY(!GeoProbeClient::cachedIsEU());
    }

    void probeWithoutIdentityAddressSendsNothing()
    {
        StandInIdentityService identity; // listening, but not configured anywhere
        QSignalSpy turnedOff(&ErrorTelemetryConsent::shared(), &ErrorTelemetryConsent::turnedOff);
        // An empty identity URL returns false without any request, cache write or signal.
        QCOMPARE(probe(QUrl()), false);
        QVERIFY(!GeoProbeClient::cachedIsEU());
        QVERIFY(identity.requests().isEmpty());
        QCOMPARE(turnedOff.size(), 0);
    }

    // With no choice, unknown and not-EU regions start on. For those rows, turning off, or a probe
    // that says EU, fires once. An EU default or a stored false is already off, and a stored true
    // ignores the probe.
    void signalOnTrueToFalse_data()
    {
        QTest::addColumn<Stored>("choice");
        QTest::addColumn<Stored>("region");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("signals");

        QTest::newRow("fresh, turned off") << Stored::absent << Stored::absent << "off" << 1;
        QTest::newRow("not EU, turned off") << Stored::absent << Stored::no << "off" << 1;
        QTest::newRow("on, turned off") << Stored::yes << Stored::yes << "off" << 1;
        QTest::newRow("off, turned off again") << Stored::no << Stored::absent << "off" << 0;
        QTest::newRow("EU default, turned off") << Stored::absent << Stored::yes << "off" << 0;
        QTest::newRow("off, turned on") << Stored::no << Stored::absent << "on" << 0;
        QTest::newRow("fresh, turned on") << Stored::absent << Stored::absent << "on" << 0;
        QTest::newRow("fresh, probe says EU") << Stored::absent << Stored::absent << "probe EU" << 1;
        QTest::newRow("not EU, probe says EU") << Stored::absent << Stored::no << "probe EU" << 1;
        QTest::newRow("EU, probe says EU again") << Stored::absent << Stored::yes << "probe EU" << 0;
        QTest::newRow("chosen on, probe says EU") << Stored::yes << Stored::absent << "probe EU" << 0;
        QTest::newRow("fresh, probe says not EU") << Stored::absent << Stored::absent << "probe not EU" << 0;
        QTest::newRow("fresh, probe fails") << Stored::absent << Stored::absent << "probe fails" << 0;
    }

    void signalOnTrueToFalse()
    {
        QFETCH(Stored, choice);
        QFETCH(Stored, region);
        QFETCH(QString, action);
        QFETCH(int, signals);
        store(Keys::enabled, choice);
        store(Keys::resolvedIsEU, region);
        const bool before = ErrorTelemetryConsent::isEnabled();
        // The spy is attached after the starting state is written, so only the action below is
        // counted.
        QSignalSpy turnedOff(&ErrorTelemetryConsent::shared(), &ErrorTelemetryConsent::turnedOff);

        StandInIdentityService identity;
        if (action == u"off") {
            ErrorTelemetryConsent::setEnabled(false);
        } else if (action == u"on") {
            ErrorTelemetryConsent::setEnabled(true);
        } else {
            identity.setGeoAnswer(200,
                                  action == u"probe EU"           ? QByteArray(R"({"eu": true})")
                                      : action == u"probe not EU" ? QByteArray(R"({"eu": false})")
                                                                  : QByteArray("nonsense"));
            // The result is ignored; what matters is the region the probe writes, or leaves alone
            // on "nonsense".
            probe(identity.baseUrl());
        }
        QCOMPARE(turnedOff.size(), signals);
        // Exactly when isEnabled went from true to false.
        QCOMPARE(signals == 1, before && !ErrorTelemetryConsent::isEnabled());
    }
};

// Builds main with a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestConsent)
#include "tst_consent.moc"
