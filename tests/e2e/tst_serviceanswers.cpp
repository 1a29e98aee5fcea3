#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "support/StandInAnalyticsService.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/X11Input.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QtTest>

// The real program against services that answer badly. The identity service refuses the sign-in
// with an error text that holds addresses, paths and a credential in encoded, escaped and quoted
// forms, or with a code of 200,000 characters; the auth service's discovery names an authorization
// address that is not https; the notes service answers the list with 300 MB that are not JSON.
// Nothing personal reaches the disk log, the error telemetry or the analytics, nothing is handed to
// the browser, and the list is read only up to its limit and kept nowhere. The identity service
// answers an app event with 300 MB: read only up to its limit too. Each copy has its own
// home, XDG and runtime folders, its own bus and unlocked keyring, and runs on the X display that
// scripts/test provides, with the service addresses on the stand-ins of this process.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a8e");

// Every personal piece holds "qzv"; an address keeps only its first character. The pieces start
// on a second line: the code's quoted value, which a key's redaction takes whole, ends with the first.
const QString kPersonalErrorText = QStringLiteral(
    "no account\nj.qzv%40e.com ?email=aqzv%40e.com mailto:bqzv%40e.com cqzv\\u0040e.com %2Fhome%2Fdqzv%2Fn "
    "\\/home\\/eqzv\\/n ~fqzv/n gqzv@localhost hqzv@[192.168.1.20] iqzv@2001:db8::1 jqzv@m_s.e.com "
    "oqzv@mhost bnF6dkBoLmRl~pqzv/n Authorization: \"Bearer kqzv lqzv\"");
// The base64 form of "nqzv@h.de" in that text, which holds no "qzv" of its own (the home folder
// glued to it goes as well).
const QString kBase64Address = QStringLiteral("bnF6dkBoLmRl");

struct Copy : ProgramCopy
{
    Copy() { ownAccount = kAccount; }

    QByteArray readNotesFile() const
    {
        QFile file(notesFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

class TestServiceAnswers : public SignInStandIns
{
    Q_OBJECT

    StandInAnalyticsService m_analytics;
    QTemporaryDir m_dir;

    QProcessEnvironment services(const QString &browser = QStringLiteral(PLUMETTA_STANDIN_BROWSER)) const
    {
        QProcessEnvironment env = SignInStandIns::services();
        env.insert(QStringLiteral("PLUMETTA_ANALYTICS_URL"), m_analytics.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_ANALYTICS_KEY"), m_analytics.apiKey());
        env.insert(QStringLiteral("BROWSER"), browser);
        return env;
    }

    // A key press on "Continue with email" in the copy's gate.
    void continueWithEmail(Copy &copy)
    {
        quint64 gate = 0;
        QTRY_VERIFY_WITH_TIMEOUT((gate = copy.window()) != 0, 30000);
        QVERIFY(SignInStandIns::continueWithEmail(gate));
    }

    // The properties of the auth_failed events the analytics stand-in received, as JSON text.
    QString authFailedProperties() const
    {
        QString text;
        for (const StandInAnalyticsService::Capture &c : m_analytics.captures()) {
            if (c.event == u"plumetta_auth_failed")
                text += QString::fromUtf8(QJsonDocument(c.properties).toJson(QJsonDocument::Compact));
        }
        return text;
    }

    // The bodies of every app event the identity stand-in received.
    QString appEventBodies() const
    {
        QString text;
        for (const StandInIdentityService::RecordedRequest &r : m_identity.appEvents())
            text += QString::fromUtf8(r.body) + u'\n';
        return text;
    }

    // The message templates of every error event the identity stand-in received.
    QString errorTemplates() const
    {
        QString text;
        for (const QJsonObject &batch : m_identity.errorBatches()) {
            for (const QJsonValue &e : batch.value(QStringLiteral("events")).toArray())
                text += e.toObject().value(QStringLiteral("message_template")).toString() + u'\n';
        }
        return text;
    }

    // Starts a copy, has it sign in and fail at the exchange, which the identity stand-in answers
    // 400 with `code` as its error; waits until the failure was logged, reported and tracked.
    void failSignIn(Copy &copy, const QString &code)
    {
        m_identity.clearErrorBatches();
        m_analytics.clear();
        const QByteArray body
            = QJsonDocument(QJsonObject{{QStringLiteral("error"), code}}).toJson(QJsonDocument::Compact);
        m_identity.injectFault(StandInIdentityService::Endpoint::Exchange,
                               StandInIdentityService::Fault::withStatus(400, body));
        QVERIFY2(copy.startSession()
                     && copy.writePreferences("plumetta.onboarding.firstPlumetDemoAcknowledged=true\n")
                     // A short error-telemetry flush, so the reports arrive while the test waits.
                     && copy.launch(services(), {QStringLiteral("--error-telemetry-tick-ms=300")}),
                 qPrintable(copy.session.error()));
        continueWithEmail(copy);
        QTRY_VERIFY_WITH_TIMEOUT(!m_identity.requests(StandInIdentityService::Endpoint::Exchange).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(authFailedProperties().contains(u"serverError"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"sign_in_failed"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(errorTemplates().contains(u"sign_in_failed"), 30000);
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        QVERIFY(m_dir.isValid());
        offerAccountWithANote(kAccount);
    }

    // Personal data in encoded, escaped and quoted forms in the service's error text: none of it
    // reaches the disk log, the error telemetry's template, the auth_failed event or its copy among
    // the identity service's app events.
    void personalDataInTheSignInErrorReachesNoOutput()
    {
        Copy copy;
        failSignIn(copy, kPersonalErrorText);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(appEventBodies().contains(u"auth_failed"), 30000);
        const QString log = copy.logText();
        QVERIFY2(log.contains(u"j****@e.com"), qPrintable(log));
        QVERIFY2(log.contains(u"o****@mhost"), qPrintable(log));
        // The pieces reach the event, redacted.
        QVERIFY2(appEventBodies().contains(u"o****@mhost"), qPrintable(appEventBodies()));
        for (const QString &output : {log, errorTemplates(), authFailedProperties(), appEventBodies()}) {
            QVERIFY2(!output.contains(u"qzv"), qPrintable(output));
            QVERIFY2(!output.contains(kBase64Address), qPrintable(output));
        }
    }

    // A code of 200,000 characters is cut before it is logged or reported, saying so (redacting it
    // whole, several times over, once held the program for minutes).
    void longErrorCodeOfTheSignInIsShortened()
    {
        QString code;
        while (code.size() < 200000)
            code += QStringLiteral("a-");
        Copy copy;
        failSignIn(copy, code);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(copy.logText().contains(u"shortened from 200000 characters"));
        // The event names the error without its code, whatever its length.
        QVERIFY2(authFailedProperties().contains(u"serverError(status: 400, code=<redacted>"),
                 qPrintable(authFailedProperties()));
        QVERIFY(authFailedProperties().size() < 2000);
        QVERIFY(errorTemplates().size() < 4000);
    }

    // A copy that has reported an error ends on a termination signal with nothing of its error
    // telemetry still waiting: the flush loop and the senders end with the program, leaking nothing.
    void copyThatReportedAnErrorEndsCleanly()
    {
        Copy copy;
        failSignIn(copy, QStringLiteral("invalid_grant"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(copy.stopsCleanly(),
                 qPrintable(QStringLiteral("exit status %1, exit code %2")
                                .arg(int(copy.process.exitStatus()))
                                .arg(copy.process.exitCode())));
    }

    // A discovery document whose authorization address is neither https nor http on a loopback
    // host: nothing is handed to the browser, and the refusal is logged.
    void authorizationAddressThatIsNotHttpsIsNotOpened_data()
    {
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("http at another host") << QByteArray("http://auth.example.com/authorize");
        QTest::newRow("file share") << QByteArray("smb://auth.example.com/share/authorize");
    }

    void authorizationAddressThatIsNotHttpsIsNotOpened()
    {
        QFETCH(QByteArray, address);
        const QString opened = m_dir.filePath(QStringLiteral("opened-")
                                              + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        const QString browser = m_dir.filePath(QStringLiteral("recording-browser"));
        {
            QFile script(browser);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho \"$@\" >> \"$PLUMETTA_TEST_OPENED\"\n");
        }
        QVERIFY(QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const int discoveries = m_auth.discoveryCount();
        const qsizetype authorizations = m_auth.authorizations().size();
        m_auth.setDiscoveryFault(200, R"({"authorization_endpoint":")" + address + R"("})");
        QProcessEnvironment env = services(browser);
        env.insert(QStringLiteral("PLUMETTA_TEST_OPENED"), opened);

        Copy copy;
        QVERIFY2(copy.start(env), qPrintable(copy.session.error()));
        continueWithEmail(copy);
        QTRY_VERIFY_WITH_TIMEOUT(m_auth.discoveryCount() > discoveries, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"sign-in configuration refused"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"configuration could not be read"), 30000);
        // Time for a browser that would have been started to write down its address.
        QTest::qWait(2000);
        m_auth.setDiscoveryFault(0);
        QVERIFY2(!QFile::exists(opened), "an address was handed to the browser");
        QCOMPARE(m_auth.authorizations().size(), authorizations);
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

    // A notes list in which one note's title is not UTF-8: that note is left out and logged by where
    // and why, without what it holds; the other note is stored.
    void noteThatIsNotUtf8LeavesTheOthers()
    {
        const QByteArray list
            = "{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964f1\",\"updatedAt\":1700000000000,"
              "\"title\":\"bad \xff\xfe title\",\"text\":\"hidden qzw\"},{\"id\":"
              "\"6f9619ff-8b86-d011-b42d-00c04fc964f2\",\"updatedAt\":1700000000001,\"title\":\"good\","
              "\"text\":\"arrived whole\"}]}";
        m_notes.injectFault(StandInNotesService::Endpoint::List, StandInNotesService::Fault::withStatus(200, list));
        Copy copy;
        QVERIFY2(copy.start(services()), qPrintable(copy.session.error()));
        continueWithEmail(copy);
        QTRY_VERIFY_WITH_TIMEOUT(copy.readNotesFile().contains("arrived whole"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"notes list: an entry was left out (plumets[0].title: not "
                                                         u"valid UTF-8)"),
                                 30000);
        QVERIFY(!copy.readNotesFile().contains("hidden qzw"));
        QVERIFY(!copy.logText().contains(u"qzw"));
        QCOMPARE(copy.process.state(), QProcess::Running);
        m_notes.clearFaults();
    }

    // A notes list of 300 MB that is not JSON: read only up to its limit, refused with a log line,
    // and nothing of it stored. The copy's peak memory is printed for the record.
    void notesListOf300MegabytesIsRefused()
    {
        Copy copy;
        QVERIFY2(copy.start(services()), qPrintable(copy.session.error()));
        continueWithEmail(copy);
        QTRY_VERIFY_WITH_TIMEOUT(copy.readNotesFile().contains("from the service"), 30000);
        copy.stop();
        const QByteArray before = copy.readNotesFile();

        const qint64 junk = 300LL * 1024 * 1024;
        m_notes.injectFault(StandInNotesService::Endpoint::List, StandInNotesService::Fault::junk(junk));
        const qsizetype lists = m_notes.requests(StandInNotesService::Endpoint::List).size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::List).size() > lists, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"notes list refused"), 60000);
        qInfo("list answer of %lld bytes: the copy took %lld bytes of it; its peak memory: %lld KiB",
              static_cast<long long>(junk), static_cast<long long>(m_notes.junkTaken()),
              static_cast<long long>(copy.memoryKiB("VmHWM:")));
        QVERIFY(m_notes.junkTaken() < junk / 2);
        QCOMPARE(copy.readNotesFile(), before);
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

    // The identity service answers an app event with 300 MB that are not JSON: the answer is read
    // only up to its limit, refused with a log line, and the copy's memory does not grow with it;
    // it keeps answering. Its peak memory is compared with that of the same launch answered as usual.
    void appEventAnswerOf300MegabytesIsRefused()
    {
        Copy copy;
        QVERIFY2(copy.start(services()), qPrintable(copy.session.error()));
        continueWithEmail(copy);
        QTRY_VERIFY_WITH_TIMEOUT(copy.readNotesFile().contains("from the service"), 30000);
        copy.stop();

        // The launch as usual: its app events answered {"ok": true}.
        qsizetype events = m_identity.appEvents().size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(m_identity.appEvents().size() > events, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.answers(), 30000);
        const qint64 usualPeak = copy.memoryKiB("VmHWM:");
        copy.stop();

        const qint64 junk = 300LL * 1024 * 1024;
        m_identity.setAppEventJunk(junk);
        events = m_identity.appEvents().size();
        QVERIFY(copy.launch(services()));
        QTRY_VERIFY_WITH_TIMEOUT(m_identity.appEvents().size() > events, 30000);
        // (The log file holds JSON: the path's "/" is escaped there.)
        QTRY_VERIFY_WITH_TIMEOUT(copy.logText().contains(u"app-events answer refused: the answer is larger than"),
                                 60000);
        m_identity.setAppEventJunk(0);
        QVERIFY2(copy.answers(), "the program stopped answering");
        const qint64 peak = copy.memoryKiB("VmHWM:");
        qInfo("app-event answer of %lld bytes: the copy took %lld bytes of it; its peak memory: %lld KiB, "
              "%lld KiB at the same launch answered as usual",
              static_cast<long long>(junk), static_cast<long long>(m_identity.junkTaken()),
              static_cast<long long>(peak), static_cast<long long>(usualPeak));
        QVERIFY(usualPeak > 0);
        QVERIFY2(peak - usualPeak < 100 * 1024, "the copy's memory grew by 100 MB or more");
        QVERIFY(m_identity.junkTaken() < junk / 2);
        QCOMPARE(copy.process.state(), QProcess::Running);
    }

    // A note's upload answered with 300 MB, its length announced or not: the answer is read up to
    // its limit at most, the refusal logged, and the copy's memory grows by far less than the
    // answer while the copy answers throughout. The figures are printed for the record.
    void noteUploadAnsweredWith300MegabytesIsRefused_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("length announced") << true;
        QTest::newRow("length unknown") << false;
    }

    void noteUploadAnsweredWith300MegabytesIsRefused()
    {
        QFETCH(bool, announced);
        Copy copy;
        const auto cleanup = qScopeGuard([&] {
            m_notes.clearFaults();
            copy.stop();
        });
        QVERIFY2(copy.start(services()), qPrintable(copy.session.error()));
        signInAtTheGate(copy);
        if (QTest::currentTestFailed())
            return;
        // The panel opened and a first note pushed before the memory is taken as the starting point.
        QVERIFY2(newNoteHasTheKeyboard(copy), "no new note took the keyboard");
        QTest::qWait(1000);
        const qint64 before = copy.memoryKiB("VmRSS:");
        QVERIFY(copy.resetMemoryPeak());

        const qint64 junk = 300LL * 1024 * 1024;
        m_notes.injectFault(StandInNotesService::Endpoint::Upsert, StandInNotesService::Fault::junk(junk, announced),
                            -1);
        const qsizetype upserts = m_notes.requests(StandInNotesService::Endpoint::Upsert).size();
        QVERIFY(X11Input::typeText(QStringLiteral("answered with junk")));
        QTRY_VERIFY_WITH_TIMEOUT(m_notes.requests(StandInNotesService::Endpoint::Upsert).size() > upserts, 30000);
        // The log writes JSON, whose slashes may be escaped: the path's end and the reason.
        const QString refused = QStringLiteral("plumets answer refused: the answer is larger than 1048576 bytes");
        for (int probe = 0; probe < 60 && !copy.logText().contains(refused); ++probe) {
            QVERIFY2(copy.answers(), "the program stopped answering while the answer came");
            QTest::qWait(500);
        }
        for (int probe = 0; probe < 4; ++probe) {
            QVERIFY2(copy.answers(), "the program stopped answering after the answer");
            QTest::qWait(250);
        }
        const qint64 peak = copy.memoryKiB("VmHWM:");
        qInfo("upload answer of %lld bytes: the copy took %lld bytes of it; resident before %lld KiB, peak after "
              "%lld KiB",
              static_cast<long long>(junk), static_cast<long long>(m_notes.junkTaken()), static_cast<long long>(before),
              static_cast<long long>(peak));
        QVERIFY(before > 0 && peak > 0);
        QVERIFY2(peak - before < 100 * 1024, "the copy's memory grew by 100 MB or more");
        QVERIFY(m_notes.junkTaken() < junk / 2);
        QVERIFY2(copy.logText().contains(refused), qPrintable(copy.logText()));
        QCOMPARE(copy.process.state(), QProcess::Running);
    }
};

QTEST_MAIN(TestServiceAnswers)
#include "tst_serviceanswers.moc"
