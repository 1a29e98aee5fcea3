/*
 * Checks how WelcomeAcknowledgementStore keeps the acknowledged account ids. It stores them as a
 * JSON array of text in the shared secret store under kKey, and it moves an older list from
 * Preferences under the same key into that store. The data-driven cases seed the item and the
 * preference, and can make every read fail with a chosen status. They then run acknowledge() or
 * only loadIDs(), and compare what loadIDs() returns, the bytes left in the store and whether the
 * preference remains. failedWritesKeepLegacy swaps in stores that refuse or lose writes, and
 * checks that the preference copy survives until a working store takes the list.
 */
#include "foundation/Constants.h"
#include "onboarding/WelcomeAcknowledgementStore.h"
#include "platform/Preferences.h"
#include "support/TestEnvironment.h"

#include <QtTest>

namespace {

// One key names both the secret item and the preference entry, so both places are looked up with
// the same text.
const QString kKey = QStringLiteral("plumetta.welcome.acknowledgedCaIds");

// Reads the item for the bundle identifier and kKey; any status other than success gives a null
// QString, which the tests use to tell "no item" apart from stored text, even empty text.
QString storedText(SecretStore &store)
{
    QByteArray data;
    if (store.copy(Constants::bundleIdentifier(), kKey, &data) != SecretStatus::success)
        return QString();
    return QString::fromUtf8(data);
}

// Refuses every write; reads work.
class ReadOnlyStore : public InMemorySecretStore
{
public:
    // Both write paths report notAvailable, so neither a first write nor a replacement can take
    // effect, while the inherited reads still answer.
    int add(const QString &, const QString &, const QByteArray &) override { return SecretStatus::notAvailable; }
    int update(const QString &, const QString &, const QByteArray &) override { return SecretStatus::notAvailable; }
};

// Says every write worked and keeps nothing.
class ForgetfulStore : public InMemorySecretStore
{
public:
    // Only add is overridden, so a first write reports success yet stores nothing and a later copy
    // finds no item.
    int add(const QString &, const QString &, const QByteArray &) override { return SecretStatus::success; }
};

} // namespace

class TestWelcomeAcknowledgement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cases_data()
    {
        QTest::addColumn<QString>("stored");      // null: no item; "<bytes:…>" raw bytes
        QTest::addColumn<QVariant>("legacy");     // invalid: no preference
        QTest::addColumn<int>("readFailure");     // 0: the store answers
        QTest::addColumn<QString>("acknowledge"); // null: only loadIDs()
        QTest::addColumn<QStringList>("loaded");  // loadIDs() at the end, the store working again
        QTest::addColumn<QString>("storedAfter"); // null: no item
        QTest::addColumn<bool>("legacyKept");

        // An empty list for rows where loadIDs() must return nothing.
        const QStringList none;
        // The acknowledged text is trimmed and lower-cased before storing, so "  CA_Abc\n" becomes
        // "ca_abc".
        QTest::newRow("ack trims and lower-cases") << QString() << QVariant() << 0 << "  CA_Abc\n"
                                                   << QStringList{"ca_abc"} << R"(["ca_abc"])" << false;
        QTest::newRow("ack of a listed id in another case")
            << R"(["ca_abc"])" << QVariant() << 0 << "\tCA_ABC " << QStringList{"ca_abc"} << R"(["ca_abc"])" << false;
        QTest::newRow("ack appends in order") << R"(["ca_a"])" << QVariant() << 0 << "ca_b"
                                              << QStringList{"ca_a", "ca_b"} << R"(["ca_a","ca_b"])" << false;
        // Only ids with the ca_ prefix are added; usr_1 leaves the stored array exactly as it was.
        QTest::newRow("ack of another prefix")
            << R"(["ca_a"])" << QVariant() << 0 << "usr_1" << QStringList{"ca_a"} << R"(["ca_a"])" << false;
        // Text that is empty writes no item at all, so storedAfter stays null.
        QTest::newRow("ack of empty text") << QString() << QVariant() << 0 << "" << none << QString() << false;
        // loadIDs() normalises each entry, drops other prefixes and keeps repeats, while the
        // stored bytes are left untouched.
        QTest::newRow("load normalises, keeps repeats")
            << R"(["CA_X","ca_x","usr_y"])" << QVariant() << 0 << QString() << QStringList{"ca_x", "ca_x"}
            << R"(["CA_X","ca_x","usr_y"])" << false;
        // With no item, the preference list is trimmed, filtered to ca_ ids, written as the item
        // and then removed from Preferences.
        QTest::newRow("legacy moves over") << QString() << QVariant(QStringList{"  ca_old ", "other"}) << 0 << QString()
                                           << QStringList{"ca_old"} << R"(["ca_old"])" << false;
        QTest::newRow("legacy without usable ids is removed")
            << QString() << QVariant(QStringList{"other", ""}) << 0 << QString() << none << QString() << false;
        // A preference that is not a list of text yields no ids and is still removed.
        QTest::newRow("legacy not a list of texts")
            << QString() << QVariant(42) << 0 << QString() << none << QString() << false;
        // When an item exists, the preference is not merged in and stays in Preferences.
        QTest::newRow("item wins over legacy") << R"(["ca_a"])" << QVariant(QStringList{"ca_b"}) << 0 << QString()
                                               << QStringList{"ca_a"} << R"(["ca_a"])" << true;
        // Text that is not a JSON array reads as empty; with no acknowledge nothing overwrites it
        // and the preference is left in place.
        QTest::newRow("malformed item reads empty, legacy untouched")
            << "not json" << QVariant(QStringList{"ca_b"}) << 0 << QString() << none << "not json" << true;
        // An acknowledge over a malformed item replaces it with an array holding only the new id.
        QTest::newRow("malformed item replaced by ack")
            << R"({"a":1})" << QVariant() << 0 << "ca_n" << QStringList{"ca_n"} << R"(["ca_n"])" << false;
        // Zero bytes are treated like malformed JSON, not like a missing item.
        QTest::newRow("empty item is malformed")
            << "" << QVariant() << 0 << "ca_n" << QStringList{"ca_n"} << R"(["ca_n"])" << false;
        // A list the store cannot give back is not empty: it is never overwritten.
        QTest::newRow("locked store: ack writes nothing")
            << R"(["ca_a"])" << QVariant() << int(SecretStatus::interactionNotAllowed) << "ca_b" << QStringList{"ca_a"}
            << R"(["ca_a"])" << false;
        // While reads fail, the preference is not moved and ca_b is never written; once reads
        // work, the final loadIDs() moves ca_old over and removes the preference.
        QTest::newRow("locked store keeps legacy")
            << QString() << QVariant(QStringList{"ca_old"}) << int(SecretStatus::notAvailable) << "ca_b"
            << QStringList{"ca_old"} << R"(["ca_old"])" << false;
        // Bytes that are not UTF-8 were read: a malformed value like any other.
        QTest::newRow("undecodable bytes replaced by ack") << QString::fromLatin1("<bytes:\xff\xfe>") << QVariant() << 0
                                                           << "ca_b" << QStringList{"ca_b"} << R"(["ca_b"])" << false;
        // The value cannot be read as UTF-8, so loadIDs() returns nothing and both the item and
        // the preference stay.
        QTest::newRow("undecodable bytes read empty, legacy untouched")
            << QString::fromLatin1("<bytes:[\"ca_a\xc3\"]>") << QVariant(QStringList{"ca_old"}) << 0 << QString()
            << none << QString::fromLatin1("<bytes:[\"ca_a\xc3\"]>") << true;
    }

    void cases()
    {
        QFETCH(QString, stored);
        QFETCH(QVariant, legacy);
        QFETCH(int, readFailure);
        QFETCH(QString, acknowledge);
        QFETCH(QStringList, loaded);
        QFETCH(QString, storedAfter);
        QFETCH(bool, legacyKept);

        TestEnvironment env;
        // Turns "<bytes:…>" into the Latin-1 bytes between the 7-character prefix and the closing
        // '>', e.g. "<bytes:ab>" of size 10 gives mid(7, 2) = "ab"; any other text is encoded as
        // UTF-8.
        auto rawBytes = [](const QString &s) {
            return s.startsWith(QLatin1String("<bytes:")) ? s.mid(7, s.size() - 8).toLatin1() : s.toUtf8();
        };
        if (!stored.isNull())
            env.secrets().add(Constants::bundleIdentifier(), kKey, rawBytes(stored));
        if (legacy.isValid())
            Preferences::shared().setValue(kKey, legacy);

        // The failure is set after seeding, so the seeded item exists but every read answers
        // readFailure until it is cleared below.
        env.secrets().setFailure(readFailure ? std::optional<int>(readFailure) : std::nullopt);
        if (readFailure) {
            // During a failed read nothing is loaded and no id counts as acknowledged, even one
            // that is stored.
            QVERIFY(WelcomeAcknowledgementStore::loadIDs().isEmpty());
            QVERIFY(!WelcomeAcknowledgementStore::isAcknowledged(acknowledge));
        }
        if (!acknowledge.isNull())
            WelcomeAcknowledgementStore::acknowledge(acknowledge);
        // While reads fail, acknowledge() must not consume the preference: it exists exactly when
        // one was seeded.
        if (readFailure)
            QVERIFY(Preferences::shared().contains(kKey) == legacy.isValid());
        // Clearing the failure before the final checks shows what was actually written while the
        // store could not be read.
        env.secrets().setFailure(std::nullopt);

        QCOMPARE(WelcomeAcknowledgementStore::loadIDs(), loaded);
        QByteArray after;
        // The stored bytes go through rawBytes as well, so rows seeded with raw bytes compare byte
        // for byte.
        const bool present = env.secrets().copy(Constants::bundleIdentifier(), kKey, &after) == SecretStatus::success;
        QCOMPARE(present, !storedAfter.isNull());
        if (present)
            QCOMPARE(after, rawBytes(storedAfter));
        QCOMPARE(Preferences::shared().contains(kKey), legacyKept);
    }

    // A store that cannot keep the list leaves the preference copy in place for the next call.
    void failedWritesKeepLegacy_data()
    {
        QTest::addColumn<bool>("forgetful");
        QTest::newRow("write refused") << false;
        QTest::newRow("write claimed, nothing kept") << true;
    }

    void failedWritesKeepLegacy()
    {
        QFETCH(bool, forgetful);
        TestEnvironment env;
        ReadOnlyStore readOnly;
        ForgetfulStore forgetfulStore;
        // The static_cast gives both branches of the conditional the common base type, so one
        // reference can name either store.
        InMemorySecretStore &store = forgetful ? static_cast<InMemorySecretStore &>(forgetfulStore) : readOnly;
        // The chosen store replaces the shared one, while env.secrets() keeps whatever it held.
        SecretStore::setShared(&store);
        Preferences::shared().setValue(kKey, QStringList{"ca_old", "ca_two"});

        // With no item to read, the preference list is returned, and it stays because the write
        // did not take.
        QCOMPARE(WelcomeAcknowledgementStore::loadIDs(), (QStringList{"ca_old", "ca_two"}));
        QVERIFY(Preferences::shared().contains(kKey));
        WelcomeAcknowledgementStore::acknowledge(QStringLiteral("ca_new"));
        QVERIFY(Preferences::shared().contains(kKey));
        // storedText is null for both stores: the read-only one refused the item and the forgetful
        // one kept nothing.
        QVERIFY(storedText(store).isNull());

        // Once the store works, the next call moves the list over and then drops the copy.
        SecretStore::setShared(&env.secrets());
        // Acknowledging the same id again now merges the preference list first and appends ca_new
        // at the end.
        WelcomeAcknowledgementStore::acknowledge(QStringLiteral("ca_new"));
        QCOMPARE(storedText(env.secrets()), QStringLiteral(R"(["ca_old","ca_two","ca_new"])"));
        QVERIFY(!Preferences::shared().contains(kKey));
    }
};

QTEST_GUILESS_MAIN(TestWelcomeAcknowledgement)
#include "tst_welcomeacknowledgement.moc"
