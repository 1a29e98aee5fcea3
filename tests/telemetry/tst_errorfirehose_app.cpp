/*
 * Launches the built program as a child process inside a PrivateSession, points its error
 * telemetry at a StandInIdentityService with a 300 ms tick, and checks that the config warning it
 * logs at start-up reaches the service as exactly one coalesced "warn" event. The inherited
 * environment is scrubbed of PLUMETTA_ variables first, so only the settings added here steer the
 * program. A scope guard ends the process on every exit path from the test, failures included.
 */
#include "support/PrivateSession.h"
#include "support/StandInIdentityService.h"

#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

using namespace Qt::StringLiterals;

// The real program, its error telemetry pointed at the identity stand-in with a short tick.
class TestErrorFirehoseApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Stops the whole test case early, with the path as message, when PLUMETTA_BINARY does not
    // name an executable file.
    void initTestCase() { QVERIFY2(QFileInfo(QStringLiteral(PLUMETTA_BINARY)).isExecutable(), PLUMETTA_BINARY); }

    void warningOfTheRunningAppArrivesCoalesced()
    {
        StandInIdentityService service;
        PrivateSession session;
        QProcessEnvironment env = session.environment();
        // Every inherited PLUMETTA_ variable is removed so nothing from the outer shell can
        // redirect or reconfigure the program; the two it needs are inserted after this loop.
        for (const QString &name : env.keys()) {
            if (name.startsWith(u"PLUMETTA_"_s))
                env.remove(name);
        }
        // The offscreen platform lets the GUI program start without a display.
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"PLUMETTA_IDENTITY_URL"_s, service.baseUrl().toString());
        // Refused (neither https nor loopback): the program warns about it at start-up.
        env.insert(u"PLUMETTA_UPDATE_FEED_URL"_s, u"http://updates.invalid/appcast.xml"_s);

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // The tick option shortens the telemetry flush so the batch arrives well inside the 60 s
        // wait below.
        app.start(QStringLiteral(PLUMETTA_BINARY), {u"--error-telemetry-tick-ms=300"_s});
        QVERIFY(app.waitForStarted(20000));
        // Registered right after start so a failing check still stops the program: terminate with
        // 20 s to finish, then kill.
        const auto stop = qScopeGuard([&] {
            app.terminate();
            if (!app.waitForFinished(20000)) {
                app.kill();
                app.waitForFinished(5000);
            }
        });

        // Re-reads all batches on every call, because the service keeps receiving them while the
        // program runs.
        const auto refusals = [&] {
            QList<QJsonObject> found;
            for (const QJsonObject &batch : service.errorBatches()) {
                for (const QJsonValue &e : batch.value(u"events"_s).toArray()) {
                    if (e.toObject().value(u"category"_s).toString() == u"config"_s)
                        found.append(e.toObject());
                }
            }
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!refusals().isEmpty(), 60000);
        // Only one "config" event, with count 1: the warning must not have been sent twice across
        // ticks.
        QCOMPARE(refusals().size(), 1);
        const QJsonObject event = refusals().first();
        QCOMPARE(event.value(u"severity"_s).toString(), u"warn"_s);
        QCOMPARE(event.value(u"count"_s).toInt(), 1);
        const QString text = event.value(u"message_template"_s).toString();
        QVERIFY2(text.contains(u"update_feed"_s) && text.endsWith(u"category=config"_s), qPrintable(text));
        QCOMPARE(service.violations(), QStringList());
        const QJsonObject batch = service.errorBatches().first();
        QCOMPARE(batch.value(u"app_slug"_s).toString(), u"plumetta"_s);
        QCOMPARE(batch.value(u"platform"_s).toString(), u"mac"_s);
        // The program is still running at the end, so sending telemetry did not make it exit.
        QCOMPARE(app.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestErrorFirehoseApp)
#include "tst_errorfirehose_app.moc"
