#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/ServiceConfig.h"
#include "support/FakeSecretStore.h"
#include "support/TestEnvironment.h"

#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList g_lines;
void captureLine(PlatformLog::Level, const QString &category, const QString &message)
{
    g_lines << category + QStringLiteral(": ") + message;
}
QStringList takeLines() { return std::exchange(g_lines, {}); }

} // namespace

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
        QCOMPARE(perms
                     & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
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
        QCOMPARE(QFileInfo(prefs.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions{});
        prefs.remove(QStringLiteral("plumetta.syncEnabled"));
        QVERIFY(!prefs.contains(QStringLiteral("plumetta.syncEnabled")));
    }

    // Held changes answer reads and stay off the disk, also across turns of the event loop (the
    // settings never write on their own); released, they reach the file together, as a file of the
    // user's own, and later changes are written at once again. A sync asked for by name writes
    // what is held at once.
    void heldPreferenceWritesLandTogether()
    {
        TestEnvironment env;
        auto &prefs = Preferences::shared();
        QVERIFY(!QFileInfo::exists(prefs.filePath()));
        prefs.holdWrites();
        prefs.setValue(QStringLiteral("plumetta.first"), true);
        prefs.setValue(QStringLiteral("plumetta.second"), QStringLiteral("x"));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(prefs.boolValue(QStringLiteral("plumetta.first")));
        QVERIFY(!QFileInfo::exists(prefs.filePath()));

        // Settings of one file share their values within a process: the file is read as bytes.
        const auto onDisk = [&prefs] {
            QFile file(prefs.filePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        prefs.releaseWrites();
        QVERIFY(onDisk().contains("plumetta.first=true"));
        QVERIFY(onDisk().contains("plumetta.second=x"));
        QCOMPARE(QFileInfo(prefs.filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions{});
        prefs.setValue(QStringLiteral("plumetta.third"), 3);
        QVERIFY(onDisk().contains("plumetta.third=3"));

        prefs.holdWrites();
        prefs.setValue(QStringLiteral("plumetta.fourth"), 4);
        QVERIFY(!onDisk().contains("plumetta.fourth"));
        prefs.sync();
        QVERIFY(onDisk().contains("plumetta.fourth=4"));
        prefs.releaseWrites();
    }

    void memorySecretStoreSpeaksKeychainStatuses()
    {
        FakeSecretStore s;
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
        QTest::addColumn<QString>("refusal"); // what the one logged line says; empty: nothing logged
        QTest::newRow("https") << "https://id.example.test"
                               << "https://id.example.test"
                               << "";
        QTest::newRow("https with port and slash") << "https://id.example.test:8443/"
                                                   << "https://id.example.test:8443/"
                                                   << "";
        QTest::newRow("loopback http") << "http://127.0.0.1:8080"
                                       << "http://127.0.0.1:8080"
                                       << "";
        QTest::newRow("ipv6 loopback") << "http://[::1]:9000"
                                       << "http://[::1]:9000"
                                       << "";
        QTest::newRow("localhost") << "http://localhost:1"
                                   << "http://localhost:1"
                                   << "";
        QTest::newRow("plain http elsewhere") << "http://id.example.test"
                                              << ""
                                              << "not https";
        QTest::newRow("other scheme") << "ftp://127.0.0.1"
                                      << ""
                                      << "not https";
        QTest::newRow("garbage") << "::::"
                                 << ""
                                 << "not a valid address";
        QTest::newRow("https with a path") << "https://id.example.test/v1"
                                           << ""
                                           << "not an origin";
        QTest::newRow("query") << "https://id.example.test?x=1"
                               << ""
                               << "not an origin";
        QTest::newRow("fragment") << "http://127.0.0.1:8080#f"
                                  << ""
                                  << "not an origin";
        QTest::newRow("user information") << "https://user:secret@id.example.test"
                                          << ""
                                          << "not an origin";
        QTest::newRow("unset") << ""
                               << ""
                               << "";
    }

    void serviceAddresses()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QFETCH(QString, refusal);
        TestEnvironment env;
        PlatformLog::setHook(&captureLine);
        const auto restore = qScopeGuard([] {
            PlatformLog::setHook(nullptr);
            qunsetenv("PLUMETTA_IDENTITY_URL");
        });
        takeLines();
        qputenv("PLUMETTA_IDENTITY_URL", value.toUtf8());
        QCOMPARE(ServiceConfig::url(ServiceConfig::Service::Identity).toString(), expected);
        // Looked up for every request, said once.
        QCOMPARE(ServiceConfig::url(ServiceConfig::Service::Identity).toString(), expected);
        const QStringList lines = takeLines();
        if (refusal.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
            return;
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("config: The configured IDENTITY address")), qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(refusal), qPrintable(lines[0]));
        QVERIFY2(!lines[0].contains(QStringLiteral("secret")), qPrintable(lines[0]));
    }

    void updateFeedMayHaveAPath()
    {
        TestEnvironment env;
        qputenv("PLUMETTA_UPDATE_FEED_URL", "https://updates.example.test/plumetta/appcast.xml");
        QCOMPARE(ServiceConfig::url(ServiceConfig::Service::UpdateFeed),
                 QUrl(QStringLiteral("https://updates.example.test/plumetta/appcast.xml")));
        qunsetenv("PLUMETTA_UPDATE_FEED_URL");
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

    // A link, a dangling link or a pipe at preferences.ini or services.ini: nothing is written
    // through or made at its target, and a pipe holds nothing (an alarm ends the process should
    // a read wait on it).
    void iniFilesPlantedThings_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("planted");
        for (const char *file : {"preferences.ini", "services.ini"}) {
            for (const char *planted : {"link", "dangling link", "pipe"})
                QTest::addRow("%s: %s", file, planted) << QString::fromLatin1(file) << QString::fromLatin1(planted);
        }
    }

    void iniFilesPlantedThings()
    {
        QFETCH(QString, file);
        QFETCH(QString, planted);
        TestEnvironment env;
        qunsetenv("PLUMETTA_API_URL");
        const QString outside = env.root() + QStringLiteral("/outside.ini");
        {
            QFile f(outside);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[General]\napi_url=http://127.0.0.1:4321\n");
        }
        const QString dangling = env.root() + QStringLiteral("/not-there.ini");
        QVERIFY(Paths::ensurePrivateDir(Paths::configDir()));
        const QString path = Paths::configDir() + u'/' + file;
        if (planted == u"link")
            QVERIFY(QFile::link(outside, path));
        else if (planted == u"dangling link")
            QVERIFY(QFile::link(dangling, path));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

        ::alarm(60);
        // Opened as at a launch.
        Preferences preferences(Paths::configDir() + QStringLiteral("/preferences.ini"));
        preferences.setValue(QStringLiteral("plumetta.probe"), true);
        const bool probe = preferences.boolValue(QStringLiteral("plumetta.probe"));
        const QUrl api = ServiceConfig::url(ServiceConfig::Service::Api);
        ::alarm(0);

        QVERIFY(probe);
        QVERIFY(!QFileInfo::exists(dangling));
        QFile f(outside);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[General]\napi_url=http://127.0.0.1:4321\n"));
        // The program's own file is a file of its own; services.ini, which the program never writes,
        // is read through a link to a regular file and otherwise left where it is.
        if (file == u"preferences.ini") {
            QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
            QCOMPARE(QDir(Paths::configDir())
                         .entryList({QStringLiteral("preferences.ini.aside-*")}, QDir::AllEntries | QDir::System)
                         .size(),
                     1);
        } else {
            QCOMPARE(api, planted == u"link" ? QUrl(QStringLiteral("http://127.0.0.1:4321")) : QUrl());
        }
    }

    // A preferences.ini or services.ini larger than 1 MB is set aside as unreadable and said so,
    // without reading it (one of 100 MB held the launch for 20 s); one of exactly 1 MB is read.
    void oversizedIniFileIsSetAside_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("grownWhileRunning");
        const qint64 mb = 1024 * 1024;
        QTest::newRow("preferences.ini of 2 MB") << "preferences.ini" << 2 * mb << false;
        QTest::newRow("preferences.ini of 1 MB") << "preferences.ini" << mb << false;
        QTest::newRow("preferences.ini grown to 2 MB while running") << "preferences.ini" << 2 * mb << true;
        QTest::newRow("services.ini of 2 MB") << "services.ini" << 2 * mb << false;
        QTest::newRow("services.ini of 1 MB") << "services.ini" << mb << false;
    }

    void oversizedIniFileIsSetAside()
    {
        QFETCH(QString, file);
        QFETCH(qint64, size);
        QFETCH(bool, grownWhileRunning);
        TestEnvironment env;
        qunsetenv("PLUMETTA_API_URL");
        PlatformLog::setHook(&captureLine);
        const auto restore = qScopeGuard([] { PlatformLog::setHook(nullptr); });
        takeLines();
        QVERIFY(Paths::ensurePrivateDir(Paths::configDir()));
        const QString path = Paths::configDir() + u'/' + file;
        const auto write = [&] {
            QByteArray text = "[General]\napi_url=http://127.0.0.1:4321\nplumetta.probe=true\nfiller=";
            text += QByteArray(size - text.size() - 1, 'x') + '\n';
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(text) == size;
        };
        const bool aside = size > 1024 * 1024;
        std::unique_ptr<Preferences> preferences;
        if (grownWhileRunning) {
            preferences = std::make_unique<Preferences>(path);
            preferences->setValue(QStringLiteral("plumetta.kept"), true);
        }
        QVERIFY(write());

        bool probe = false;
        if (file == u"preferences.ini") {
            if (!preferences)
                preferences = std::make_unique<Preferences>(path);
            preferences->setValue(QStringLiteral("plumetta.after"), true);
            probe = preferences->boolValue(QStringLiteral("plumetta.probe"));
            QVERIFY(preferences->boolValue(QStringLiteral("plumetta.after")));
            QVERIFY(QFileInfo(path).size() < 1024 * 1024 || !aside);
        } else {
            probe = ServiceConfig::url(ServiceConfig::Service::Api) == QUrl(QStringLiteral("http://127.0.0.1:4321"));
        }
        QCOMPARE(probe, !aside);
        const QStringList asideFiles
            = QDir(Paths::configDir()).entryList({file + QStringLiteral(".aside-*")}, QDir::Files);
        QCOMPARE(asideFiles.size(), aside ? 1 : 0);
        const QStringList said = takeLines().filter(QStringLiteral("larger than 1 MB"));
        QCOMPARE(said.size(), aside ? 1 : 0);
        if (aside)
            QCOMPARE(QFileInfo(Paths::configDir() + u'/' + asideFiles.first()).size(), size);
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
