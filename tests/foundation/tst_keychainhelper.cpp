/*
 * Tests KeychainHelper against a recording secret store, which logs each call as an operation and
 * an account, and against the shared store that TestEnvironment installs. The instance methods
 * write, read and erase address items by service and account. The static save, load and remove act
 * on the application service through whatever store is shared at call time. Write tries an update
 * first and adds only when the update finds no item. Save searches before it writes, so a store
 * that refuses the search is left untouched. The data-driven rows check both the returned status
 * and the exact sequence of store calls.
 */
#include "foundation/Constants.h"
#include "foundation/KeychainHelper.h"
#include "platform/SecretStore.h"
#include "support/RecordingSecretStore.h"
#include "support/TestEnvironment.h"

#include <QtTest>

namespace {

// Must equal the service used by the static save, load and remove, because save() and
// applicationText() seed and check items under this service directly.
const QString kService = QStringLiteral("com.corvane.Plumetta");
const QString kKey = QStringLiteral("k");

} // namespace

class TestKeychainHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Items are told apart by service and account alone, in the store given or the one shared at
    // each call, so helpers made at different times for the same service see the same items.
    void itemsAreAddressedByServiceAndAccount()
    {
        RecordingSecretStore store;
        const KeychainHelper writer(QStringLiteral("svc"), &store);
        const KeychainHelper reader(QStringLiteral("svc"), &store);
        const KeychainHelper stranger(QStringLiteral("svc-other"), &store);
        QVERIFY(store.takeCalls().isEmpty()); // construction touches nothing

        // The value holds an embedded zero byte and an explicit length of 9, so the round trip
        // proves the bytes are not cut at the first zero.
        QCOMPARE(writer.write(kKey, QByteArray("two\0bytes", 9)), SecretStatus::success);
        QByteArray read;
        QCOMPARE(reader.read(kKey, &read), SecretStatus::success);
        QCOMPARE(read, QByteArray("two\0bytes", 9));
        // Passing nullptr asks only for the status; another service and another account both
        // report itemNotFound.
        QCOMPARE(stranger.read(kKey, nullptr), SecretStatus::itemNotFound);
        QCOMPARE(reader.read(QStringLiteral("other"), nullptr), SecretStatus::itemNotFound);
        // Five entries, one per store call: write's update and add (the item was absent), the
        // reader's read, the stranger's read, then the read of account "other".
        QCOMPARE(store.services(),
                 (QStringList{QStringLiteral("svc"), QStringLiteral("svc"), QStringLiteral("svc"),
                              QStringLiteral("svc-other"), QStringLiteral("svc")}));

        QCOMPARE(reader.erase(kKey), SecretStatus::success);
        // Erase reports itemNotFound once the item is gone, so a repeated erase is visible to
        // callers.
        QCOMPARE(reader.erase(kKey), SecretStatus::itemNotFound);
        QCOMPARE(writer.read(kKey, nullptr), SecretStatus::itemNotFound);

        // Neither helper holds a store, so both resolve the shared store at each call and reach
        // the environment created after them.
        const KeychainHelper shared(QStringLiteral("svc"));
        const KeychainHelper application = KeychainHelper::application();
        QCOMPARE(application.service(), Constants::bundleIdentifier());
        TestEnvironment env; // installed after the helpers were made
        QCOMPARE(shared.write(kKey, "v"), SecretStatus::success);
        QCOMPARE(application.write(kKey, "w"), SecretStatus::success);
        // Two items, because "svc" and the application service are different services.
        QCOMPARE(env.secrets().itemCount(), 2);
        // The static load reads the application service, so it returns "w" and not the "svc" item.
        QCOMPARE(KeychainHelper::load(kKey), std::optional<QString>(QStringLiteral("w")));
    }

    // write: update, then add when there is none, whatever the store answers.
    void write_data()
    {
        // existing seeds "old"; failingOperation and failure make one store operation return that
        // status; calls and after are the expected recorded calls and stored bytes.
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("failingOperation");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("after");
        const QStringList updateThenAdd{QStringLiteral("update k"), QStringLiteral("add k")};
        QTest::newRow("absent: added") << false << QString() << 0 << updateThenAdd << int(SecretStatus::success)
                                       << QByteArray("new");
        // An existing item is replaced in place, never deleted and added again.
        QTest::newRow("present: updated") << true << QString() << 0 << QStringList{QStringLiteral("update k")}
                                          << int(SecretStatus::success) << QByteArray("new");
        QTest::newRow("locked on update")
            << true << "update" << int(SecretStatus::interactionNotAllowed) << QStringList{QStringLiteral("update k")}
            << int(SecretStatus::interactionNotAllowed) << QByteArray("old");
        // Write never searches, so the failure set on "copy" is never hit and the update succeeds.
        QTest::newRow("search refused: still written")
            << true << "copy" << int(SecretStatus::interactionNotAllowed) << QStringList{QStringLiteral("update k")}
            << int(SecretStatus::success) << QByteArray("new");
        // The update finds nothing, then the add is refused, so nothing is stored and after is
        // empty.
        QTest::newRow("duplicate on add") << false << "add" << int(SecretStatus::duplicateItem) << updateThenAdd
                                          << int(SecretStatus::duplicateItem) << QByteArray();
    }
    void write()
    {
        QFETCH(bool, existing);
        QFETCH(QString, failingOperation);
        QFETCH(int, failure);
        QFETCH(QStringList, calls);
        QFETCH(int, status);
        QFETCH(QByteArray, after);
        RecordingSecretStore store;
        const KeychainHelper items(kService, &store);
        if (existing)
            QCOMPARE(store.add(kService, kKey, "old"), SecretStatus::success);
        // Discards the seeding add so that only the calls made by write are compared.
        store.takeCalls();
        if (!failingOperation.isEmpty())
            store.failWith(failingOperation, failure);

        QCOMPARE(items.write(kKey, "new"), status);
        QCOMPARE(store.takeCalls(), calls);
        QCOMPARE(store.item(kService, kKey), after);
    }

    // save: searches first and writes only what the search showed; a store that cannot be
    // searched gets no write at all.
    void save_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("failingOperation");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("absent: added") << false << QString() << 0
                                       << QStringList{QStringLiteral("copy k"), QStringLiteral("add k")} << true
                                       << QByteArray("new");
        QTest::newRow("present: updated")
            << true << QString() << 0 << QStringList{QStringLiteral("copy k"), QStringLiteral("update k")} << true
            << QByteArray("new");
        // A refused search stops save before any write, so the old value stays.
        QTest::newRow("locked search") << true << "copy" << int(SecretStatus::interactionNotAllowed)
                                       << QStringList{QStringLiteral("copy k")} << false << QByteArray("old");
        // A search that cannot decode the item is treated like a refused one.
        QTest::newRow("undecodable item") << true << "copy" << int(SecretStatus::decode)
                                          << QStringList{QStringLiteral("copy k")} << false << QByteArray("old");
        // The search succeeds but the update fails, so save reports false and "old" remains.
        QTest::newRow("refused update") << true << "update" << int(SecretStatus::userCanceled)
                                        << QStringList{QStringLiteral("copy k"), QStringLiteral("update k")} << false
                                        << QByteArray("old");
    }
    void save()
    {
        QFETCH(bool, existing);
        QFETCH(QString, failingOperation);
        QFETCH(int, failure);
        QFETCH(QStringList, calls);
        QFETCH(bool, saved);
        QFETCH(QByteArray, after);
        RecordingSecretStore store;
        // Save is static and uses the shared store; the scope guard uninstalls it even when a
        // QCOMPARE returns early.
        SecretStore::setShared(&store);
        const auto restore = qScopeGuard([] { SecretStore::setShared(nullptr); });
        if (existing)
            QCOMPARE(store.add(kService, kKey, "old"), SecretStatus::success);
        store.takeCalls();
        if (!failingOperation.isEmpty())
            store.failWith(failingOperation, failure);

        QCOMPARE(KeychainHelper::save(QStringLiteral("new"), kKey), saved);
        QCOMPARE(store.takeCalls(), calls);
        QCOMPARE(store.item(kService, kKey), after);
    }

    void applicationText()
    {
        TestEnvironment env;
        QCOMPARE(KeychainHelper::load(QStringLiteral("k")), std::nullopt);
        // A non-ASCII character must survive the round trip through the stored bytes.
        QVERIFY(KeychainHelper::save(QStringLiteral("one ✓"), QStringLiteral("k")));
        QCOMPARE(KeychainHelper::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("one ✓")));
        QVERIFY(KeychainHelper::save(QStringLiteral("two"), QStringLiteral("k")));
        QCOMPARE(KeychainHelper::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("two")));
        // The second save updated the existing item rather than adding another.
        QCOMPARE(env.secrets().itemCount(), 1);

        // A store that refuses the search is left alone, without an error.
        env.secrets().setFailure(SecretStatus::interactionNotAllowed);
        QVERIFY(!KeychainHelper::save(QStringLiteral("three"), QStringLiteral("k")));
        // Load fails under the same failure and gives nullopt, yet the item stays intact, as the
        // next load shows.
        QCOMPARE(KeychainHelper::load(QStringLiteral("k")), std::nullopt);
        env.secrets().setFailure(std::nullopt);
        QCOMPARE(KeychainHelper::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("two")));

        // Bytes that load cannot decode as text come back as nullopt instead of a garbled string.
        QCOMPARE(env.secrets().add(kService, QStringLiteral("bad"), QByteArray("\xff\xfe")), SecretStatus::success);
        QCOMPARE(KeychainHelper::load(QStringLiteral("bad")), std::nullopt);

        KeychainHelper::remove(QStringLiteral("k"));
        // Removing a missing item raises no failure.
        KeychainHelper::remove(QStringLiteral("k"));
        QCOMPARE(KeychainHelper::load(QStringLiteral("k")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestKeychainHelper)
#include "tst_keychainhelper.moc"
