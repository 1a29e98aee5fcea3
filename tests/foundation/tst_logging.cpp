/*
 * Tests the Log facade, which sends each line to the system journal as "diagnostic_event
 * category=… message=…", to DiagnosticLogger's in-memory buffer and its disk writer, and, for
 * warnings and errors, to an installed error-telemetry sink. Each test gets a fresh
 * TestEnvironment, a disk writer under its root, a reset logger, and capturing journal and
 * telemetry sinks; cleanup removes them in reverse order. Messages are redacted before any
 * destination sees them. Debug lines are stored only while a 24-hour verbose window is active.
 * Lines from other threads reach the buffer only after posted events run on the main thread.
 */
#include "foundation/DiagnosticLogger.h"
#include "foundation/DiskLogWriter.h"
#include "foundation/ErrorTelemetryHook.h"
#include "foundation/Log.h"
#include "platform/PlatformLog.h"
#include "platform/Preferences.h"
#include "platform/SecretServiceStore.h"
#include "platform/ServiceConfig.h"
#include "platform/SystemLog.h"
#include "support/FakeClock.h"
#include "support/FakeSecretStore.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <thread>

namespace {

// One call received by the journal sink installed in init.
struct JournalLine
{
    SystemLog::Type type;
    QString category;
    QString message;
};

// One observation handed by the facade to the telemetry sink.
struct TelemetryCall
{
    CorvaneLogLevel level;
    QString event;
    CorvaneLogFields fields;
    std::optional<QString> specId;
};

// Preference keys read and written directly by verboseWindow; the start time is kept as seconds
// since the epoch, stored as a double.
const QString kEnabled = QStringLiteral("plumetta.verboseDiagnosticsEnabled");
const QString kEnabledAt = QStringLiteral("plumetta.verboseDiagnosticsEnabledAt");

} // namespace

// Captures every destination of the facade: journal, buffer, disk and telemetry.
class TestLogging : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    // Owned by the test; cleanup detaches it from the logger before destroying it, so the logger
    // never keeps a pointer to a freed writer.
    std::unique_ptr<DiskLogWriter> m_disk;
    // Records what the facade hands to error telemetry.
    struct TelemetryRecorder : ErrorTelemetrySink
    {
        // Keeps a raw pointer to the test, which outlives the recorder because cleanup uninstalls
        // it before the next init.
        explicit TelemetryRecorder(TestLogging *owner)
            : test(owner)
        {
        }
        void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                               const std::optional<QString> &specId) override
        {
            // Locked because backgroundThreadEntryArrivesOnMainThread calls the sink from a worker
            // thread.
            QMutexLocker lock(&test->m_mutex);
            test->m_telemetry.append({level, event, fields, specId});
        }
        TestLogging *test;
    };

    // Guards m_journal and m_telemetry, which both sinks append to from whichever thread logs.
    QMutex m_mutex;
    QList<JournalLine> m_journal;
    QList<TelemetryCall> m_telemetry;

    // Returns a copy taken under the lock, so callers can inspect it while other threads keep
    // appending.
    QList<TelemetryCall> telemetry()
    {
        QMutexLocker lock(&m_mutex);
        return m_telemetry;
    }

    // Parses the active log file as one JSON object per line and skips blank lines such as the one
    // after the final newline. A missing file yields an empty list, which the not-stored rows rely
    // on.
    QList<QJsonObject> diskLines()
    {
        QFile file(m_disk->activeFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QList<QJsonObject> lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_disk
            = std::make_unique<DiskLogWriter>(DiskLogWriter::Options{m_env->root() + QStringLiteral("/logs"), 1 << 20});
        // Clears buffer state left by earlier tests so that each test counts only its own entries.
        DiagnosticLogger::shared().resetForTesting();
        DiagnosticLogger::shared().setDiskWriterForTesting(m_disk.get());
        m_journal.clear();
        m_telemetry.clear();
        SystemLog::setSinkForTesting([this](SystemLog::Type type, const QString &category, const QString &message) {
            QMutexLocker lock(&m_mutex);
            m_journal.append({type, category, message});
        });
        // Installed last, so every destination is capturing before a test logs anything.
        ErrorTelemetryHook::install(std::make_shared<TelemetryRecorder>(this));
    }

    void cleanup()
    {
        ErrorTelemetryHook::install(nullptr);
        SystemLog::setSinkForTesting({});
        DiagnosticLogger::shared().setDiskWriterForTesting(nullptr);
        m_disk.reset();
        m_env.reset();
    }

    void fanOut_data()
    {
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("redacted");
        QTest::addColumn<int>("journalType");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("telemetryLevel"); // -1: not forwarded

        // Journal types expected per level: debug maps to Debug, info to Info, warn and error to
        // Error.
        const int debugType = int(SystemLog::Type::Debug);
        const int infoType = int(SystemLog::Type::Info);
        const int errorType = int(SystemLog::Type::Error);
        QTest::newRow("debug, verbose off") << "debug"
                                            << "loaded"
                                            << "loaded" << debugType << false << -1;
        QTest::newRow("info") << "info"
                              << "sync done"
                              << "sync done" << infoType << true << -1;
        QTest::newRow("warn") << "warn"
                              << "slow disk"
                              << "slow disk" << errorType << true << int(CorvaneLogLevel::warning);
        // The secret value is redacted before the journal, buffer, disk and telemetry see it, so
        // every destination expects the same redacted text.
        QTest::newRow("error with secret")
            << "error"
            << "refresh failed token=abc123"
            << "refresh failed token=<redacted>" << errorType << true << int(CorvaneLogLevel::error);
        // Level matching is exact and case-sensitive: unknown or capitalised levels go to the
        // journal as Info, are stored, and are not forwarded to telemetry.
        QTest::newRow("other level") << "warning"
                                     << "odd"
                                     << "odd" << infoType << true << -1;
        QTest::newRow("capitalised level") << "Warn"
                                           << "odd"
                                           << "odd" << infoType << true << -1;
        // Only the exact string "debug" is held back by the verbose window; "Debug" is stored like
        // any other line.
        QTest::newRow("capital Debug is not filtered") << "Debug"
                                                       << "x"
                                                       << "x" << infoType << true << -1;
        // An empty message is still logged to every destination and is not dropped.
        QTest::newRow("empty message") << "info"
                                       << ""
                                       << "" << infoType << true << -1;
    }

    void fanOut()
    {
        QFETCH(QString, level);
        QFETCH(QString, message);
        QFETCH(QString, redacted);
        QFETCH(int, journalType);
        QFETCH(bool, stored);
        QFETCH(int, telemetryLevel);

        Log(QStringLiteral("store")).emit(level, message);

        QCOMPARE(m_journal.size(), 1);
        QCOMPARE(int(m_journal[0].type), journalType);
        QCOMPARE(m_journal[0].category, QStringLiteral("store"));
        // The journal gets the category and the redacted message in a single formatted string.
        QCOMPARE(m_journal[0].message, QStringLiteral("diagnostic_event category=store message=") + redacted);

        const QList<LogEntry> buffer = DiagnosticLogger::shared().buffer();
        const QList<QJsonObject> disk = diskLines();
        if (stored) {
            QCOMPARE(buffer.size(), 1);
            QCOMPARE(buffer[0].level, level);
            QCOMPARE(buffer[0].category, QStringLiteral("store"));
            QCOMPARE(buffer[0].msg, redacted);
            QCOMPARE(disk.size(), 1);
            // Disk lines use the short key "cat", unlike LogEntry::toJson, which uses "category";
            // QJsonObject lists keys sorted.
            QCOMPARE(disk[0].keys(), QStringList({"cat", "level", "msg", "ts"}));
            QCOMPARE(disk[0].value("level").toString(), level);
            QCOMPARE(disk[0].value("cat").toString(), QStringLiteral("store"));
            QCOMPARE(disk[0].value("msg").toString(), redacted);
            // The disk timestamp must be the buffer entry's time in the same format, so both
            // record one instant.
            QCOMPARE(disk[0].value("ts").toString(), LogEntry::formatTime(buffer[0].ts));
        } else {
            QVERIFY(buffer.isEmpty());
            QVERIFY(disk.isEmpty());
        }

        const QList<TelemetryCall> calls = telemetry();
        if (telemetryLevel < 0) {
            QVERIFY(calls.isEmpty());
        } else {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(int(calls[0].level), telemetryLevel);
            QCOMPARE(calls[0].event, redacted);
            // Telemetry gets the redacted message as the event name and the category as its only
            // field, with no specId.
            QCOMPARE(calls[0].fields, CorvaneLogFields({{"category", "store"}}));
            QVERIFY(!calls[0].specId);
        }
    }

    // Lines of the platform layer (below this facade) reach every destination like any other.
    void platformLinesGoThroughTheFacade_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("start");
        QTest::newRow("a platform line") << "line"
                                         << "keychain"
                                         << "platform says code=<redacted>";
        QTest::newRow("no Secret Service") << "secret store"
                                           << "keychain"
                                           << "No Secret Service answered";
        QTest::newRow("refused address") << "address"
                                         << "config"
                                         << "The configured API address";
    }

    // Each source triggers exactly one warning below the facade, and the test checks that it
    // reaches the journal, buffer, disk and telemetry.
    void platformLinesGoThroughTheFacade()
    {
        QFETCH(QString, source);
        QFETCH(QString, category);
        QFETCH(QString, start);
        if (source == u"line") {
            PlatformLog::warn(QStringLiteral("keychain"), QStringLiteral("platform says code=12345"));
        } else if (source == u"secret store") {
            auto absent = std::make_unique<FakeSecretStore>();
            absent->setFailure(SecretStatus::noSuchKeychain);
            // Its backend reports noSuchKeychain, so the store falls back to memory and logs a
            // warning under "keychain".
            SecretServiceStore store(std::move(absent), std::chrono::seconds(30));
            QVERIFY(store.usingMemoryFallback());
        } else {
            qputenv("PLUMETTA_API_URL", "http://notes.example.test");
            // The address set in the environment is refused: url returns empty and a warning is
            // logged under "config".
            QVERIFY(ServiceConfig::url(ServiceConfig::Service::Api).isEmpty());
            // Unset so that later tests read the default address.
            qunsetenv("PLUMETTA_API_URL");
        }

        QCOMPARE(m_journal.size(), 1);
        QCOMPARE(m_journal[0].category, category);
        QVERIFY2(m_journal[0].message.startsWith(QStringLiteral("diagnostic_event category=") + category
                                                 + QStringLiteral(" message=") + start),
                 qPrintable(m_journal[0].message));
        const QList<LogEntry> buffer = DiagnosticLogger::shared().buffer();
        QCOMPARE(buffer.size(), 1);
        QCOMPARE(buffer[0].level, QStringLiteral("warn"));
        QCOMPARE(buffer[0].category, category);
        QVERIFY2(buffer[0].msg.startsWith(start), qPrintable(buffer[0].msg));
        QCOMPARE(diskLines().size(), 1);
        QCOMPARE(telemetry().size(), 1);
        QCOMPARE(telemetry()[0].level, CorvaneLogLevel::warning);
    }

    void emptyHookDoesNothing()
    {
        ErrorTelemetryHook::install(nullptr);
        QVERIFY(!ErrorTelemetryHook::isInstalled());
        // With no telemetry sink, an error is still stored in the buffer.
        Log(QStringLiteral("store")).error(QStringLiteral("still logged"));
        QCOMPARE(DiagnosticLogger::shared().buffer().size(), 1);
    }

    void backgroundThreadEntryArrivesOnMainThread()
    {
        std::thread worker([] { Log(QStringLiteral("auth")).warn(QStringLiteral("from a worker code=1")); });
        worker.join();
        // The journal and telemetry saw it on the calling thread; the buffer waits for the main loop.
        QCOMPARE(m_journal.size(), 1);
        QCOMPARE(telemetry().size(), 1);
        QVERIFY(DiagnosticLogger::shared().buffer().isEmpty());

        // Delivers the entry posted by the worker, which adds it to the buffer on this thread.
        QCoreApplication::sendPostedEvents();
        const QList<LogEntry> buffer = DiagnosticLogger::shared().buffer();
        QCOMPARE(buffer.size(), 1);
        QCOMPARE(buffer[0].level, QStringLiteral("warn"));
        QCOMPARE(buffer[0].category, QStringLiteral("auth"));
        // The worker's message is redacted before it is posted.
        QCOMPARE(buffer[0].msg, QStringLiteral("from a worker code=<redacted>"));
    }

    void bufferKeepsNewest200InOrder()
    {
        DiagnosticLogger::shared().setDiskWriterForTesting(nullptr);
        // 201 entries into a buffer of 200: the oldest ("1") is dropped and the order is kept.
        for (int i = 1; i <= 201; ++i)
            DiagnosticLogger::shared().log(QStringLiteral("info"), QStringLiteral("c"), QString::number(i));
        const QList<LogEntry> buffer = DiagnosticLogger::shared().buffer();
        QCOMPARE(buffer.size(), 200);
        QCOMPARE(buffer.first().msg, QStringLiteral("2"));
        QCOMPARE(buffer.last().msg, QStringLiteral("201"));
        // The buffer redacts again for callers that reach it directly.
        DiagnosticLogger::shared().log(QStringLiteral("info"), QStringLiteral("c"), QStringLiteral("password=x"));
        QCOMPARE(DiagnosticLogger::shared().buffer().last().msg, QStringLiteral("password=<redacted>"));
        // One more entry pushes out "2", so the buffer now starts at "3".
        QCOMPARE(DiagnosticLogger::shared().buffer().first().msg, QStringLiteral("3"));
    }

    void verboseWindow()
    {
        FakeClock clock;
        // Substitutes the fake clock for the scope of this test, so the window arithmetic below is
        // exact.
        ScopedClock scope(&clock);
        DiagnosticLogger &logger = DiagnosticLogger::shared();
        Preferences &prefs = Preferences::shared();
        const Log log(QStringLiteral("c"));

        DiagnosticLogger::setVerbose(true);
        // The start time is stored in seconds; the clock's milliseconds are divided by 1000.0, so
        // the fraction is kept.
        QCOMPARE(prefs.doubleValue(kEnabledAt), clock.now().toMSecsSinceEpoch() / 1000.0);
        // 23 h 59 min = 86,340,000 ms, still inside the window.
        clock.advance((23 * 3600 + 59 * 60) * 1000LL);
        log.debug(QStringLiteral("inside"));
        QCOMPARE(logger.buffer().size(), 1);

        // Adds 60,000 ms to reach 86,400,000 ms, which counts as expired: the window excludes its
        // end.
        clock.advance(60 * 1000LL); // exactly 24 hours
        log.debug(QStringLiteral("lapsed"));
        QCOMPARE(logger.buffer().size(), 1);
        // Expiry turns the switch off but keeps the start time.
        QVERIFY(!prefs.boolValue(kEnabled, true));
        QVERIFY(prefs.contains(kEnabledAt));
        QVERIFY(!DiagnosticLogger::isVerboseActive());

        // On again: a fresh window. Off removes the start time.
        DiagnosticLogger::setVerbose(true);
        QVERIFY(DiagnosticLogger::isVerboseActive());
        log.debug(QStringLiteral("fresh"));
        QCOMPARE(logger.buffer().last().msg, QStringLiteral("fresh"));
        DiagnosticLogger::setVerbose(false);
        QVERIFY(!prefs.contains(kEnabledAt));
        QVERIFY(!DiagnosticLogger::isVerboseActive());

        // A start in the future counts as inside the window.
        prefs.setValue(kEnabled, true);
        // A start one hour (3600 s) ahead of now is still treated as active.
        prefs.setValue(kEnabledAt, clock.now().toMSecsSinceEpoch() / 1000.0 + 3600);
        QVERIFY(DiagnosticLogger::isVerboseActive());

        // On with no start time: no debug entries, and the switch is left as it is.
        prefs.remove(kEnabledAt);
        log.debug(QStringLiteral("dropped"));
        // The switch is on but there is no start time, so debug entries are dropped from the
        // buffer while the journal still receives them.
        QCOMPARE(logger.buffer().last().msg, QStringLiteral("fresh"));
        QVERIFY(prefs.boolValue(kEnabled));
        QCOMPARE(m_journal.last().message, QStringLiteral("diagnostic_event category=c message=dropped"));
    }

    void logEntryJson()
    {
        // A fixed UTC timestamp with 89 ms checks the millisecond padding.
        const LogEntry entry{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone::utc()), "info", "store", "m"};
        const QJsonObject json = entry.toJson();
        // Milliseconds are padded to three digits and UTC is written as a trailing Z.
        QCOMPARE(json.value("ts").toString(), QStringLiteral("2026-03-04T05:06:07.089Z"));
        QCOMPARE(json.keys(), QStringList({"category", "level", "msg", "ts"}));
        QCOMPARE(LogEntry::fromJson(json), std::optional<LogEntry>(entry));
        QJsonObject bad = json;
        // A date alone, or a time with no zone suffix, is rejected by fromJson.
        bad.insert("ts", "2026-03-04");
        QVERIFY(!LogEntry::fromJson(bad));
        bad.insert("ts", "2026-03-04T05:06:07.089");
        QVERIFY(!LogEntry::fromJson(bad));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
