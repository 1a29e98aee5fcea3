#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/ServiceConfig.h"
#include "support/TestEnvironment.h"

#include <QtTest>

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathsFollowXdg()
    {
        TestEnvironment env;
        QCOMPARE(Paths::dataDir(), env.root() + QStringLiteral("/xdg_data_home/Plumetta"));
        QCOMPARE(Paths::logsDir(), env.root() + QStringLiteral("/xdg_state_home/Plumetta/Logs"));
        QCOMPARE(Paths::privateTempDir(), env.root() + QStringLiteral("/xdg_runtime_dir/Plumetta"));
        QVERIFY(Paths::ensurePrivateDir(Paths::dataDir() + QStringLiteral("/a/b")));
        const auto perms = QFileInfo(Paths::dataDir() + QStringLiteral("/a/b")).permissions();
        QVERIFY(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                          | QFile::ExeOther),
                 QFile::Permissions{});
    }

    void relativeXdgIsIgnored()
    {
        TestEnvironment env;
        qputenv("XDG_DATA_HOME", "relative/path");
        QCOMPARE(Paths::dataDir(), QDir::homePath() + QStringLiteral("/.local/share/Plumetta"));
    }

    void preferencesKeepDottedKeys()
    {
        TestEnvironment env;
        auto &prefs = Preferences::shared();
        QVERIFY(!prefs.contains(QStringLiteral("plumetta.syncEnabled")));
        prefs.setValue(QStringLiteral("plumetta.syncEnabled"), true);
        prefs.setValue(QStringLiteral("plumetta.autoPlumet.hotkey.copy"), QStringLiteral("x"));
        // A second reader of the same file sees the values: they are on disk.
        Preferences other(prefs.filePath());
        QVERIFY(other.boolValue(QStringLiteral("plumetta.syncEnabled")));
        QCOMPARE(other.stringValue(QStringLiteral("plumetta.autoPlumet.hotkey.copy")), QStringLiteral("x"));
        QCOMPARE(QFileInfo(prefs.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
        prefs.remove(QStringLiteral("plumetta.syncEnabled"));
        QVERIFY(!prefs.contains(QStringLiteral("plumetta.syncEnabled")));
    }

    void memorySecretStoreSpeaksKeychainStatuses()
    {
        InMemorySecretStore s;
        QByteArray out;
        QCOMPARE(s.copy(QStringLiteral("svc"), QStringLiteral("a"), &out), SecretStatus::itemNotFound);
        QCOMPARE(s.update(QStringLiteral("svc"), QStringLiteral("a"), "1"), SecretStatus::itemNotFound);
        QCOMPARE(s.add(QStringLiteral("svc"), QStringLiteral("a"), "1"), SecretStatus::success);
        QCOMPARE(s.add(QStringLiteral("svc"), QStringLiteral("a"), "2"), SecretStatus::duplicateItem);
        QCOMPARE(s.update(QStringLiteral("svc"), QStringLiteral("a"), "3"), SecretStatus::success);
        QCOMPARE(s.copy(QStringLiteral("svc"), QStringLiteral("a"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("3"));
        s.setFailure(SecretStatus::interactionNotAllowed);
        QCOMPARE(s.copy(QStringLiteral("svc"), QStringLiteral("a"), &out), SecretStatus::interactionNotAllowed);
        s.setFailure(std::nullopt);
        QCOMPARE(s.remove(QStringLiteral("svc"), QStringLiteral("a")), SecretStatus::success);
        QCOMPARE(s.remove(QStringLiteral("svc"), QStringLiteral("a")), SecretStatus::itemNotFound);
    }

    void serviceAddresses_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("https") << "https://id.example.test/v1" << "https://id.example.test/v1";
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::newRow("ipv6 loopback") << "http://[::1]:9000" << "http://[::1]:9000";
        QTest::newRow("localhost") << "http://localhost:1" << "http://localhost:1";
        QTest::newRow("plain http elsewhere") << "http://id.example.test" << "";
        QTest::newRow("other scheme") << "ftp://127.0.0.1" << "";
        QTest::newRow("garbage") << "::::" << "";
        QTest::newRow("unset") << "" << "";
    }

    void serviceAddresses()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        TestEnvironment env;
        qputenv("PLUMETTA_IDENTITY_URL", value.toUtf8());
        QCOMPARE(ServiceConfig::url(ServiceConfig::Service::Identity).toString(), expected);
        qunsetenv("PLUMETTA_IDENTITY_URL");
    }

    void servicesIniIsRead()
    {
        TestEnvironment env;
        qunsetenv("PLUMETTA_API_URL");
        QSettings ini(Paths::configDir() + QStringLiteral("/services.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("api_url"), QStringLiteral("http://127.0.0.1:4321"));
        ini.sync();
        QCOMPARE(ServiceConfig::url(ServiceConfig::Service::Api), QUrl(QStringLiteral("http://127.0.0.1:4321")));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
