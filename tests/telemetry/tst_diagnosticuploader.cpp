/*
 * Drives DiagnosticUploader against a StandInIdentityService. Manual reports yield a short code or
 * throw DiagnosticError with a user message. Automatic reports go out only when the switch, a
 * stored session, a HEAD health probe and a per-reason hourly throttle in preferences allow it.
 * Each test builds a World, which installs the service, stores a session for kAccount, fixes the
 * clock, resets the DiagnosticLogger and points g_uploader at an uploader with short time-outs;
 * manualOutcome, runAuto and apply rely on that, so they run while a World is alive. Later tests
 * call the builders and caps directly to check size limits, grapheme cuts and that log text
 * survives both Qt's and Python's JSON parsers.
 */
#include "foundation/Constants.h"
#include "foundation/DiagnosticLogger.h"
#include "notes/PlumetStore.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "support/FakeClock.h"
#include "support/HeldKeyringStore.h"
#include "support/PythonRunner.h"
#include "support/StandInIdentityService.h"
#include "support/StoredSessionFixture.h"
#include "support/TaskWait.h"
#include "support/TestEnvironment.h"
#include "telemetry/DiagnosticError.h"
#include "telemetry/DiagnosticUploader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTcpServer>
#include <QtTest>

#include <vector>

using namespace Qt::StringLiterals;

using Endpoint = StandInIdentityService::Endpoint;
using Fault = StandInIdentityService::Fault;

namespace {

const QString kAccount = u"ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"_s;
const QString kReason = u"sync_stalled"_s;
// Preference map from a reason to the seconds of that reason's last completed automatic report.
const QString kThrottleKey = u"corvane.diagnostic_throttle"_s;
// These user messages are compared exactly by the tables.
const QString kNotSignedIn = u"Sign in to Plumetta before sending a report."_s;
const QString kInFlight = u"A diagnostic report is already being sent."_s;
const QString kTransport = u"Couldn't reach the diagnostics server. Check your network and try again."_s;
const QString kMalformed = u"The diagnostics server returned an unexpected response."_s;
// Short time-outs so the "no answer" cases end quickly.
constexpr int kProbeMs = 1000;
// Failure rows delay answers four times past these limits, so the uploader's own time-out ends the
// wait first.
constexpr int kPostMs = 3000;

// Reads the report out of an archive with Python's zipfile: the names and diagnostic.json.
constexpr auto kReportReader = R"PY(
import sys, io, json, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
assert z.testzip() is None
print(json.dumps({"names": z.namelist(), "report": json.loads(z.read("diagnostic.json"))}))
)PY";

// The uploader of the world under test (with short time-outs), else the process's.
DiagnosticUploader *g_uploader = nullptr;
// Outside a World this falls back to the process-wide uploader.
DiagnosticUploader &uploader() { return g_uploader ? *g_uploader : DiagnosticUploader::shared(); }

// "code:<short code>" or "error:<message>".
QString manualOutcome()
{
    // Folding both endings into one string lets a row compare a single expected value;
    // manualFailures strips the six-character "error:" prefix.
    try {
        return u"code:"_s + TaskWait::result(uploader().uploadManualAsync());
    } catch (const DiagnosticError &e) {
        return u"error:"_s + e.userMessage();
    }
}

// The task returns nothing, so an automatic report is seen only through the service's records and
// the throttle map.
void runAuto(const QString &reason = kReason) { TaskWait::result(uploader().uploadAuto(reason)); }

// An address where nothing listens.
QByteArray refusingAddress()
{
    // Port 0 lets the system pick a free port. Closing the server leaves nothing listening there,
    // so connections to it are refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return "http://127.0.0.1:" + QByteArray::number(port);
}

// Members are built in declaration order: env first, then the clock before scopedClock takes its
// address, then the service before the session it creates. The destructor body clears g_uploader
// before any member, shortUploader included, is destroyed.
struct World
{
    // The start instant carries 250 ms, so millisecond parts show up in timestamps.
    World()
        : clock(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9, 250), QTimeZone::utc()))
        , scopedClock(&clock)
    {
        // Setup rows later change or remove the identity address environment variable after this
        // install.
        identity.installAsIdentity();
        session = identity.createSession(kAccount);
        // Stores the session token so the uploader sees a signed-in account; signedOut and
        // tokenWithoutPrefix remove or replace it.
        StoredSessionFixture::store(session.cas, kAccount);
        // Drops log entries from earlier tests, so a report holds only what this test logs.
        DiagnosticLogger::shared().resetForTesting();
        g_uploader = &shortUploader;
    }
    ~World()
    {
        g_uploader = nullptr;
        DiagnosticLogger::shared().resetForTesting();
    }

    // Seconds with the millisecond fraction, the unit in which throttle entries are written and
    // compared.
    double nowSeconds() const { return double(clock.now().toMSecsSinceEpoch()) / 1000.0; }
    QVariantMap throttle() const { return Preferences::shared().value(kThrottleKey).toMap(); }
    qsizetype posts() const { return identity.requests(Endpoint::Diagnostics).size(); }

    TestEnvironment env;
    FakeClock clock;
    ScopedClock scopedClock;
    StandInIdentityService identity;
    StandInIdentityService::Session session;
    // Probe and POST time-outs of 1,000 and 3,000 ms.
    DiagnosticUploader shortUploader{DiagnosticUploader::Timings{kProbeMs, kPostMs}};
};

// The ways of setting the world up that the tables name.
enum class Setup {
    none,
    signedOut,
    tokenWithoutPrefix,
    noIdentityAddress,
    refusedConnection,
};

// Runs after the World is built, so each case overrides one piece of its signed-in, reachable
// setup.
void apply(World &w, Setup setup)
{
    switch (setup) {
    case Setup::none: break;
    case Setup::signedOut: StoredSessionFixture::remove(); break;
    // Prefixing tok_ gives a stored token that the tables expect to be read as signed out.
    case Setup::tokenWithoutPrefix: StoredSessionFixture::store(u"tok_"_s + w.session.cas, kAccount); break;
    case Setup::noIdentityAddress: qunsetenv("PLUMETTA_IDENTITY_URL"); break;
    // Points the identity address at a local port with no listener.
    case Setup::refusedConnection: qputenv("PLUMETTA_IDENTITY_URL", refusingAddress()); break;
    }
}

QJsonObject readArchive(const QByteArray &archive)
{
    const auto out = PythonRunner::run(QString::fromUtf8(kReportReader), {}, archive);
    // Gives an empty object when Python fails, so the checks that follow fail instead of reading a
    // missing value.
    return out ? QJsonDocument::fromJson(*out).object() : QJsonObject();
}

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestDiagnosticUploader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests and gives the logger a null disk writer.
    void initTestCase() { DiagnosticLogger::shared().setDiskWriterForTesting(nullptr); }

    // --- manual reports --------------------------------------------------------------------------

    void manualReportReachesTheService()
    {
        World w;
        PlumetStore store;
        store.activate(kAccount);
        store.createPlumet(u"one"_s, QString());
        store.createPlumet(u"two"_s, QString());
        uploader().setPlumetStore(&store);
        // Resets after the store is set up, so the buffer holds only the two lines logged next, as
        // the size check expects.
        DiagnosticLogger::shared().resetForTesting();
        DiagnosticLogger::shared().log(u"info"_s, u"sync"_s, u"first line"_s);
        // A start at .250 plus 1,500 ms puts the second entry at 07:08:10.750. The capture time is
        // the same, since the clock does not move again.
        w.clock.advance(1500);
        DiagnosticLogger::shared().log(u"error"_s, u"auth"_s, u"second \"line\" é"_s);
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        QCOMPARE(logged.size(), 2);

        // The service numbers short codes per report, DX-1 then DX-2.
        QCOMPARE(manualOutcome(), u"code:DX-1"_s);
        QCOMPARE(w.identity.violations(), QStringList());
        // A manual report skips the health probe that automatic ones send.
        QVERIFY(w.identity.requests(Endpoint::Health).isEmpty());
        const auto request = w.identity.requests(Endpoint::Diagnostics).value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        // The bearer token is the stored session's token exactly as written.
        QCOMPARE(request.header("authorization"), "Bearer " + w.session.cas.toUtf8());
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        QVERIFY(request.header("content-type").startsWith("multipart/form-data; boundary=plumetta-diag-"));

        QCOMPARE(w.identity.diagnosticReports().size(), 1);
        const auto report = w.identity.diagnosticReports().first();
        // The archive name carries the clock's seconds since the epoch.
        QCOMPARE(report.filename, u"plumetta-mac-%1.zip"_s.arg(w.clock.now().toSecsSinceEpoch()));
        // The OS name is cut to 128 user-perceived characters, and extra counts the two notes
        // created in the attached store.
        const QJsonObject expectedMetadata{
            {u"kind"_s, u"manual"_s},
            {u"session_id"_s, QJsonValue::Null},
            {u"client_kind"_s, u"plumetta-mac"_s},
            {u"client_version"_s, Constants::version()},
            {u"client_role"_s, QJsonValue::Null},
            {u"os_version"_s, DiagnosticUploader::firstGraphemes(QSysInfo::prettyProductName(), 128)},
            {u"terminate_reason"_s, QJsonValue::Null},
            {u"codec"_s, QJsonValue::Null},
            {u"extra"_s, QJsonObject{{u"plumet_count"_s, 2}}},
        };
        QCOMPARE(report.metadata, expectedMetadata);

        // The archive opens with the standard library and holds the report with the log.
        const QJsonObject opened = readArchive(report.archive);
        QCOMPARE(opened.value(u"names"_s).toArray(), QJsonArray{u"diagnostic.json"_s});
        const QJsonObject file = opened.value(u"report"_s).toObject();
        // QJsonObject keeps keys sorted, so this fixes the order and also shows that no other key
        // is present.
        QCOMPARE(file.keys(), (QStringList{u"captured_at"_s, u"log_buffer"_s, u"schema_version"_s, u"stats"_s}));
        QCOMPARE(file.value(u"schema_version"_s).toInt(), 1);
        QCOMPARE(file.value(u"captured_at"_s).toString(), u"2026-05-06T07:08:10.750Z"_s);
        QJsonArray expectedLog;
        for (const LogEntry &e : logged)
            expectedLog.append(e.toJson());
        QCOMPARE(file.value(u"log_buffer"_s).toArray(), expectedLog);
        QCOMPARE(expectedLog.at(1).toObject().value(u"ts"_s).toString(), u"2026-05-06T07:08:10.750Z"_s);
        const QJsonObject expectedStats{
            {u"app"_s,
             QJsonObject{{u"version"_s, Constants::version()},
                         {u"platform"_s, u"plumetta-mac"_s},
                         {u"session_id"_s, QJsonValue::Null}}},
            {u"extra"_s, QJsonObject{{u"plumet_count"_s, 2}}},
        };
        QCOMPARE(file.value(u"stats"_s).toObject(), expectedStats);

        // A second report gets its own boundary.
        QCOMPARE(manualOutcome(), u"code:DX-2"_s);
        // Each upload picks a new multipart boundary.
        QVERIFY(w.identity.diagnosticReports().at(1).boundary != report.boundary);
        // Detaches the store before it goes out of scope.
        uploader().setPlumetStore(nullptr);
    }

    void manualFailures_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("sends");
        // Sentinel for network-layer text that the test cannot fix in advance: any non-empty
        // message other than the four fixed ones passes.
        const QString networkText = u"<network>"_s;

        // Rows without a session or an identity address fail before sending, and a refused
        // connection reaches no server.
        QTest::newRow("signed out") << Setup::signedOut << 0 << QByteArray() << kNotSignedIn << false;
        QTest::newRow("token without cas_") << Setup::tokenWithoutPrefix << 0 << QByteArray() << kNotSignedIn << false;
        QTest::newRow("no identity address") << Setup::noIdentityAddress << 0 << QByteArray() << kTransport << false;
        QTest::newRow("refused connection") << Setup::refusedConnection << 0 << QByteArray() << networkText << false;
        // Error text wins over message, and a non-text error falls back to message. A body that is
        // not a JSON object gives the HTTP status sentence.
        QTest::newRow("400 with error") << Setup::none << 400 << QByteArray(R"({"error":"bad blob","message":"m"})")
                                        << u"bad blob"_s << true;
        QTest::newRow("400 with message")
            << Setup::none << 400 << QByteArray(R"({"message":"too large"})") << u"too large"_s << true;
        QTest::newRow("400, error not text")
            << Setup::none << 400 << QByteArray(R"({"error":7,"message":"fallback"})") << u"fallback"_s << true;
        QTest::newRow("400 not JSON") << Setup::none << 400 << QByteArray("<html>bad</html>")
                                      << u"Diagnostic upload returned HTTP 400."_s << true;
        QTest::newRow("503 JSON array") << Setup::none << 503 << QByteArray(R"(["error"])")
                                        << u"Diagnostic upload returned HTTP 503."_s << true;
        // A 2xx answer without a non-empty text short_code counts as malformed, whether the status
        // is 200 or 201.
        QTest::newRow("2xx, empty short code")
            << Setup::none << 200 << QByteArray(R"({"short_code":""})") << kMalformed << true;
        QTest::newRow("2xx, short code not text")
            << Setup::none << 201 << QByteArray(R"({"short_code":42})") << kMalformed << true;
        QTest::newRow("2xx, not JSON") << Setup::none << 200 << QByteArray("ok") << kMalformed << true;
        // -1: the connection is dropped; -2: no answer within the time-out; -3: the session expired.
        QTest::newRow("dropped connection") << Setup::none << -1 << QByteArray() << networkText << true;
        QTest::newRow("no answer in time") << Setup::none << -2 << QByteArray() << Network::timedOutText() << true;
        QTest::newRow("expired session") << Setup::none << -3 << QByteArray() << u"unauthorized"_s << true;
    }

    void manualFailures()
    {
        QFETCH(Setup, setup);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(bool, sends);
        World w;
        apply(w, setup);
        // A positive status sets the HTTP answer, -1 drops the connection, -2 delays the answer
        // and -3 expires the token; zero leaves the POST alone. The delay is 12,000 ms against the
        // 3,000 ms POST time-out, so the uploader gives up with the network's timed-out text.
        if (status > 0)
            w.identity.injectFault(Endpoint::Diagnostics, Fault::withStatus(status, body), -1);
        else if (status == -1)
            w.identity.injectFault(Endpoint::Diagnostics, Fault::dropped(), -1);
        else if (status == -2)
            w.identity.injectFault(Endpoint::Diagnostics, Fault::delayed(kPostMs * 4), -1);
        else if (status == -3)
            w.identity.expireToken(w.session.cas);

        for (int attempt = 0; attempt < 2; ++attempt) {
            // The second attempt shows the in-flight mark was cleared.
            const QString outcome = manualOutcome();
            QVERIFY2(outcome.startsWith(u"error:"_s), qPrintable(outcome));
            // Drops the six characters of "error:".
            const QString message = outcome.mid(6);
            if (expected == u"<network>"_s) {
                QVERIFY(!message.isEmpty());
                for (const QString &other : {kNotSignedIn, kInFlight, kTransport, kMalformed})
                    QVERIFY(message != other);
            } else {
                QCOMPARE(message, expected);
            }
        }
        // Posts happen only on rows that get past the session and address checks.
        QCOMPARE(w.posts() > 0, sends);
        QVERIFY(w.identity.requests(Endpoint::Health).isEmpty());
        // (An answer that came too late was kept by the service all the same.)
        if (status != -2)
            QVERIFY(w.identity.diagnosticReports().isEmpty());
        QCOMPARE(w.identity.violations(), QStringList());
    }

    // The stored session is read away from the main thread: while the keyring does not answer, a
    // report waits for it without holding that thread, and is sent once the keyring answers.
    void keyringThatHangsLeavesTheThreadFree_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::newRow("manual") << true;
        QTest::newRow("automatic") << false;
    }

    void keyringThatHangsLeavesTheThreadFree()
    {
        QFETCH(bool, manual);
        World w;
        HeldKeyringStore held;
        // Installs a keyring that can block reads as the shared secret store. The guard puts the
        // environment's store back however the test ends.
        SecretStore::setShared(&held);
        const auto restore = qScopeGuard([&w] { SecretStore::setShared(&w.env.secrets()); });
        // Stores the session again, now in the held store, because the World wrote it to the
        // environment's store.
        StoredSessionFixture::store(w.session.cas, kAccount);
        // From here on, reads of the stored session block until released.
        held.holding = true;
        // Keeps the started task alive in an optional until it is awaited below, whichever kind
        // the row starts.
        std::optional<QCoro::Task<QString>> manualTask;
        std::optional<QCoro::Task<void>> automaticTask;
        if (manual)
            manualTask.emplace(uploader().uploadManualAsync());
        else
            automaticTask.emplace(uploader().uploadAuto(kReason));
        // Back here while the read still waits on the keyring.
        QTRY_VERIFY(held.waiting);
        // Nothing is posted while the read waits on the keyring.
        QCOMPARE(w.posts(), 0);

        held.holding = false;
        // Clears the hold and releases the one waiting read, after which the report goes out.
        held.letGo(1);
        if (manual)
            QCOMPARE(TaskWait::result(std::move(*manualTask)), u"DX-1"_s);
        else
            TaskWait::result(std::move(*automaticTask));
        QCOMPARE(w.posts(), 1);
    }

    void secondManualReportWhileOneRuns()
    {
        World w;
        // Held answers keep the POST open, so the first report stays in flight.
        w.identity.injectFault(Endpoint::Diagnostics, Fault::held());
        QString first;
        // The coroutine writes the code into first when its upload ends; task keeps it alive
        // meanwhile.
        auto runFirst = [&first]() -> QCoro::Task<void> { first = co_await uploader().uploadManualAsync(); };
        auto task = runFirst();
        // Waits until the service holds the first POST.
        QTRY_COMPARE(w.identity.heldCount(), 1);

        // The second call fails at once with the in-flight message and sends nothing, as the post
        // count still at one shows.
        QCOMPARE(manualOutcome(), u"error:"_s + kInFlight);
        QCOMPARE(w.posts(), 1);
        QVERIFY(first.isEmpty());

        // Once released, the first report gets DX-1, and a later call is accepted again and gets
        // DX-2.
        w.identity.releaseHeld();
        QTRY_COMPARE(first, u"DX-1"_s);
        QCOMPARE(manualOutcome(), u"code:DX-2"_s);
    }

    // --- automatic reports -----------------------------------------------------------------------

    void automaticConditions_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QVariant>("enabled");    // "plumetta.diagnosticsEnabled"; invalid: absent
        QTest::addColumn<QVariant>("lastReport"); // seconds before now; a string: not a number
        QTest::addColumn<QString>("recordedReason");
        QTest::addColumn<int>("probe"); // the health answer's status; -1 dropped, -2 too late
        QTest::addColumn<bool>("sent");

        // An invalid QVariant leaves the switch or the throttle entry unwritten.
        const QVariant absent;
        // An absent switch counts as on.
        QTest::newRow("defaults") << Setup::none << absent << absent << kReason << 0 << true;
        QTest::newRow("switch on") << Setup::none << QVariant(true) << absent << kReason << 0 << true;
        QTest::newRow("switch off") << Setup::none << QVariant(false) << absent << kReason << 0 << false;
        QTest::newRow("signed out") << Setup::signedOut << absent << absent << kReason << 0 << false;
        QTest::newRow("token without cas_") << Setup::tokenWithoutPrefix << absent << absent << kReason << 0 << false;
        QTest::newRow("no identity address") << Setup::noIdentityAddress << absent << absent << kReason << 0 << false;
        QTest::newRow("refused connection") << Setup::refusedConnection << absent << absent << kReason << 0 << false;
        // A throttle entry 3,599 s old blocks the report. At 3,600 s the hour has passed and it
        // goes out.
        QTest::newRow("3,599 s after the last") << Setup::none << absent << QVariant(3599.0) << kReason << 0 << false;
        QTest::newRow("3,600 s after the last") << Setup::none << absent << QVariant(3600.0) << kReason << 0 << true;
        // The throttle is kept per reason, so an entry for "other" does not block kReason.
        QTest::newRow("another reason just now") << Setup::none << absent << QVariant(0.0) << u"other"_s << 0 << true;
        // An entry that is not a number counts as no entry.
        QTest::newRow("entry not a number")
            << Setup::none << absent << QVariant(u"yesterday"_s) << kReason << 0 << true;
        // Health answers below 500 still let the report go. A status of 500 and above, a drop, or
        // no answer within 4,000 ms against the 1,000 ms probe time-out stops it.
        QTest::newRow("probe 404") << Setup::none << absent << absent << kReason << 404 << true;
        QTest::newRow("probe 499") << Setup::none << absent << absent << kReason << 499 << true;
        QTest::newRow("probe 500") << Setup::none << absent << absent << kReason << 500 << false;
        QTest::newRow("probe 503") << Setup::none << absent << absent << kReason << 503 << false;
        QTest::newRow("probe dropped") << Setup::none << absent << absent << kReason << -1 << false;
        QTest::newRow("probe too late") << Setup::none << absent << absent << kReason << -2 << false;
    }

    void automaticConditions()
    {
        QFETCH(Setup, setup);
        QFETCH(QVariant, enabled);
        QFETCH(QVariant, lastReport);
        QFETCH(QString, recordedReason);
        QFETCH(int, probe);
        QFETCH(bool, sent);
        World w;
        apply(w, setup);
        if (enabled.isValid())
            Preferences::shared().setValue(u"plumetta.diagnosticsEnabled"_s, enabled);
        QVariantMap map;
        // Number rows store now minus the offset, so 3600.0 writes nowSeconds() - 3600.
        if (lastReport.typeId() == QMetaType::Double)
            map.insert(recordedReason, w.nowSeconds() - lastReport.toDouble());
        else if (lastReport.isValid())
            map.insert(recordedReason, lastReport);
        if (!map.isEmpty())
            Preferences::shared().setValue(kThrottleKey, map);
        if (probe > 0)
            w.identity.injectFault(Endpoint::Health, Fault::withStatus(probe));
        else if (probe == -1)
            w.identity.injectFault(Endpoint::Health, Fault::dropped(), -1);
        else if (probe == -2)
            w.identity.injectFault(Endpoint::Health, Fault::delayed(kProbeMs * 4));

        runAuto();
        QCOMPARE(w.identity.violations(), QStringList());
        QCOMPARE(w.identity.diagnosticReports().size(), sent ? 1 : 0);
        // A sent report records exactly the fixed clock's now. Unsent rows either have no kReason
        // entry or keep an older one, such as now - 3599.
        QCOMPARE(w.throttle().contains(kReason) && w.throttle().value(kReason).typeId() == QMetaType::Double
                     && w.throttle().value(kReason).toDouble() == w.nowSeconds(),
                 sent);
        if (sent) {
            const QJsonObject metadata = w.identity.diagnosticReports().first().metadata;
            QCOMPARE(metadata.value(u"kind"_s).toString(), u"auto"_s);
            QCOMPARE(metadata.value(u"terminate_reason"_s).toString(), kReason);
            // Without a note store: no count in the metadata.
            QCOMPARE(metadata.value(u"extra"_s).toObject(), QJsonObject());
            // Exactly one health probe, sent as HEAD.
            QCOMPARE(w.identity.requests(Endpoint::Health).size(), 1);
            QCOMPARE(w.identity.requests(Endpoint::Health).first().method, QByteArray("HEAD"));
        }
        // With the switch off nothing reaches the service, not even the probe.
        if (enabled == QVariant(false))
            QVERIFY(w.identity.requests().isEmpty());
    }

    void automaticRecordsOnlyACompletedPost_data()
    {
        QTest::addColumn<int>("status"); // -1: dropped
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("recorded");
        // Status 0 injects nothing, so the POST gets a normal short code.
        QTest::newRow("short code") << 0 << QByteArray() << true;
        // A 2xx answer without a usable short code still counts as completed for the throttle.
        QTest::newRow("2xx without a short code") << 200 << QByteArray(R"({"short_code":""})") << true;
        QTest::newRow("2xx not JSON") << 202 << QByteArray("accepted") << true;
        // A 500 or a drop records nothing.
        QTest::newRow("500") << 500 << QByteArray() << false;
        QTest::newRow("dropped") << -1 << QByteArray() << false;
    }

    void automaticRecordsOnlyACompletedPost()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, recorded);
        World w;
        if (status > 0)
            w.identity.injectFault(Endpoint::Diagnostics, Fault::withStatus(status, body));
        else if (status == -1)
            w.identity.injectFault(Endpoint::Diagnostics, Fault::dropped(), -1);
        runAuto();
        // (The network layer sends a request again once when its connection is dropped.)
        const qsizetype posts = w.posts();
        // At least one POST, since a dropped connection may be sent twice.
        QVERIFY(posts >= 1);
        QCOMPARE(w.throttle().contains(kReason), recorded);

        // The next trigger a minute later: skipped after a completed POST, tried again otherwise.
        w.clock.advance(60 * 1000);
        runAuto();
        QCOMPARE(w.posts() > posts, !recorded);
        QCOMPARE(w.identity.violations(), QStringList());
    }

    // Triggers that arrive while the reason's report is still being sent are skipped: a burst of
    // failed uploads sends one report. Other reasons go their own way.
    void burstOfTriggersSendsOneReport()
    {
        World w;
        w.identity.injectFault(Endpoint::Diagnostics, Fault::held(), 2);
        std::vector<QCoro::Task<void>> running;
        // Three kReason triggers and one "other" trigger start together; only the first of each
        // reason goes ahead.
        for (int i = 0; i < 3; ++i)
            running.push_back(uploader().uploadAuto(kReason));
        running.push_back(uploader().uploadAuto(u"other"_s));
        // Two held POSTs means one report per reason is in flight.
        QTRY_COMPARE(w.identity.heldCount(), 2);
        // A trigger one second later is still skipped while kReason's report is in flight.
        w.clock.advance(1000);
        running.push_back(uploader().uploadAuto(kReason));
        // Gives a wrongly started upload 50 ms to reach the service before the counts are checked.
        QTest::qWait(50);
        // One health probe and one POST per reason.
        QCOMPARE(w.identity.requests(Endpoint::Health).size(), 2);
        QCOMPARE(w.posts(), 2);

        w.identity.releaseHeld();
        QTRY_COMPARE(w.identity.diagnosticReports().size(), 2);
        QTRY_VERIFY(w.throttle().contains(kReason) && w.throttle().contains(u"other"_s));
        // Finishes every task, including the skipped ones.
        for (auto &task : running)
            TaskWait::result(std::move(task));

        // Once it has gone, the hour's throttle decides.
        runAuto();
        // The recorded kReason entry is only a second old, so this trigger sends nothing.
        QCOMPARE(w.posts(), 2);

        // A failed report frees its reason for the next trigger.
        w.identity.injectFault(Endpoint::Diagnostics, Fault::withStatus(500));
        runAuto(u"third"_s);
        runAuto(u"third"_s);
        // Two more posts but only one more report: one "third" POST got 500 and recorded nothing,
        // leaving the reason free for the other trigger.
        QCOMPARE(w.posts(), 4);
        QCOMPARE(w.identity.diagnosticReports().size(), 3);
    }

    // --- the documents -----------------------------------------------------------------------------

    void metadataCuts_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        // terminate_reason is cut to 64 user-perceived characters.
        QTest::newRow("short") << kReason << kReason;
        QTest::newRow("64 characters") << QString(64, u'r') << QString(64, u'r');
        QTest::newRow("70 characters") << QString(70, u'r') << QString(64, u'r');
        // User-perceived characters: a letter with a combining accent is one, so is a family emoji.
        const QString accented = u"e\u0301"_s;
        QTest::newRow("combining accents") << accented.repeated(70) << accented.repeated(64);
        const QString family = u"👨‍👩‍👧"_s;
        // The leading x takes one of the 64, leaving 63 families.
        QTest::newRow("emoji sequences") << u"x"_s + family.repeated(70) << u"x"_s + family.repeated(63);
        const QString flag = u"🇫🇷"_s;
        // Each flag is one pair of regional indicators counted as one character, so 65 flags
        // become 64.
        QTest::newRow("flags") << flag.repeated(65) << flag.repeated(64);
    }

    void metadataCuts()
    {
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        World w;
        const QJsonObject metadata = QJsonDocument::fromJson(uploader().buildMetadata(u"auto"_s, reason)).object();
        QCOMPARE(metadata.value(u"terminate_reason"_s).toString(), expected);
        // Nine keys, the same set that the manual report's metadata lists.
        QCOMPARE(metadata.size(), 9);
        QCOMPARE(metadata.value(u"os_version"_s).toString(),
                 DiagnosticUploader::firstGraphemes(QSysInfo::prettyProductName(), 128));
    }

    void storeThatIsGoneCountsNothing()
    {
        World w;
        {
            PlumetStore store;
            store.activate(kAccount);
            store.createPlumet(u"one"_s, QString());
            uploader().setPlumetStore(&store);
            const QJsonObject metadata
                = QJsonDocument::fromJson(uploader().buildMetadata(u"manual"_s, std::nullopt)).object();
            QCOMPARE(metadata.value(u"extra"_s).toObject(), (QJsonObject{{u"plumet_count"_s, 1}}));
        }
        // The uploader stops reporting the store once the store is destroyed.
        QVERIFY(!uploader().plumetStore());
        const QJsonObject metadata
            = QJsonDocument::fromJson(uploader().buildMetadata(u"manual"_s, std::nullopt)).object();
        // Without a store the metadata leaves out the count, while the report's stats below give
        // 0.
        QCOMPARE(metadata.value(u"extra"_s).toObject(), QJsonObject());
        const QJsonObject report = QJsonDocument::fromJson(uploader().buildReportJson()).object();
        QCOMPARE(report.value(u"stats"_s).toObject().value(u"extra"_s).toObject(),
                 (QJsonObject{{u"plumet_count"_s, 0}}));
    }

    void extraCap_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QStringList>("kept");
        // {"a":"…"} is 8 bytes around its text.
        QTest::newRow("8,192 bytes") << QJsonObject{{u"a"_s, QString(8184, u'x')}} << QStringList{u"a"_s};
        QTest::newRow("8,193 bytes") << QJsonObject{{u"a"_s, QString(8185, u'x')}} << QStringList();
        // Members are removed from the front in key order until the rest fits: a (6,000) goes and
        // b (3,000) remains.
        QTest::newRow("first member goes")
            << QJsonObject{{u"a"_s, QString(6000, u'x')}, {u"b"_s, QString(3000, u'x')}} << QStringList{u"b"_s};
        // Dropping a leaves about 6,000 bytes for b, c and d, which is under 8,192.
        QTest::newRow("until it fits") << QJsonObject{{u"a"_s, QString(3000, u'x')},
                                                      {u"b"_s, QString(3000, u'x')},
                                                      {u"c"_s, QString(3000, u'x')},
                                                      {u"d"_s, 1}}
                                       << QStringList{u"b"_s, u"c"_s, u"d"_s};
        QTest::newRow("the count") << QJsonObject{{u"plumet_count"_s, 12}} << QStringList{u"plumet_count"_s};
        QTest::newRow("empty") << QJsonObject() << QStringList();
    }

    void extraCap()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QStringList, kept);
        const QJsonObject capped = DiagnosticUploader::capExtra(extra);
        QCOMPARE(capped.keys(), kept);
        for (const QString &key : kept)
            QCOMPARE(capped.value(key), extra.value(key));
    }

    void metadataCap_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        // capJSON cuts the text at max UTF-8 bytes. A character split by the cut becomes one
        // U+FFFD, so the result can run past max.
        QTest::newRow("fits") << u"abc"_s << 3 << u"abc"_s;
        QTest::newRow("ASCII cut") << u"abcd"_s << 3 << u"abc"_s;
        QTest::newRow("two-byte character whole") << u"aé"_s << 3 << u"aé"_s;
        // é is two bytes, so a max of 2 keeps a and half of é, giving a plus U+FFFD, four bytes in
        // all.
        QTest::newRow("two-byte character cut") << u"aéb"_s << 2 << u"a\uFFFD"_s;
        // € is three bytes, and a limit of 3 keeps only two of them.
        QTest::newRow("three-byte character cut after 2") << u"a€"_s << 3 << u"a\uFFFD"_s;
        QTest::newRow("four-byte character cut after 1") << u"a😀"_s << 2 << u"a\uFFFD"_s;
        QTest::newRow("four-byte character cut after 3") << u"a😀"_s << 4 << u"a\uFFFD"_s;
        // é fills exactly 2 bytes, so the cut falls between characters and nothing is replaced.
        QTest::newRow("cut right after a character") << u"é😀"_s << 2 << u"é"_s;
        // A text of exactly 16,384 bytes stays whole.
        QTest::newRow("16,384 bytes") << QString(16384, u'x') << 16384 << QString(16384, u'x');
        QTest::newRow("16,385 bytes") << QString(16385, u'x') << 16384 << QString(16384, u'x');
    }

    void metadataCap()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(DiagnosticUploader::capJSON(text, max), expected);
    }

    // A reason of 64 heavy characters makes a document over 16,384 bytes: it is cut there, and the
    // accent cut in half becomes one replacement character.
    void oversizeMetadataIsCut()
    {
        World w;
        // One grapheme of 601 UTF-8 bytes, a plus 300 two-byte accents; the 64 kept already pass
        // 16,384.
        const QString heavy = u"a"_s + QString(300, QChar(0x0301));
        const QByteArray metadata = uploader().buildMetadata(u"auto"_s, heavy.repeated(70));
        QVERIFY(metadata.size() > 16384);
        const QString cut = DiagnosticUploader::capJSON(QString::fromUtf8(metadata), 16384);
        const QByteArray bytes = cut.toUtf8();
        // Leaves out the last three bytes, which may be the replacement character rather than
        // metadata.
        QVERIFY(metadata.startsWith(bytes.left(bytes.size() - 3)));
        // Strips a trailing replacement character to count only the bytes taken from the metadata.
        const qsizetype whole = bytes.endsWith("\xEF\xBF\xBD") ? bytes.size() - 3 : bytes.size();
        // A cut at byte 16,384 either falls between characters or splits a two-byte accent,
        // leaving 16,383 whole bytes.
        QVERIFY(whole <= 16384 && whole >= 16383);
        // The replacement appears exactly when the cut split an accent.
        QCOMPARE(bytes.size() - whole == 3, whole == 16383);
    }

    // Whatever a log line holds, the report file is JSON that gives it back.
    void reportCarriesTheLogUnchanged()
    {
        World w;
        // The messages cover empty text, JSON escapes, control characters, non-ASCII text with a
        // combining accent, and a literal backslash-u sequence that must stay text.
        const QStringList messages{
            u"plain"_s,
            QString(),
            u"quote \" backslash \\ slash /"_s,
            u"controls \n\r\t\b\f \u0001 \u001f \u007f end"_s,
            u"café – 日本語 – 🍁 – e\u0301"_s,
            u"\\u0041 is not an escape here"_s,
        };
        // The category holds quotes as well as the message.
        for (const QString &m : messages)
            DiagnosticLogger::shared().log(u"warn"_s, u"cat \"x\""_s, m);
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        QCOMPARE(logged.size(), messages.size());
        QJsonArray expected;
        for (const LogEntry &e : logged)
            expected.append(e.toJson());

        const QByteArray json = uploader().buildReportJson();
        QJsonParseError error{};
        const QJsonObject report = QJsonDocument::fromJson(json, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(report.value(u"log_buffer"_s).toArray(), expected);
        // The same for Python's parser, through the archive.
        const QJsonObject opened = readArchive(uploader().buildBlob());
        QCOMPARE(opened.value(u"report"_s).toObject().value(u"log_buffer"_s).toArray(), expected);
    }

    void reportKeepsTheNewestHalf_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("messageSize");
        QTest::addColumn<int>("kept");
        // These rows put kReportLimit above 200 entries of about 25,000 characters and below a
        // single entry of about 5,200,000, which is dropped and leaves the log empty.
        QTest::newRow("no entries") << 0 << 0 << 0;
        QTest::newRow("200 small entries") << 200 << 100 << 200;
        QTest::newRow("200 entries of 25 kB") << 200 << 25000 << 200;
        // At 30,000 characters, 200 entries do not fit and the newest 100 remain; five entries of
        // about 1,100,000 keep the newest three.
        QTest::newRow("200 entries of 30 kB") << 200 << 30000 << 100;
        QTest::newRow("5 entries of 1.1 MB") << 5 << 1100000 << 3;
        QTest::newRow("one entry over the limit") << 1 << 5200000 << 0;
    }

    void reportKeepsTheNewestHalf()
    {
        QFETCH(int, entries);
        QFETCH(int, messageSize);
        QFETCH(int, kept);
        World w;
        // Each message is its index, a colon and messageSize/5 copies of "word ", about
        // messageSize characters.
        for (int i = 0; i < entries; ++i)
            DiagnosticLogger::shared().log(u"info"_s, u"sync"_s,
                                           QString::number(i) + u':' + u"word "_s.repeated(messageSize / 5));
        const QByteArray json = uploader().buildReportJson();
        // Every row's report stays within kReportLimit.
        QVERIFY(json.size() <= DiagnosticUploader::kReportLimit);
        const QJsonArray log = QJsonDocument::fromJson(json).object().value(u"log_buffer"_s).toArray();
        QCOMPARE(log.size(), kept);
        for (int i = 0; i < kept; ++i) {
            const QString msg = log.at(i).toObject().value(u"msg"_s).toString();
            // Survivors are the newest entries, in order: with 200 entries and 100 kept, the first
            // kept is entry 100.
            QCOMPARE(msg.section(u':', 0, 0).toInt(), entries - kept + i);
        }
    }
};

// Builds a GUI-less main, as in the consent tests.
QTEST_GUILESS_MAIN(TestDiagnosticUploader)
#include "tst_diagnosticuploader.moc"
