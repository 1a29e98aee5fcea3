#include "platform/CachingSecretStore.h"

#include <QtTest>

namespace {

const QString kService = QStringLiteral("com.corvane.Plumetta.test");

// The store behind the cache: counts what reaches it.
class CountingStore : public InMemorySecretStore
{
public:
    int copy(const QString &s, const QString &a, QByteArray *out) override
    {
        ++copies;
        return InMemorySecretStore::copy(s, a, out);
    }
    int copies = 0;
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

    // "Could not read" is never kept: once the store answers, the real item is seen.
    void failuresAreAskedAgain()
    {
        CountingStore backend;
        QCOMPARE(backend.add(kService, QStringLiteral("session"), "token"), SecretStatus::success);
        CachingSecretStore cache(backend);
        backend.setFailure(SecretStatus::interactionNotAllowed);
        QByteArray out;
        QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::interactionNotAllowed);
        QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::interactionNotAllowed);
        backend.setFailure(std::nullopt);
        QCOMPARE(cache.copy(kService, QStringLiteral("session"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("token"));
        QCOMPARE(backend.copies, 3);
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
};

QTEST_GUILESS_MAIN(TestCachingSecretStore)
#include "tst_cachingsecretstore.moc"
