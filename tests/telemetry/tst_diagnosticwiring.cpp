#include "foundation/DiagnosticLogger.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "platform/Preferences.h"
#include "support/FakeClock.h"
#include "support/PythonRunner.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/StoredSessionFixture.h"
#include "support/TestEnvironment.h"
#include "telemetry/DiagnosticUploader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString kAccount = u"ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"_s;

// The log lines of the report inside an archive, read with Python's zipfile.
constexpr auto kLogReader = R"PY(
import sys, io, json, zipfile
z = zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read()))
assert z.testzip() is None
print(json.dumps([e["msg"] for e in json.loads(z.read("diagnostic.json"))["log_buffer"]]))
)PY";

// A signed-in device whose note uploads fail, with the uploader wired to its engine as the
// application does it.
struct World
{
    World()
        : clock(QDateTime(QDate(2026, 2, 3), QTime(9, 0), QTimeZone::utc()))
        , scopedClock(&clock)
    {
        identity.installAsIdentity();
        notes.installAsApi();
        const auto session = identity.createSession(kAccount);
        notes.addAccount(session.cas, kAccount);
        StoredSessionFixture::store(session.cas, kAccount);
        Preferences::shared().setValue(QLatin1StringView(SyncService::enabledKey), true);
        DiagnosticLogger::shared().resetForTesting();
        qputenv("XDG_DATA_HOME", (env.root() + u"/data"_s).toUtf8());
        store = std::make_unique<PlumetStore>();
        // Passes start by hand.
        sync = std::make_unique<SyncService>(
            [] { return u"device-1"_s; }, store.get(), SyncService::SessionRecovery(),
            SyncService::Timings{.debounceMs = 3600 * 1000, .pollMs = 3600 * 1000, .requests = {}});
        store->setSyncService(sync.get());
        store->activate(kAccount);
        DiagnosticUploader::shared().setPlumetStore(store.get());
        QObject::connect(sync.get(), &SyncService::stallReported, &DiagnosticUploader::shared(),
                         &DiagnosticUploader::startAutoUpload);
    }
    ~World()
    {
        DiagnosticUploader::shared().setPlumetStore(nullptr);
        store->setSyncService(nullptr);
        sync.reset();
        store.reset();
    }

    // One more failed push, `seconds` after the last one; the stall report runs after it.
    void failAfter(int seconds)
    {
        clock.advance(qint64(seconds) * 1000);
        QCoro::waitFor(sync->syncAll());
        QCoreApplication::processEvents();
    }
    qsizetype reports() const { return identity.diagnosticReports().size(); }
    // When the client last recorded a "sync_stalled" report (it does once it has the answer).
    QVariant recorded() const
    {
        return Preferences::shared().value(u"corvane.diagnostic_throttle"_s).toMap().value(u"sync_stalled"_s);
    }
    qsizetype posts() const { return identity.requests(StandInIdentityService::Endpoint::Diagnostics).size(); }

    TestEnvironment env;
    FakeClock clock;
    ScopedClock scopedClock;
    StandInIdentityService identity;
    StandInNotesService notes;
    std::unique_ptr<PlumetStore> store;
    std::unique_ptr<SyncService> sync;
};

} // namespace

class TestDiagnosticWiring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { DiagnosticLogger::shared().setDiskWriterForTesting(nullptr); }

    // Uploads failing for more than 300 s send one "sync_stalled" report carrying the recent log;
    // the triggers that follow within the hour are skipped.
    void stalledSyncSendsOneReport()
    {
        World w;
        w.store->createPlumet(u"stuck"_s, QString());
        DiagnosticLogger::shared().log(u"error"_s, u"sync"_s, u"upload failed status=500"_s);
        w.notes.injectFault(StandInNotesService::Endpoint::Upsert, StandInNotesService::Fault::withStatus(500), -1);

        w.failAfter(0);
        w.failAfter(100);
        w.failAfter(100);
        w.failAfter(99); // 299 s after the first
        QCOMPARE(w.posts(), 0);
        w.failAfter(2); // 301 s
        QTRY_COMPARE(w.reports(), 1);
        QTRY_VERIFY(w.recorded().isValid());
        const auto report = w.identity.diagnosticReports().first();
        QCOMPARE(report.metadata.value(u"kind"_s).toString(), u"auto"_s);
        QCOMPARE(report.metadata.value(u"terminate_reason"_s).toString(), u"sync_stalled"_s);
        QCOMPARE(report.metadata.value(u"extra"_s).toObject(), (QJsonObject{{u"plumet_count"_s, 1}}));
        const auto out = PythonRunner::run(QString::fromUtf8(kLogReader), {}, report.archive);
        QVERIFY(out);
        QVERIFY(QJsonDocument::fromJson(*out).array().contains(u"upload failed status=500"_s));

        w.failAfter(1);
        w.failAfter(600);
        w.failAfter(2998); // 3,599 s after the report
        QCOMPARE(w.posts(), 1);
        w.failAfter(1); // 3,600 s
        QTRY_COMPARE(w.reports(), 2);
        QTRY_COMPARE(w.recorded().toDouble(), double(w.clock.now().toSecsSinceEpoch()));
        QCOMPARE(w.identity.violations(), QStringList());
    }

    // Failures that keep coming while the report is still on its way add no report of their own.
    void failuresDuringTheReportAddNone()
    {
        World w;
        w.store->createPlumet(u"stuck"_s, QString());
        w.notes.injectFault(StandInNotesService::Endpoint::Upsert, StandInNotesService::Fault::withStatus(500), -1);
        w.identity.injectFault(StandInIdentityService::Endpoint::Diagnostics, StandInIdentityService::Fault::held());
        w.failAfter(0);
        w.failAfter(150);
        w.failAfter(151);
        QTRY_COMPARE(w.identity.heldCount(), 1);
        for (int i = 0; i < 4; ++i)
            w.failAfter(1);
        QCOMPARE(w.posts(), 1);
        w.identity.releaseHeld();
        QTRY_COMPARE(w.reports(), 1);
        QTRY_VERIFY(w.recorded().isValid());
        w.failAfter(1);
        QCOMPARE(w.posts(), 1);
        QCOMPARE(w.identity.violations(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDiagnosticWiring)
#include "tst_diagnosticwiring.moc"
