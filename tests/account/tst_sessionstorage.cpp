#include "account/CorvaneAccountLibrary.h"
#include "account/CorvaneConfig.h"
#include "account/CorvaneInstallMetrics.h"
#include "account/InMemoryStorage.h"
#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "platform/SecretServiceStore.h"
#include "support/FakeSecretStore.h"
#include "support/RecordingSecretStore.h"
#include "support/TestEnvironment.h"

#include <QtTest>

namespace {

// Builds a session from fixed UTC dates and fixed text, so two calls compare equal; only the cas
// value can be varied.
StoredSession session(const QString &cas = QStringLiteral("cas_abc"))
{
    return StoredSession(cas, QStringLiteral("rt_1"), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC),
                         CorvaneAccount(CorvaneAccountID(QStringLiteral("ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6")),
                                        QStringLiteral("a@example.test"), std::nullopt),
                         QStringLiteral("plumetta"), QDateTime(QDate(2026, 2, 1), QTime(10, 0), Qt::UTC));
}

// Returns nullopt when the write succeeds, -1 for a CorvaneError of another kind, -2 for a
// keychain failure not tagged as a write, and otherwise the reported status. The two negative
// values can never match a real status, so a comparison against the injected status fails visibly.
// Exceptions of other types are not caught.
std::optional<qint64> keychainStatusOfWrite(CorvaneAccountDataStorage &storage, const QByteArray &data,
                                            const QString &key)
{
    try {
        storage.setData(data, key);
        return std::nullopt;
    } catch (const CorvaneError &e) {
        if (e.kind() != CorvaneError::Kind::keychainFailure)
            return -1;
        // A write's failure says "save", never "read".
        if (e.keychainOperation() != CorvaneError::KeychainOperation::write)
            return -2;
        return e.status();
    }
}

// Points both URLs at port 1 on the loopback address and fixes every field except the install ID
// and slug. withAutoInstallID results can then be compared field by field against a freshly built
// copy.
CorvaneConfig config(const std::optional<QString> &installID, const QString &slug = QStringLiteral("plumetta"))
{
    return CorvaneConfig(QUrl(QStringLiteral("http://127.0.0.1:1/auth")), QUrl(QStringLiteral("http://127.0.0.1:1/")),
                         slug, QStringLiteral("client"), QStringLiteral("1.2.3"), CorvaneAccountLibrary::libVersion,
                         QUrl(QStringLiteral("plumetta://auth/callback")), AuthScheme::systemBrowser,
                         QStringLiteral("group"), {QStringLiteral("openid"), QStringLiteral("email")}, nullptr, {},
                         installID);
}

} // namespace

class TestSessionStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serviceIsPrefixPlusSlug()
    {
        RecordingSecretStore store;
        // A slug containing a space is appended to the prefix as it stands.
        KeychainStorage storage(QStringLiteral("Plum etta"), std::nullopt, &store);
        QCOMPARE(storage.service(), QStringLiteral("com.corvane.account.Plum etta"));
        QVERIFY(KeychainStorage::servicePrefix.endsWith(u'.'));
        QVERIFY(store.takeCalls().isEmpty()); // construction touches nothing
        (void)storage.getData(KeychainStorage::Keys::session);
        // A read is a single copy of the key, made under this storage's service and no other.
        QCOMPARE(store.takeCalls(), QStringList{QStringLiteral("copy corvane_session")});
        QCOMPARE(store.services(), QStringList{storage.service()});
        QCOMPARE(KeychainStorage::Keys::dpopJwkThumbprint, QStringLiteral("corvane_dpop_jkt"));
        QCOMPARE(KeychainStorage::Keys::oidcAuthState, QStringLiteral("corvane_oidc_authstate"));
    }

    void writeUpdatesThenAdds()
    {
        RecordingSecretStore store;
        KeychainStorage storage(QStringLiteral("plumetta"), std::nullopt, &store);
        // The first write's update finds no item, so an add follows.
        storage.setData("first", QStringLiteral("k"));
        QCOMPARE(store.takeCalls(), (QStringList{QStringLiteral("update k"), QStringLiteral("add k")}));
        storage.setData("second", QStringLiteral("k"));
        // An existing item is replaced in place, never deleted and added again.
        QCOMPARE(store.takeCalls(), QStringList{QStringLiteral("update k")});
        QCOMPARE(storage.getData(QStringLiteral("k")), std::optional<QByteArray>("second"));
    }

    // Each row names the operation made to fail, the status it fails with, and the exact calls the
    // write should make. A failed update is never followed by an add.
    void writeFailures_data()
    {
        QTest::addColumn<QString>("failingOperation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("locked on update")
            << "update" << int(SecretStatus::interactionNotAllowed) << QStringList{QStringLiteral("update k")};
        QTest::newRow("no service on update")
            << "update" << int(SecretStatus::notAvailable) << QStringList{QStringLiteral("update k")};
        QTest::newRow("duplicate on add") << "add" << int(SecretStatus::duplicateItem)
                                          << QStringList{QStringLiteral("update k"), QStringLiteral("add k")};
    }
    void writeFailures()
    {
        QFETCH(QString, failingOperation);
        QFETCH(int, status);
        QFETCH(QStringList, calls);
        RecordingSecretStore store;
        KeychainStorage storage(QStringLiteral("plumetta"), std::nullopt, &store);
        // For update failures an item is written first, so the update has something to replace and
        // the old bytes can be checked afterwards. For the add case nothing is seeded: the update
        // misses and the add is the call that fails.
        if (failingOperation == u"update")
            storage.setData("old", QStringLiteral("k"));
        // Drops the seeding calls so only the failing write's calls are compared.
        store.takeCalls();
        store.failWith(failingOperation, status);
        // The error carries the injected status unchanged and is tagged as a write.
        QCOMPARE(keychainStatusOfWrite(storage, "new", QStringLiteral("k")), std::optional<qint64>(status));
        QCOMPARE(store.takeCalls(), calls);
        // The item keeps its previous bytes, or stays absent.
        QCOMPARE(store.item(storage.service(), QStringLiteral("k")),
                 failingOperation == u"update" ? QByteArray("old") : QByteArray());
    }

    void readsTellMissingFromUnreadable()
    {
        RecordingSecretStore store;
        KeychainStorage storage(QStringLiteral("plumetta"), std::nullopt, &store);
        const QString key = KeychainStorage::Keys::session;

        // Without an item the plain getters give nullopt, and the read forms report missing rather
        // than unreadable.
        QVERIFY(!storage.getData(key));
        QVERIFY(!storage.getJSON<StoredSession>(key));
        QVERIFY(storage.readData(key).isMissing());
        QVERIFY(storage.readJSON<StoredSession>(key).isMissing());

        storage.setJSON(session(), key);
        QCOMPARE(storage.getJSON<StoredSession>(key), std::optional(session()));
        const auto found = storage.readJSON<StoredSession>(key);
        QVERIFY(found.isFound());
        QCOMPARE(found.value, std::optional(session()));

        // A locked store answers nothing to the plain readers, but the reading form says why.
        store.failWith(QStringLiteral("copy"), SecretStatus::interactionNotAllowed);
        QVERIFY(!storage.getData(key));
        QVERIFY(!storage.getJSON<StoredSession>(key));
        const auto locked = storage.readJSON<StoredSession>(key);
        QVERIFY(locked.isUnreadable());
        QVERIFY(!locked.isMissing());
        QCOMPARE(locked.status, int(SecretStatus::interactionNotAllowed));
        QCOMPARE(storage.readData(key).status, int(SecretStatus::interactionNotAllowed));
        store.clearFailures();

        // An item that does not decode is reported as such and left in place.
        storage.setData("{\"cas\":\"cas_1\"}", key);
        QVERIFY(!storage.getJSON<StoredSession>(key));
        QVERIFY(storage.readJSON<StoredSession>(key).isUndecodable());
        QVERIFY(storage.readData(key).isFound());
    }

    // deleteData throws neither for a missing key nor for a failed remove. After a failed remove
    // the item is still there, and only a successful remove makes it missing.
    void deleteNeverReports()
    {
        RecordingSecretStore store;
        KeychainStorage storage(QStringLiteral("plumetta"), std::nullopt, &store);
        storage.deleteData(QStringLiteral("missing"));
        storage.setData("x", QStringLiteral("k"));
        store.failWith(QStringLiteral("remove"), SecretStatus::notAvailable);
        storage.deleteData(QStringLiteral("k"));
        QCOMPARE(storage.getData(QStringLiteral("k")), std::optional<QByteArray>("x"));
        store.clearFailures();
        storage.deleteData(QStringLiteral("k"));
        QVERIFY(storage.readData(QStringLiteral("k")).isMissing());
    }

    // The session is built with no refresh token and an invalid expiry date. setJSON throws while
    // encoding, before any call reaches the store.
    void encodingErrorWritesNothing()
    {
        RecordingSecretStore store;
        KeychainStorage storage(QStringLiteral("plumetta"), std::nullopt, &store);
        const StoredSession broken(QStringLiteral("cas_1"), std::nullopt, QDateTime(), session().account(),
                                   QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc());
        QVERIFY_THROWS_EXCEPTION(CorvaneCodingError, storage.setJSON(broken, KeychainStorage::Keys::session));
        QVERIFY(store.takeCalls().isEmpty());
    }

    // Storages built from a slug alone use the shared store, so items are found by service. The
    // same slug sees one item; another slug sees none. An item count of zero after one delete
    // shows that both storages held a single copy.
    void storesShareItemsBySlug()
    {
        TestEnvironment env; // the shared secret store is an in-memory one
        KeychainStorage writer(QStringLiteral("plumetta"));
        KeychainStorage reader(QStringLiteral("plumetta"));
        KeychainStorage other(QStringLiteral("plumetta-beta"));
        writer.setJSON(session(), KeychainStorage::Keys::session);
        QCOMPARE(reader.getJSON<StoredSession>(KeychainStorage::Keys::session), std::optional(session()));
        QVERIFY(other.readData(KeychainStorage::Keys::session).isMissing());
        reader.deleteData(KeychainStorage::Keys::session);
        QVERIFY(!writer.getData(KeychainStorage::Keys::session));
        QCOMPARE(env.secrets().itemCount(), 0);
    }

    void inMemoryStorage()
    {
        InMemoryStorage storage;
        QVERIFY(!storage.getData(QStringLiteral("k")));
        QVERIFY(storage.readData(QStringLiteral("k")).isMissing());
        // A second set replaces the first value under the same key.
        storage.setData("a", QStringLiteral("k"));
        storage.setData("b", QStringLiteral("k"));
        QCOMPARE(storage.getData(QStringLiteral("k")), std::optional<QByteArray>("b"));
        storage.setJSON(session(), KeychainStorage::Keys::session);
        QCOMPARE(storage.getJSON<StoredSession>(KeychainStorage::Keys::session), std::optional(session()));
        // The bytes under "k" are not JSON, so the plain getter gives nullopt and the read form
        // reports undecodable.
        QVERIFY(!storage.getJSON<CorvaneAccount>(QStringLiteral("k")));
        QVERIFY(storage.readJSON<CorvaneAccount>(QStringLiteral("k")).isUndecodable());
        storage.deleteData(QStringLiteral("k"));
        // Deleting an absent key again is accepted silently.
        storage.deleteData(QStringLiteral("k"));
        QVERIFY(!storage.getData(QStringLiteral("k")));
        // Each InMemoryStorage holds its own items; nothing is shared between instances.
        InMemoryStorage separate;
        QVERIFY(!separate.getData(KeychainStorage::Keys::session));
    }

    void installIdIsMadeOnceAndKept()
    {
        TestEnvironment env;
        // A new identifier is a 36-character lowercase UUID string. It is stored as UTF-8 under
        // the install ID key, and later instances for the same slug read it back.
        const QString id = CorvaneInstallMetrics(QStringLiteral("plumetta")).installID();
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toLower());
        QVERIFY(!QUuid::fromString(id).isNull());
        QCOMPARE(CorvaneInstallMetrics(QStringLiteral("plumetta")).installID(), id);
        QCOMPARE(KeychainStorage(QStringLiteral("plumetta")).getData(CorvaneInstallMetrics::Keys::installID),
                 std::optional<QByteArray>(id.toUtf8()));
        // Another slug has its own service, so it gets its own identifier.
        QVERIFY(CorvaneInstallMetrics(QStringLiteral("other")).installID() != id);
    }

    // Any non-empty UTF-8 text is kept as the identifier, even if it is not a UUID. Empty or
    // invalid UTF-8 text is replaced by a new identifier, and that identifier is written back.
    void installIdAcceptsOrReplacesStoredText_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("identifier of another component") << QByteArray("dev_abc") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe\x80") << false;
    }
    void installIdAcceptsOrReplacesStoredText()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, kept);
        auto storage = std::make_shared<InMemoryStorage>();
        storage->setData(stored, CorvaneInstallMetrics::Keys::installID);
        const QString id = CorvaneInstallMetrics(storage).installID();
        if (kept) {
            QCOMPARE(id, QString::fromUtf8(stored));
        } else {
            QCOMPARE(id.size(), 36);
            QCOMPARE(storage->getData(CorvaneInstallMetrics::Keys::installID), std::optional<QByteArray>(id.toUtf8()));
        }
    }

    void installIdSurvivesStoreFailures()
    {
        RecordingSecretStore store;
        auto storage = std::make_shared<KeychainStorage>(QStringLiteral("plumetta"), std::nullopt, &store);
        const CorvaneInstallMetrics metrics(storage);
        const QString kept = metrics.installID();

        // A read failure must not overwrite the identifier that may still be there.
        store.failWith(QStringLiteral("copy"), SecretStatus::interactionNotAllowed);
        store.takeCalls();
        const QString meanwhile = metrics.installID();
        QVERIFY(!meanwhile.isEmpty());
        QVERIFY(meanwhile != kept);
        QCOMPARE(store.takeCalls(), QStringList{QStringLiteral("copy corvane_install_id")});
        store.clearFailures();
        QCOMPARE(metrics.installID(), kept);

        // A failed write still answers an identifier, just not a lasting one.
        RecordingSecretStore failing;
        // Every update fails, so no identifier is ever stored. Each call therefore makes a new
        // one.
        failing.failWith(QStringLiteral("update"), SecretStatus::notAvailable);
        const CorvaneInstallMetrics unstored(
            std::make_shared<KeychainStorage>(QStringLiteral("plumetta"), std::nullopt, &failing));
        const QString first = unstored.installID();
        QCOMPARE(first.size(), 36);
        QVERIFY(unstored.installID() != first);
    }

    // Without any Secret Service items live in memory for the run: readable, but a write there is
    // reported as kept in memory only, since the next launch will not find it. (The account
    // manager accepts that for the session; every other writer counts it as failed.)
    void memoryOnlyWritesAreReported()
    {
        // Every operation on the inner store fails with noSuchKeychain, so SecretServiceStore
        // keeps items in memory for the run.
        auto absent = std::make_unique<FakeSecretStore>();
        absent->setFailure(SecretStatus::noSuchKeychain);
        SecretServiceStore store(std::move(absent), std::chrono::seconds(30));
        KeychainStorage storage(QStringLiteral("plumetta"), std::nullopt, &store);

        // Both the first write and the replacing write report keptInMemoryOnly as a write failure,
        // yet the value stays readable.
        QCOMPARE(keychainStatusOfWrite(storage, "first", QStringLiteral("k")),
                 std::optional<qint64>(SecretStatus::keptInMemoryOnly));
        QCOMPARE(keychainStatusOfWrite(storage, "second", QStringLiteral("k")),
                 std::optional<qint64>(SecretStatus::keptInMemoryOnly));
        QCOMPARE(storage.getData(QStringLiteral("k")), std::optional<QByteArray>("second"));
        // setJSON surfaces the same memory-only report as a CorvaneError.
        QVERIFY_THROWS_EXCEPTION(CorvaneError, storage.setJSON(session(), KeychainStorage::Keys::session));

        // The install identifier stays the same all run long; the first opening is not marked.
        const CorvaneInstallMetrics metrics(
            std::make_shared<KeychainStorage>(QStringLiteral("plumetta"), std::nullopt, &store));
        const QString id = metrics.installID();
        QCOMPARE(id.size(), 36);
        // The in-memory copy lets repeated reads return the same identifier during the run.
        QCOMPARE(metrics.installID(), id);
        // Marking reports false because the flag's write is only kept in memory.
        QVERIFY(!metrics.markFirstOpenFired());
    }

    void firstOpenFlag()
    {
        TestEnvironment env;
        const CorvaneInstallMetrics metrics(QStringLiteral("plumetta"));
        // Asking twice does not consume the answer; only a successful mark clears it, for this
        // instance and for new ones with the same slug.
        QVERIFY(metrics.shouldFireFirstOpen());
        QVERIFY(metrics.shouldFireFirstOpen());
        QVERIFY(metrics.markFirstOpenFired());
        QVERIFY(!metrics.shouldFireFirstOpen());
        QVERIFY(!CorvaneInstallMetrics(QStringLiteral("plumetta")).shouldFireFirstOpen());
        // Marking again still succeeds, and the stored flag is the single byte "1".
        QVERIFY(metrics.markFirstOpenFired());
        QCOMPARE(KeychainStorage(QStringLiteral("plumetta")).getData(CorvaneInstallMetrics::Keys::firstOpenFired),
                 std::optional<QByteArray>("1"));

        RecordingSecretStore store;
        // Only updates fail here, so the flag reads as absent and should fire, but marking it
        // cannot be written and reports false.
        store.failWith(QStringLiteral("update"), SecretStatus::interactionNotAllowed);
        const CorvaneInstallMetrics locked(
            std::make_shared<KeychainStorage>(QStringLiteral("plumetta"), std::nullopt, &store));
        QVERIFY(locked.shouldFireFirstOpen());
        QVERIFY(!locked.markFirstOpenFired());
    }

    void autoInstallIdFillsOnlyAnAbsentOne()
    {
        RecordingSecretStore store;
        // Routes storages built from a slug alone to the recording store. It is reset before the
        // assertions, because a failing QCOMPARE returns early and would leave the shared store
        // set for later tests.
        SecretStore::setShared(&store);
        const auto present = config(QStringLiteral("given")).withAutoInstallID();
        // Any present ID, including an empty string, is kept as given and causes no store calls.
        const auto emptyPresent = config(QString()).withAutoInstallID();
        const QStringList callsForPresent = store.takeCalls();
        // An absent ID is filled with the identifier that the metrics persist for the config's
        // slug.
        const auto filled = config(std::nullopt, QStringLiteral("plumetta")).withAutoInstallID();
        const QString persisted = CorvaneInstallMetrics(QStringLiteral("plumetta")).installID();
        SecretStore::setShared(nullptr);

        QVERIFY(callsForPresent.isEmpty());
        QCOMPARE(present.installID(), std::optional<QString>(QStringLiteral("given")));
        QCOMPARE(emptyPresent.installID(), std::optional<QString>(QString()));
        QCOMPARE(filled.installID(), std::optional<QString>(persisted));
        // Every other field is carried over unchanged.
        const CorvaneConfig original = config(std::nullopt);
        QCOMPARE(filled.authorityURL(), original.authorityURL());
        QCOMPARE(filled.identityURL(), original.identityURL());
        QCOMPARE(filled.appSlug(), original.appSlug());
        QCOMPARE(filled.clientID(), original.clientID());
        QCOMPARE(filled.clientVersion(), original.clientVersion());
        // The library version comes from CorvaneAccountLibrary::libVersion, passed in by the
        // config helper.
        QCOMPARE(filled.libVersion(), QStringLiteral("0.9.2"));
        QCOMPARE(filled.redirectURI(), original.redirectURI());
        QCOMPARE(filled.preferredScheme(), AuthScheme::systemBrowser);
        QCOMPARE(filled.keychainAccessGroup(), std::optional<QString>(QStringLiteral("group")));
        QCOMPARE(filled.scopes(), original.scopes());
        // The metrics use the slug's store without the access group.
        QVERIFY(store.services().contains(QStringLiteral("com.corvane.account.plumetta")));
    }

    void versionLine()
    {
        // The format is "CorvaneAccount/" plus the library version, then the client version in
        // parentheses.
        QCOMPARE(CorvaneAccountLibrary::versionLine(QStringLiteral("1.2.3")),
                 QStringLiteral("CorvaneAccount/0.9.2 (1.2.3)"));
        // An empty client version leaves empty parentheses.
        QCOMPARE(CorvaneAccountLibrary::versionLine(QString()), QStringLiteral("CorvaneAccount/0.9.2 ()"));
    }
};

QTEST_GUILESS_MAIN(TestSessionStorage)
#include "tst_sessionstorage.moc"
