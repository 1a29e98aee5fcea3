#include "platform/Paths.h"
#include "platform/PlatformLog.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "platform/ServiceConfig.h"
#include "support/FakeSecretStore.h"
#include "support/TestEnvironment.h"

#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QStringList g_lines;
void captureLine(PlatformLog::Level, const QString &category, const QString &message)
{
    g_lines << category + QStringLiteral(": ") + message;
}
QStringList takeLines() { return std::exchange(g_lines, {}); }

// A hook that reads the preferences, as error telemetry's consent does for each line, on a thread
// of its own: a line written under the preferences' lock shows as a read that waits, where a read
// on the logging thread would hang the test for good.
Preferences *g_readBack = nullptr;
std::atomic<int> g_readsThatWaited{0};
std::vector<std::future<void>> g_reads;
void readBackLine(PlatformLog::Level level, const QString &category, const QString &message)
{
    captureLine(level, category, message);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> read = done->get_future();
    std::thread([preferences = g_readBack, done] {
        if (preferences)
            preferences->boolValue(QStringLiteral("plumetta.errorReporting.enabled"));
        done->set_value();
    }).detach();
    if (read.wait_for(std::chrono::seconds(10)) == std::future_status::timeout)
        ++g_readsThatWaited;
    g_reads.push_back(std::move(read));
}

QByteArray randomBytes(int size, bool withNul)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(withNul ? 0 : 1, 256));
    return bytes;
}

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

    // A file set aside at a write (grown past 1 MB or turned to binary content while the program
    // runs, or pushed past 1 MB by the program's own write) is said once the lock is let go: the
    // line reaches error telemetry, whose consent reads the preferences. Said under the lock, the
    // program froze for good at its next setting write.
    void setAsideIsLoggedOutsideTheLock_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("grown to 2 MB while running") << "grown";
        QTest::newRow("1,048,576 bytes at launch, pushed past by a write") << "exactly 1 MB";
        QTest::newRow("NUL bytes while running") << "nul";
        QTest::newRow("2 MB at launch") << "large at launch";
        QTest::newRow("binary content at launch") << "binary at launch";
    }

    void setAsideIsLoggedOutsideTheLock()
    {
        QFETCH(QString, change);
        TestEnvironment env;
        QVERIFY(Paths::ensurePrivateDir(Paths::configDir()));
        const QString path = Paths::configDir() + QStringLiteral("/preferences.ini");
        const auto put = [&path](const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        const qint64 mb = 1024 * 1024;
        const QByteArray head = "[General]\nplumetta.before=true\nfiller=";
        const auto filled
            = [&head](qint64 size) -> QByteArray { return head + QByteArray(size - head.size() - 1, 'x') + '\n'; };
        if (change == u"exactly 1 MB")
            QVERIFY(put(filled(mb)));
        else if (change == u"large at launch")
            QVERIFY(put(filled(2 * mb)));
        else if (change == u"binary at launch")
            QVERIFY(put(randomBytes(4096, true)));
        else
            QVERIFY(put(head + "x\n"));

        g_readsThatWaited = 0;
        PlatformLog::setHook(&readBackLine);
        const auto restore = qScopeGuard([] { PlatformLog::setHook(nullptr); });
        takeLines();
        Preferences preferences(path);
        g_readBack = &preferences;
        // The reads end before the preferences go.
        const auto readsEnd = qScopeGuard([] {
            for (std::future<void> &read : std::exchange(g_reads, {}))
                read.wait();
            g_readBack = nullptr;
        });
        if (change == u"grown")
            QVERIFY(put(filled(2 * mb)));
        else if (change == u"nul")
            QVERIFY(put(QByteArray(4096, '\0')));
        // A write, and one more: the file of exactly 1 MB is pushed past by the first.
        preferences.setValue(QStringLiteral("plumetta.first"), true);
        preferences.setValue(QStringLiteral("plumetta.second"), true);
        QVERIFY(preferences.boolValue(QStringLiteral("plumetta.second")));

        const QStringList said = takeLines().filter(QStringLiteral("set aside"));
        QCOMPARE(said.size(), 1);
        QCOMPARE(g_readsThatWaited.load(), 0);
        QCOMPARE(QDir(Paths::configDir()).entryList({QStringLiteral("preferences.ini.aside-*")}, QDir::Files).size(),
                 1);
        // The write went to a new file, which reads back.
        QVERIFY(QFileInfo(path).size() < mb);
        Preferences reread(path);
        QVERIFY(reread.boolValue(QStringLiteral("plumetta.second")));
    }

    // A preferences.ini that is not settings at all (binary content, a file of NUL bytes that a
    // crash left) is set aside whole and said, and the program starts from its defaults; one with a
    // few odd lines, comments only, or a value in another encoding is the user's and is kept.
    void unreadableSettingsFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("aside");
        QTest::newRow("4 KB of NUL bytes") << QByteArray(4096, '\0') << true;
        QTest::newRow("binary content") << randomBytes(4096, true) << true;
        QTest::newRow("short binary content without a NUL byte") << randomBytes(100, false) << true;
        QTest::newRow("settings with a block of NUL bytes")
            << QByteArray("[General]\nplumetta.probe=true\n") + QByteArray(512, '\0') + "plumetta.more=1\n"
            << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("comments only") << QByteArray("; kept by hand\n# and this\n") << false;
        QTest::newRow("a few odd lines") << QByteArray(
            "[General]\nplumetta.probe=true\nthis line is odd\n[broken\nmore odd text\n")
                                         << false;
        QTest::newRow("a value in Latin-1") << QByteArray("[General]\nplumetta.probe=true\nname=caf\xe9\n") << false;
        QTest::newRow("UTF-8 with a stray escape character")
            << QByteArray("[General]\nplumetta.probe=true\nnote=\x1b[1mcaf\xc3\xa9\n") << false;
    }

    void unreadableSettingsFileIsSetAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, aside);
        TestEnvironment env;
        PlatformLog::setHook(&captureLine);
        const auto restore = qScopeGuard([] { PlatformLog::setHook(nullptr); });
        takeLines();
        QVERIFY(Paths::ensurePrivateDir(Paths::configDir()));
        const QString path = Paths::configDir() + QStringLiteral("/preferences.ini");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        QCOMPARE(Preferences::readsAsSettings(bytes), !aside);

        Preferences preferences(path);
        const bool probe = preferences.boolValue(QStringLiteral("plumetta.probe"));
        preferences.setValue(QStringLiteral("plumetta.after"), true);
        const QStringList asideFiles
            = QDir(Paths::configDir()).entryList({QStringLiteral("preferences.ini.aside-*")}, QDir::Files);
        const QStringList said = takeLines().filter(QStringLiteral("does not read as settings"));
        QCOMPARE(asideFiles.size(), aside ? 1 : 0);
        QCOMPARE(said.size(), aside ? 1 : 0);
        if (aside) {
            QFile kept(Paths::configDir() + u'/' + asideFiles.first());
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), bytes);
            QVERIFY(!probe);
        } else {
            QCOMPARE(probe, bytes.contains("plumetta.probe=true"));
        }
        QVERIFY(Preferences(path).boolValue(QStringLiteral("plumetta.after")));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
