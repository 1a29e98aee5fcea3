#include "support/PrivateSession.h"
#include "support/StandInAnalyticsService.h"
#include "support/StandInIdentityService.h"
#include "support/TrayIconProbe.h"

#include <QtTest>

#include <functional>

// Starts the real program with its own home, bus and unlocked keyring, and the analytics address
// and key pointed at a stand-in on 127.0.0.1 (or not), and looks at what reaches the stand-in.
namespace {

enum class Config { addressAndKey, nothing, addressOnly, keyOnly, placeholderKey };

QString describe(QProcess &process)
{
    return QStringLiteral("state %1, exit status %2, exit code %3, error %4")
        .arg(int(process.state()))
        .arg(int(process.exitStatus()))
        .arg(process.exitCode())
        .arg(process.errorString());
}

// Runs one copy until its start-up is over (its tray icon is shown), then until `done` holds or
// `settleMs` have passed, and stops it.
bool launch(const QProcessEnvironment &env, int settleMs, const std::function<bool()> &done, QString *why)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(PLUMETTA_BINARY), {});
    if (!process.waitForStarted(20000)) {
        *why = describe(process);
        return false;
    }
    const qint64 pid = process.processId();
    for (const QDeadlineTimer deadline(30000);
         !TrayIconProbe::shown(pid) && process.state() == QProcess::Running && !deadline.hasExpired();)
        QTest::qWait(100);
    const bool started = process.state() == QProcess::Running && TrayIconProbe::shown(pid);
    if (started)
        (void)QTest::qWaitFor(done, settleMs);
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // What the copy sent as it ended (it ends as Quit does, flushing its events) waits in the
    // stand-in's sockets: read it now, so it is not taken for the next copy's.
    QTest::qWait(200);
    if (!started)
        *why = QStringLiteral("no tray icon: ") + describe(process);
    return started;
}

} // namespace

Q_DECLARE_METATYPE(Config)

class TestAnalyticsLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display with a tray that scripts/test provides");
        QVERIFY2(QFileInfo(QStringLiteral(PLUMETTA_BINARY)).isExecutable(), PLUMETTA_BINARY);
    }

    void launchSendsRelaunchOnlyWhenConfigured_data()
    {
        QTest::addColumn<Config>("config");
        QTest::newRow("address and key") << Config::addressAndKey;
        QTest::newRow("nothing configured") << Config::nothing;
        QTest::newRow("address without key") << Config::addressOnly;
        QTest::newRow("key without address") << Config::keyOnly;
        QTest::newRow("placeholder key") << Config::placeholderKey;
    }

    void launchSendsRelaunchOnlyWhenConfigured()
    {
        QFETCH(Config, config);
        PrivateSession session;
        QVERIFY2(session.startBus(), qPrintable(session.error()));
        QVERIFY2(session.startKeyring(PrivateSession::Keyring::unlocked), qPrintable(session.error()));
        StandInAnalyticsService analytics;
        // Listens, and is never configured: the region probe has no address either way.
        StandInIdentityService identity;

        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (const QString &name : env.keys()) {
            if (name.startsWith(QStringLiteral("PLUMETTA_")))
                env.remove(name);
        }
        if (config == Config::addressAndKey || config == Config::addressOnly || config == Config::placeholderKey)
            env.insert(QStringLiteral("PLUMETTA_ANALYTICS_URL"), analytics.baseUrl().toString());
        if (config == Config::addressAndKey || config == Config::keyOnly)
            env.insert(QStringLiteral("PLUMETTA_ANALYTICS_KEY"), analytics.apiKey());
        if (config == Config::placeholderKey)
            env.insert(QStringLiteral("PLUMETTA_ANALYTICS_KEY"), QStringLiteral("REPLACE_ME"));

        QString why;
        if (config != Config::addressAndKey) {
            QVERIFY2(launch(
                         env, 2000, [] { return false; }, &why),
                     qPrintable(why));
            QCOMPARE(analytics.captures().size(), 0);
            QCOMPARE(identity.requests().size(), 0);
            return;
        }

        QVERIFY2(launch(
                     env, 20000, [&] { return analytics.captures().size() >= 2; }, &why),
                 qPrintable(why));
        // The copy ends as Quit ends it, so events of its first-run window may follow these two.
        QCOMPARE(analytics.events().mid(0, 2), (QStringList{"plumetta_app_first_opened", "plumetta_app_relaunched"}));
        const QString anonymousId = analytics.captures().at(1).properties.value("distinct_id").toString();
        QVERIFY2(anonymousId.startsWith(QStringLiteral("dev_")), qPrintable(anonymousId));
        QCOMPARE(analytics.captures().at(0).properties.value("distinct_id").toString(), anonymousId);
        QVERIFY2(analytics.violations().isEmpty(), qPrintable(analytics.violations().join(u'\n')));

        // The next launch of the same installation says it relaunched, under the same stored id.
        analytics.clear();
        QVERIFY2(launch(
                     env, 20000, [&] { return !analytics.captures().isEmpty(); }, &why),
                 qPrintable(why));
        QCOMPARE(analytics.events().value(0), QStringLiteral("plumetta_app_relaunched"));
        QVERIFY(!analytics.events().contains(QStringLiteral("plumetta_app_first_opened")));
        QCOMPARE(analytics.captures().at(0).properties.value("distinct_id").toString(), anonymousId);
        QCOMPARE(identity.requests().size(), 0);
    }
};

QTEST_MAIN(TestAnalyticsLaunch)
#include "tst_analyticslaunch.moc"
