/*
 * Tests KeychainStorage over SecretServiceStore. One test shows that two separate stores see each
 * other's items for one slug, and that a different slug sees none. The other test re-runs this
 * same executable as a child process that writes a session; the parent then reads it back and
 * deletes it. main picks the role from the writer environment variable, so the child never runs
 * the test slots. REQUIRE_SECRET_SERVICE turns a memory fallback into a skip, or into a failure
 * when PLUMETTA_EXPECT_SECRET_SERVICE is "1".
 */
#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "platform/SecretServiceStore.h"

#include <QtTest>

#include <cstdio>

// Session storage against the real Secret Service that scripts/test starts. Outside that
// environment (PLUMETTA_EXPECT_SECRET_SERVICE unset) the tests skip when no service answers.
namespace {

// Carries the slug from parent to child; when it is set, main acts only as the writer.
const char kWriterVariable[] = "PLUMETTA_ACCOUNT_TEST_WRITE_SLUG";

// The bound on each call is not what these tests check, and a busy test machine answers slowly.
constexpr std::chrono::seconds kPatient{30};

// Builds the same session from the same slug in any process, so the parent can compare what the
// child wrote. The slug is also stored inside the session, so sessions for different slugs compare
// unequal.
StoredSession sessionFor(const QString &slug)
{
    return StoredSession(QStringLiteral("cas_written_by_child"), QStringLiteral("rt_child"),
                         QDateTime(QDate(2026, 4, 1), QTime(8, 30, 15, 250), Qt::UTC),
                         CorvaneAccount(CorvaneAccountID(QStringLiteral("ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6")),
                                        QStringLiteral("child@example.test"),
                                        QList<CorvaneProvider>{CorvaneProvider::apple}),
                         slug, QDateTime(QDate(2026, 3, 1), QTime(8, 30, 15, 1), Qt::UTC));
}

// The child side: writes the stored session for the slug and exits.
int writeSessionAndExit(const QString &slug)
{
    // Exit code 3 means the child fell back to memory, where its write could never reach the
    // parent; 4 means the write threw. The parent's check for exit code 0 catches both.
    SecretServiceStore store(kPatient);
    if (store.usingMemoryFallback()) {
        std::fputs("no Secret Service in the child\n", stderr);
        return 3;
    }
    try {
        KeychainStorage(slug, std::nullopt, &store).setJSON(sessionFor(slug), KeychainStorage::Keys::session);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "write failed: %s\n", e.what());
        return 4;
    }
    return 0;
}

// A fresh UUID per test keeps a run from seeing items left behind by earlier or concurrent runs.
QString uniqueSlug() { return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool serviceExpected() { return qEnvironmentVariable("PLUMETTA_EXPECT_SECRET_SERVICE") == u"1"; }

} // namespace

// Fails when a Secret Service was expected but none answers; skips when none was expected.
#define REQUIRE_SECRET_SERVICE(store)                                                                                  \
    do {                                                                                                               \
        if ((store).usingMemoryFallback()) {                                                                           \
            if (serviceExpected())                                                                                     \
                QFAIL("a Secret Service was expected to answer");                                                      \
            QSKIP("no Secret Service in this environment");                                                            \
        }                                                                                                              \
    } while (false)

class TestAccountKeychain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storesWithTheSameServiceShareItems()
    {
        // Two distinct store objects, so sharing has to go through the service and not through one
        // object's state.
        SecretServiceStore first(kPatient);
        SecretServiceStore second(kPatient);
        REQUIRE_SECRET_SERVICE(first);
        const QString slug = uniqueSlug();
        KeychainStorage writer(slug, std::nullopt, &first);
        KeychainStorage reader(slug, std::nullopt, &second);
        // Uses the reader's store but a different slug, so it must not see the writer's items.
        KeychainStorage stranger(slug + QStringLiteral("-other"), std::nullopt, &second);

        QVERIFY(reader.readData(KeychainStorage::Keys::session).isMissing());
        writer.setData("one", QStringLiteral("k"));                       // added
        // Nine bytes with an embedded zero: the value must survive as raw bytes and not be cut at
        // the zero.
        writer.setData(QByteArray("two\0bytes", 9), QStringLiteral("k")); // updated in place
        QCOMPARE(reader.getData(QStringLiteral("k")), std::optional<QByteArray>(QByteArray("two\0bytes", 9)));
        QVERIFY(stranger.readData(QStringLiteral("k")).isMissing());

        writer.setJSON(sessionFor(slug), KeychainStorage::Keys::session);
        QCOMPARE(reader.getJSON<StoredSession>(KeychainStorage::Keys::session), std::optional(sessionFor(slug)));

        reader.deleteData(QStringLiteral("k"));
        reader.deleteData(KeychainStorage::Keys::session);
        // Deleting an item that is already gone must neither throw nor fail.
        reader.deleteData(KeychainStorage::Keys::session); // already gone: silent
        QVERIFY(writer.readData(QStringLiteral("k")).isMissing());
        QVERIFY(!writer.getJSON<StoredSession>(KeychainStorage::Keys::session));
    }

    void sessionWrittenByAnotherProcessIsReadBack()
    {
        SecretServiceStore store(kPatient);
        REQUIRE_SECRET_SERVICE(store);
        const QString slug = uniqueSlug();
        // The child is this test binary started without arguments; a forwarded error channel puts
        // the child's failure messages in the test log.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWriterVariable), slug);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Two minutes leaves room for several calls at the 30-second bound.
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        KeychainStorage storage(slug, std::nullopt, &store);
        const auto read = storage.readJSON<StoredSession>(KeychainStorage::Keys::session);
        // Deleted before the checks, because a failing QVERIFY returns at once and would leave the
        // item in the keyring.
        storage.deleteData(KeychainStorage::Keys::session);
        QVERIFY(read.isFound());
        QCOMPARE(*read.value, sessionFor(slug));
        // Deleted again: nothing is left behind in the keyring.
        QVERIFY(storage.readData(KeychainStorage::Keys::session).isMissing());
    }
};

int main(int argc, char **argv)
{
    // The child builds its own QCoreApplication and returns before any test object exists.
    const QString writeSlug = qEnvironmentVariable(kWriterVariable);
    if (!writeSlug.isEmpty()) {
        QCoreApplication app(argc, argv);
        return writeSessionAndExit(writeSlug);
    }
    QCoreApplication app(argc, argv);
    TestAccountKeychain test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accountkeychain.moc"
