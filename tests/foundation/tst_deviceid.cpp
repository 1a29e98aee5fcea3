/*
 * Tests how DeviceService settles on the device identifier: from an item in the secret store under
 * a fixed service and key, from an older preference, or as a new lower-case UUID. It also checks
 * whether the result is saved and whether the old preference is removed. Each case sets up a
 * TestEnvironment, seeds the store and preferences, may make the store fail, then reads the
 * identifier and checks what the store and preferences hold afterwards. Further tests cover the
 * device name, the version strings and a live Secret Service when one answers. Tests that swap the
 * shared secret store put the environment's store back at their end.
 */
#include "foundation/Constants.h"
#include "foundation/DeviceService.h"
#include "platform/Preferences.h"
#include "platform/SecretServiceStore.h"
#include "platform/Version.h"
#include "support/FakeSecretStore.h"
#include "support/TestEnvironment.h"

#include <QtTest>

namespace {

const QString kService = QStringLiteral("com.corvane.Plumetta");
const QString kKey = QStringLiteral("deviceId");
const QString kLegacy = QStringLiteral("plumetta.deviceId");
// The bound on each call is not what these tests check, and a busy test machine answers slowly.
constexpr std::chrono::seconds kPatient{30};

// Matches only the 36-character 8-4-4-4-12 form with lower-case hex digits, so an upper-case or
// braced UUID fails.
bool isLowerUuid(const QString &text)
{
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return shape.match(text).hasMatch();
}

// A store that says every write worked and keeps nothing: a save that cannot be read back.
class ForgetfulStore : public InMemorySecretStore
{
public:
    int add(const QString &, const QString &, const QByteArray &) override { return SecretStatus::success; }
};

} // namespace

class TestDeviceId : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolution_data()
    {
        QTest::addColumn<QString>("stored");   // null: no item
        QTest::addColumn<QString>("legacy");   // null: no preference
        QTest::addColumn<int>("storeFailure"); // 0: the store works
        QTest::addColumn<QString>("expected"); // "uuid": a new lower-case UUID
        // What the store holds afterwards: null means no item, and "uuid" means the identifier
        // just returned.
        QTest::addColumn<QString>("storedAfter");
        // Whether the old preference must still be there afterwards.
        QTest::addColumn<bool>("legacyKept");

        QTest::newRow("first launch") << QString() << QString() << 0 << "uuid"
                                      << "uuid" << false;
        QTest::newRow("stored item wins") << "kept-id"
                                          << "LEGACY" << 0 << "kept-id"
                                          << "kept-id" << true;
        QTest::newRow("legacy moves unchanged") << QString() << "ABC-Legacy-ID" << 0 << "ABC-Legacy-ID"
                                                << "ABC-Legacy-ID" << false;
        // An empty stored value is treated as no item: the legacy value is used and replaces it.
        QTest::newRow("empty item counts as missing") << ""
                                                      << "LEGACY" << 0 << "LEGACY"
                                                      << "LEGACY" << false;
        // A locked store neither gives nor takes the item, so the legacy value is used and kept
        // for a later launch.
        QTest::newRow("locked store keeps legacy")
            << QString() << "LEGACY" << SecretStatus::interactionNotAllowed << "LEGACY" << QString() << true;
        // With nothing to read and nothing saved, a new UUID is returned for this run only.
        QTest::newRow("locked store, nothing else")
            << QString() << QString() << SecretStatus::interactionNotAllowed << "uuid" << QString() << false;
    }

    void resolution()
    {
        QFETCH(QString, stored);
        QFETCH(QString, legacy);
        QFETCH(int, storeFailure);
        QFETCH(QString, expected);
        QFETCH(QString, storedAfter);
        QFETCH(bool, legacyKept);

        TestEnvironment env;
        if (!stored.isNull())
            QCOMPARE(env.secrets().add(kService, kKey, stored.toUtf8()), SecretStatus::success);
        if (!legacy.isNull())
            Preferences::shared().setValue(kLegacy, legacy);
        // Set after seeding, so only DeviceService's own calls meet the failure.
        if (storeFailure)
            env.secrets().setFailure(storeFailure);

        const QString id = DeviceService().currentDeviceId();
        if (expected == u"uuid")
            QVERIFY2(isLowerUuid(id), qPrintable(id));
        else
            QCOMPARE(id, expected);

        // Cleared so the checks below read what the store really holds.
        env.secrets().setFailure(std::nullopt);
        QByteArray item;
        const int status = env.secrets().copy(kService, kKey, &item);
        if (storedAfter.isNull()) {
            QCOMPARE(status, SecretStatus::itemNotFound);
        } else {
            QCOMPARE(status, SecretStatus::success);
            QCOMPARE(QString::fromUtf8(item), storedAfter == u"uuid" ? id : storedAfter);
            // The next launch reads the same identifier back.
            QCOMPARE(DeviceService().currentDeviceId(), id);
        }
        QCOMPARE(Preferences::shared().contains(kLegacy), legacyKept);
    }

    void legacyStaysWhenSaveCannotBeReadBack()
    {
        TestEnvironment env;
        ForgetfulStore store;
        // Swaps the shared store for one that drops every write; the last line puts the
        // environment's store back.
        SecretStore::setShared(&store);
        Preferences::shared().setValue(kLegacy, QStringLiteral("LEGACY"));
        // The save reports success but cannot be read back, so the legacy value must remain as the
        // only copy.
        QCOMPARE(DeviceService().currentDeviceId(), QStringLiteral("LEGACY"));
        QCOMPARE(Preferences::shared().stringValue(kLegacy), QStringLiteral("LEGACY"));
        SecretStore::setShared(&env.secrets());
    }

    // Without any Secret Service the items live in memory for the run: the identifier is the same
    // all run long, but the legacy preference stays, or the next launch would lose it.
    void legacyStaysWithoutASecretService_data()
    {
        QTest::addColumn<QString>("legacy");
        QTest::newRow("legacy preference") << "LEGACY-Id";
        QTest::newRow("no preference") << QString();
    }

    void legacyStaysWithoutASecretService()
    {
        QFETCH(QString, legacy);
        TestEnvironment env;
        auto absent = std::make_unique<FakeSecretStore>();
        // A backing store that answers noSuchKeychain stands for no Secret Service at all; the
        // test expects SecretServiceStore to switch to its memory fallback.
        absent->setFailure(SecretStatus::noSuchKeychain);
        SecretServiceStore store(std::move(absent), std::chrono::seconds(30));
        SecretStore::setShared(&store);
        // The guard restores the shared store on every exit from this function, including a failed
        // comparison.
        const auto restore = qScopeGuard([&] { SecretStore::setShared(&env.secrets()); });
        if (!legacy.isNull())
            Preferences::shared().setValue(kLegacy, legacy);

        const QString id = DeviceService().currentDeviceId();
        if (legacy.isNull())
            QVERIFY2(isLowerUuid(id), qPrintable(id));
        else
            QCOMPARE(id, legacy);
        QVERIFY(store.usingMemoryFallback());
        // Within one run the memory fallback gives back the same identifier.
        QCOMPARE(DeviceService().currentDeviceId(), id);
        QCOMPARE(Preferences::shared().stringValue(kLegacy), legacy);
    }

    void deviceName_data()
    {
        QTest::addColumn<QString>("pretty");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pretty name") << "Ann's Laptop"
                                     << "ann-x1"
                                     << "Ann's Laptop";
        // With no pretty name, the host name is used without its ".local" suffix.
        QTest::newRow("host with suffix") << ""
                                          << "studio.local"
                                          << "studio";
        // The suffix is removed only in lower case.
        QTest::newRow("suffix in capitals") << ""
                                            << "studio.LOCAL"
                                            << "studio.LOCAL";
        // The suffix is also cut from a pretty name.
        QTest::newRow("pretty with suffix") << "Desk.local"
                                            << "x"
                                            << "Desk";
        // With both names empty, the fixed fallback name is used.
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "Linux";
    }

    void deviceName()
    {
        QFETCH(QString, pretty);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(DeviceService::deviceName(pretty, host), expected);
    }

    void versions()
    {
        TestEnvironment env;
        QCOMPARE(Constants::version(), QString::fromLatin1(plumetta::kVersion));
        QCOMPARE(Constants::versionFrom(QString()), QStringLiteral("0.1.25"));
        QCOMPARE(DeviceService().appVersion(), QString::fromLatin1(plumetta::kVersion));
        QCOMPARE(Constants::bundleIdentifier(), kService);
        // Whatever this machine's names are, some name comes back.
        QVERIFY(!DeviceService().currentDeviceName().isEmpty());
    }

    void systemVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Keeps up to three leading dot-separated numbers, stops at the first part that does not
        // start with a digit, and fills missing parts with 0.
        QTest::newRow("distribution kernel") << QStringLiteral("6.1.0-18-amd64") << QStringLiteral("6.1.0");
        QTest::newRow("two numbers") << QStringLiteral("6.18-rc1") << QStringLiteral("6.18.0");
        QTest::newRow("four numbers") << QStringLiteral("5.15.0.91") << QStringLiteral("5.15.0");
        QTest::newRow("leading zeros") << QStringLiteral("06.010.003") << QStringLiteral("6.10.3");
        QTest::newRow("dot without a number") << QStringLiteral("6.x") << QStringLiteral("6.0.0");
        QTest::newRow("trailing dot") << QStringLiteral("6.") << QStringLiteral("6.0.0");
        // A text that does not start with a digit yields no numbers at all.
        QTest::newRow("no number first") << QStringLiteral("v6.1") << QStringLiteral("0.0.0");
        QTest::newRow("empty") << QString() << QStringLiteral("0.0.0");
        // A first part too large to parse counts as 0, and the next part is still read.
        QTest::newRow("number too long") << QStringLiteral("99999999999999999999999.1") << QStringLiteral("0.1.0");
    }

    // The system version error telemetry and analytics report.
    void systemVersion()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Constants::systemVersionFrom(text), expected);
    }

    // Against the Secret Service that scripts/test starts.
    void realSecretService()
    {
        // kPatient bounds each call to the service; if none answers, usingMemoryFallback reports
        // it.
        SecretServiceStore store(kPatient);
        // Set where a Secret Service is known to run, so a silent fallback fails the test instead
        // of skipping it.
        if (qEnvironmentVariable("PLUMETTA_EXPECT_SECRET_SERVICE") == u"1")
            QVERIFY2(!store.usingMemoryFallback(), "a Secret Service was expected to answer");
        if (store.usingMemoryFallback())
            QSKIP("no Secret Service in this environment");

        TestEnvironment env;
        SecretStore::setShared(&store);
        // Whatever a real keyring holds is put back afterwards.
        QByteArray previous;
        const bool hadPrevious = store.copy(kService, kKey, &previous) == SecretStatus::success;
        // Removed so DeviceService starts with no item and must create one.
        store.remove(kService, kKey);
        const auto restore = qScopeGuard([&] {
            store.remove(kService, kKey);
            if (hadPrevious)
                store.add(kService, kKey, previous);
            SecretStore::setShared(&env.secrets());
        });

        const QString made = DeviceService().currentDeviceId();
        QVERIFY2(isLowerUuid(made), qPrintable(made));
        // A second, separate store reads the item, so the check goes through the Secret Service
        // and not through the store DeviceService used.
        QCOMPARE(SecretServiceStore(kPatient).copy(kService, kKey, &previous), SecretStatus::success);
        QCOMPARE(QString::fromUtf8(previous), made);
        QCOMPARE(DeviceService().currentDeviceId(), made);

        store.remove(kService, kKey);
        // With the item gone, the legacy preference must move into the store and be removed; the
        // second call then finds it in the store.
        Preferences::shared().setValue(kLegacy, QStringLiteral("Legacy-ID"));
        QCOMPARE(DeviceService().currentDeviceId(), QStringLiteral("Legacy-ID"));
        QVERIFY(!Preferences::shared().contains(kLegacy));
        QCOMPARE(DeviceService().currentDeviceId(), QStringLiteral("Legacy-ID"));
    }
};

QTEST_GUILESS_MAIN(TestDeviceId)
#include "tst_deviceid.moc"
