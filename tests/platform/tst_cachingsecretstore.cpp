#include "platform/CachingSecretStore.h"
#include "support/FakeSecretStore.h"
#include "support/HeldKeyringStore.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>
#include <thread>
#include <utility>

namespace {

const QString kService = QStringLiteral("com.corvane.Plumetta.test");

// The store behind the cache: counts what reaches it.
class CountingStore : public FakeSecretStore
{
public:
    int copy(const QString &s, const QString &a, QByteArray *out) override
    {
        ++copies;
        return FakeSecretStore::copy(s, a, out);
    }
    int copies = 0;
};

// Holds the first write of the given bytes until the test lets it go.
class GatedStore : public FakeSecretStore
{
public:
    explicit GatedStore(QByteArray gated)
        : m_gated(std::move(gated))
    {
    }
    int update(const QString &s, const QString &a, const QByteArray &data) override
    {
        if (data == m_gated && !std::exchange(m_passedGate, true)) {
            entered.release();
            letGo.acquire();
        }
        return FakeSecretStore::update(s, a, data);
    }
    QSemaphore entered;
    QSemaphore letGo;

private:
    const QByteArray m_gated;
    bool m_passedGate = false;
};

// Its read of every item waits until the test lets it go.
class SlowReadStore : public CountingStore
{
public:
    std::optional<AllItems> readAll() override
    {
        entered.release();
        letGo.acquire();
        return AllItems{{kService, {{QStringLiteral("session"), QByteArray("token")}}}};
    }
    QSemaphore entered;
    QSemaphore letGo;
};

// Reads every item in one go, unless it fails as every operation does.
class WholeReadStore : public FakeSecretStore
{
public:
    std::optional<AllItems> readAll() override
    {
        ++wholeReads;
        QByteArray probe;
        if (FakeSecretStore::copy(QStringLiteral("probe"), QStringLiteral("probe"), &probe)
            != SecretStatus::itemNotFound)
            return std::nullopt;
        return items();
    }
    std::atomic<int> wholeReads{0};
};

} // namespace

class TestCachingSecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // However many readers ask, the store behind is asked once per item, for an item that exists
    // and for one that does not.
    void eachItemIsAskedOnce()
    {
        CountingStore backend;
        QCOMPARE(backend.add(kService, QStringLiteral("session"), "token"), SecretStatus::success);
        CachingSecretStore cache(backend);
        for (int i = 0; i < 5; ++i) {
            QByteArray out;
            QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
            QCOMPARE(out, QByteArray("token"));
            QCOMPARE(cache.copy(kService, QStringLiteral("missing"), &out), SecretStatus::itemNotFound);
        }
        QCOMPARE(backend.copies, 2);
    }

    // A reader that comes while the launch's read of every item is under way waits for it and
    // takes its answers: nothing is asked of the store behind item by item.
    void readersWaitForTheLaunchRead()
    {
        SlowReadStore backend;
        CachingSecretStore cache(backend);
        const std::shared_future<void> read = cache.startPreload();
        backend.entered.acquire();
        QByteArray session;
        int sessionStatus = -1, missingStatus = -1;
        std::thread reader([&] {
            sessionStatus = cache.copy(kService, QStringLiteral("session"), &session);
            QByteArray ignored;
            missingStatus = cache.copy(kService, QStringLiteral("missing"), &ignored);
        });
        // Time for a reader that does not wait to reach the store behind.
        QThread::msleep(100);
        QVERIFY(!cache.preloaded().isFinished());
        backend.letGo.release();
        reader.join();
        read.wait();
        QVERIFY(cache.preloaded().isFinished());
        QCOMPARE(sessionStatus, SecretStatus::success);
        QCOMPARE(session, QByteArray("token"));
        QCOMPARE(missingStatus, SecretStatus::itemNotFound);
        QCOMPARE(backend.copies, 0);
    }

    // A store that did not answer is asked again at the next read. A locked keyring, a missing
    // collection and a refused session answer the same until the keyring changes: asked once.
    void couldNotReadAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("copiesBeforeChange");
        QTest::newRow("did not answer") << SecretStatus::notAvailable << 3;
        QTest::newRow("locked") << SecretStatus::interactionNotAllowed << 1;
        QTest::newRow("no collection") << SecretStatus::noDefaultKeychain << 1;
        QTest::newRow("session refused") << SecretStatus::sessionRefused << 1;
    }

    void couldNotReadAnswers()
    {
        QFETCH(int, status);
        QFETCH(int, copiesBeforeChange);
        CountingStore backend;
        QCOMPARE(backend.add(kService, QStringLiteral("session"), "token"), SecretStatus::success);
        CachingSecretStore cache(backend);
        backend.setFailure(status);
        QByteArray out;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), status);
        QCOMPARE(backend.copies, copiesBeforeChange);
        backend.setFailure(std::nullopt);
        cache.keyringChanged();
        QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("token"));
        QCOMPARE(backend.copies, copiesBeforeChange + 1);
    }

    // Bytes the keyring would not take are read back from memory, and written at the next call
    // that reaches the keyring or when it changes; a write of the item's own replaces them.
    void heldUntilWritable_data()
    {
        QTest::addColumn<bool>("byChange");
        QTest::newRow("at the keyring's change") << true;
        QTest::newRow("at the next call") << false;
    }

    void heldUntilWritable()
    {
        QFETCH(bool, byChange);
        CountingStore backend;
        QCOMPARE(backend.add(kService, QStringLiteral("session"), "spent"), SecretStatus::success);
        CachingSecretStore cache(backend);
        backend.setFailure(SecretStatus::interactionNotAllowed);
        QCOMPARE(cache.update(kService, QStringLiteral("session"), "fresh"), SecretStatus::interactionNotAllowed);
        QVERIFY(cache.holdUntilWritable(kService, QStringLiteral("session"), "fresh"));
        QByteArray out;
        QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("fresh"));
        cache.keyringChanged(); // still locked: kept
        QVERIFY(cache.holdsUnwritten());

        backend.setFailure(std::nullopt);
        if (byChange)
            cache.keyringChanged();
        else
            QCOMPARE(cache.copy(kService, QStringLiteral("other"), &out), SecretStatus::itemNotFound);
        QVERIFY(!cache.holdsUnwritten());
        QCOMPARE(backend.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("fresh"));

        // Removing the item drops what is held for it.
        QVERIFY(cache.holdUntilWritable(kService, QStringLiteral("gone"), "held"));
        backend.setFailure(SecretStatus::interactionNotAllowed);
        QCOMPARE(cache.remove(kService, QStringLiteral("gone")), SecretStatus::interactionNotAllowed);
        backend.setFailure(std::nullopt);
        cache.keyringChanged();
        QCOMPARE(backend.copy(kService, QStringLiteral("gone"), &out), SecretStatus::itemNotFound);
    }

    // A read between the failed write and the hold asks the locked keyring; the bytes held after
    // it answer every later read all the same.
    void heldBytesAnswerAfterAFailedRead()
    {
        CountingStore backend;
        QCOMPARE(backend.add(kService, QStringLiteral("session"), "spent"), SecretStatus::success);
        CachingSecretStore cache(backend);
        backend.setFailure(SecretStatus::interactionNotAllowed);
        QCOMPARE(cache.update(kService, QStringLiteral("session"), "fresh"), SecretStatus::interactionNotAllowed);
        QByteArray out;
        QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::interactionNotAllowed);
        QVERIFY(cache.holdUntilWritable(kService, QStringLiteral("session"), "fresh"));
        for (int i = 0; i < 2; ++i) {
            out.clear();
            QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
            QCOMPARE(out, QByteArray("fresh"));
        }
    }

    // An update made while held bytes are being written lands after them: the keyring ends with
    // the newest bytes, not the held ones.
    void newerWriteLandsAfterTheHeldOne()
    {
        GatedStore backend("held");
        QCOMPARE(backend.add(kService, QStringLiteral("session"), "spent"), SecretStatus::success);
        CachingSecretStore cache(backend);
        QVERIFY(cache.holdUntilWritable(kService, QStringLiteral("session"), "held"));
        std::unique_ptr<QThread> change(QThread::create([&] { cache.keyringChanged(); }));
        change->start();
        QVERIFY(backend.entered.tryAcquire(1, 5000));
        int newer = SecretStatus::notAvailable;
        std::unique_ptr<QThread> update(
            QThread::create([&] { newer = cache.update(kService, QStringLiteral("session"), "newest"); }));
        update->start();
        // Either it waits for the held write (as it should) or it is through already.
        update->wait(200);
        backend.letGo.release();
        QVERIFY(change->wait(5000));
        QVERIFY(update->wait(5000));
        QCOMPARE(newer, SecretStatus::success);
        QByteArray out;
        QCOMPARE(backend.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("newest"));
        QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("newest"));
        QVERIFY(!cache.holdsUnwritten());
    }

    // What a write leaves is what the next read sees, without asking; a failed write leaves the
    // item unknown, so the next read asks.
    void writesKeepTheCacheTrue()
    {
        CountingStore backend;
        CachingSecretStore cache(backend);
        const QString a = QStringLiteral("a");
        QByteArray out;
        QCOMPARE(cache.copy(kService, a, &out), SecretStatus::itemNotFound);
        QCOMPARE(cache.add(kService, a, "one"), SecretStatus::success);
        QCOMPARE(cache.copy(kService, a, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("one"));
        QCOMPARE(cache.update(kService, a, "two"), SecretStatus::success);
        QCOMPARE(cache.copy(kService, a, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("two"));
        QCOMPARE(cache.remove(kService, a), SecretStatus::success);
        QCOMPARE(cache.copy(kService, a, &out), SecretStatus::itemNotFound);
        QCOMPARE(backend.copies, 1);

        // A write that fails: the backend may or may not hold it now.
        QCOMPARE(cache.add(kService, a, "three"), SecretStatus::success);
        backend.setFailure(SecretStatus::notAvailable);
        QCOMPARE(cache.update(kService, a, "four"), SecretStatus::notAvailable);
        backend.setFailure(std::nullopt);
        QCOMPARE(cache.copy(kService, a, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("three"));
        QCOMPARE(backend.copies, 2);

        // Removing a whole service forgets all of its items, and only those.
        QCOMPARE(cache.add(QStringLiteral("other"), a, "kept"), SecretStatus::success);
        QCOMPARE(cache.removeAll(kService), SecretStatus::success);
        QCOMPARE(cache.copy(kService, a, &out), SecretStatus::itemNotFound);
        QCOMPARE(cache.copy(QStringLiteral("other"), a, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("kept"));
        QCOMPARE(backend.copies, 3);
    }

    // The spared thread (the installed store's main thread) never waits on a keyring that does not
    // answer: a read of an item not known answers "did not answer" at once and is made away, its
    // answer kept for the next read; writes and deletes are kept at once, answer the next read,
    // and reach the keyring once it answers, in the order they were given.
    // Locked when the launch read every item, unlocked later: the change reads them all in one go
    // before it is told, so the thread that never waits finds them (the signer's key, which it
    // must not replace by a key of its own), and nothing is read item by item.
    void itemsTheLaunchCouldNotReadAreReadAtTheChange()
    {
        WholeReadStore backend;
        QCOMPARE(backend.add(kService, QStringLiteral("key"), "stored key"), SecretStatus::success);
        backend.setFailure(SecretStatus::interactionNotAllowed);
        CachingSecretStore cache(backend);
        cache.spareCallingThread();
        cache.preload();
        QByteArray out;
        QCOMPARE(cache.copy(kService, QStringLiteral("key"), &out), SecretStatus::notAvailable);
        cache.awaitSparedWork();
        backend.setFailure(std::nullopt);
        std::thread([&cache] { cache.keyringChanged(); }).join();
        QCOMPARE(backend.wholeReads.load(), 2);
        QCOMPARE(cache.copy(kService, QStringLiteral("key"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("stored key"));
        QCOMPARE(cache.copy(kService, QStringLiteral("other"), &out), SecretStatus::itemNotFound);
        // Once read whole, a change does not read it all again.
        std::thread([&cache] { cache.keyringChanged(); }).join();
        QCOMPARE(backend.wholeReads.load(), 2);
    }

    void sparedThreadNeverWaits_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QByteArray>("left"); // empty: no item
        QTest::newRow("read") << QStringList{QStringLiteral("read")} << QByteArray("stored");
        QTest::newRow("write") << QStringList{QStringLiteral("one")} << QByteArray("one");
        QTest::newRow("delete") << QStringList{QStringLiteral("delete")} << QByteArray();
        QTest::newRow("two writes") << QStringList{QStringLiteral("one"), QStringLiteral("two")} << QByteArray("two");
        QTest::newRow("write, delete") << QStringList{QStringLiteral("one"), QStringLiteral("delete")} << QByteArray();
        QTest::newRow("delete, write") << QStringList{QStringLiteral("delete"), QStringLiteral("one")}
                                       << QByteArray("one");
    }

    void sparedThreadNeverWaits()
    {
        QFETCH(QStringList, steps);
        QFETCH(QByteArray, left);
        const QString a = QStringLiteral("a");
        HeldKeyringStore backend;
        QCOMPARE(backend.add(kService, a, "stored"), SecretStatus::success);
        backend.mainThreadCalls = 0;
        backend.holding = true;
        CachingSecretStore cache(backend);
        cache.spareCallingThread();

        QByteArray out;
        for (const QString &step : std::as_const(steps)) {
            if (step == u"read") {
                QCOMPARE(cache.copy(kService, a, &out), SecretStatus::notAvailable);
                QTRY_VERIFY(backend.waiting);
                continue;
            }
            if (step == u"delete") {
                QCOMPARE(cache.remove(kService, a), SecretStatus::keptInMemoryOnly);
                QCOMPARE(cache.copy(kService, a, &out), SecretStatus::itemNotFound);
                continue;
            }
            int status = cache.update(kService, a, step.toUtf8());
            if (status == SecretStatus::itemNotFound)
                status = cache.add(kService, a, step.toUtf8());
            QCOMPARE(status, SecretStatus::keptInMemoryOnly);
            QCOMPARE(cache.copy(kService, a, &out), SecretStatus::success);
            QCOMPARE(out, step.toUtf8());
        }
        QCOMPARE(backend.mainThreadCalls.load(), 0);

        backend.letGo();
        cache.awaitSparedWork();
        QCOMPARE(backend.items().value(kService).value(a), left);
        QCOMPARE(backend.items().value(kService).contains(a), !left.isEmpty());
        // What the keyring answered away is what the spared thread reads now.
        QCOMPARE(cache.copy(kService, a, &out), left.isEmpty() ? SecretStatus::itemNotFound : SecretStatus::success);
        QCOMPARE(out, left.isEmpty() ? out : left);
        QCOMPARE(backend.mainThreadCalls.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCachingSecretStore)
#include "tst_cachingsecretstore.moc"
