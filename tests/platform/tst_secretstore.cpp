#include "platform/BoundedSecretStore.h"
#include "platform/PlatformLog.h"
#include "platform/SecretServiceStore.h"
#include "support/CapturedPlatformLog.h"
#include "support/FakeSecretStore.h"

#include <QtTest>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("com.corvane.Plumetta.test");

// A backend whose calls wait at a gate until the test opens it: a Secret Service that does not
// answer. Counts the calls that reached it.
class GatedStore : public InMemorySecretStore
{
public:
    int add(const QString &s, const QString &a, const QByteArray &d) override
    {
        pass();
        return InMemorySecretStore::add(s, a, d);
    }
    int update(const QString &s, const QString &a, const QByteArray &d) override
    {
        pass();
        return InMemorySecretStore::update(s, a, d);
    }
    int copy(const QString &s, const QString &a, QByteArray *out) override
    {
        pass();
        return InMemorySecretStore::copy(s, a, out);
    }
    int remove(const QString &s, const QString &a) override
    {
        pass();
        return InMemorySecretStore::remove(s, a);
    }
    int removeAll(const QString &s) override
    {
        pass();
        return InMemorySecretStore::removeAll(s);
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        m_changed.wait(lock, [this] { return m_open; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_calls = 0;
};

// Runs a call on its own thread: a call that ignored its bound fails the test instead of hanging it.
template <typename F>
int answered(F call)
{
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(30s) != std::future_status::ready) {
        qWarning("the call did not return");
        std::abort();
    }
    return result.get();
}

} // namespace

class TestSecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        takeLines();
        PlatformLog::setHook(&captureLine);
    }
    void cleanup() { PlatformLog::setHook(nullptr); }

    void silentBackendAnswersCouldNotWithinTheBound()
    {
        auto owned = std::make_unique<GatedStore>();
        GatedStore &backend = *owned;
        QCOMPARE(backend.add(kService, QStringLiteral("a"), "kept"), SecretStatus::success);
        BoundedSecretStore store(std::move(owned), 500ms);
        QByteArray out;
        QTRY_COMPARE(store.copy(kService, QStringLiteral("a"), &out), SecretStatus::success); // the worker runs
        const int before = backend.calls();

        backend.close();
        out = "untouched";
        QCOMPARE(answered([&] { return store.copy(kService, QStringLiteral("a"), &out); }), SecretStatus::notAvailable);
        QCOMPARE(backend.calls(), before + 1);
        QVERIFY(store.stalled());
        QCOMPARE(takeLines().size(), 1);

        // While that call is out, others answer at once and never queue behind it.
        QCOMPARE(answered([&] { return store.add(kService, QStringLiteral("b"), "x"); }), SecretStatus::notAvailable);
        QCOMPARE(answered([&] { return store.removeAll(kService); }), SecretStatus::notAvailable);
        QCOMPARE(backend.calls(), before + 1);

        // Once the stuck call is back, the next one tries the store again. (Retried: on a busy
        // machine even a quick call can pass so short a bound.)
        backend.open();
        QTRY_VERIFY(!store.stalled());
        QCOMPARE(out, QByteArray("untouched")); // the late answer is not written into the caller's variable
        QTRY_COMPARE(store.copy(kService, QStringLiteral("a"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("kept"));
        QTRY_COMPARE(store.copy(kService, QStringLiteral("none"), &out), SecretStatus::itemNotFound);
        QTRY_COMPARE(store.add(kService, QStringLiteral("a"), "again"), SecretStatus::duplicateItem);
        QVERIFY(backend.calls() > before + 1);
    }

    void leavingDoesNotWaitForAStuckCall()
    {
        auto owned = std::make_unique<GatedStore>();
        GatedStore &backend = *owned;
        bool cancelled = false;
        {
            BoundedSecretStore store(std::move(owned), 50ms, [&] {
                cancelled = true;
                backend.open(); // what cancelling a D-Bus call does: it returns
            });
            backend.close();
            QCOMPARE(answered([&] { return store.update(kService, QStringLiteral("a"), "x"); }),
                     SecretStatus::notAvailable);
        }
        QVERIFY(cancelled);
    }

    void fallbackOnlyWithoutAnySecretService_data()
    {
        QTest::addColumn<int>("backendStatus");
        QTest::addColumn<bool>("fallback");
        QTest::newRow("no Secret Service") << SecretStatus::noSuchKeychain << true;
        QTest::newRow("locked") << SecretStatus::interactionNotAllowed << false;
        QTest::newRow("no default collection") << SecretStatus::noDefaultKeychain << false;
        QTest::newRow("did not answer") << SecretStatus::notAvailable << false;
    }

    void fallbackOnlyWithoutAnySecretService()
    {
        QFETCH(int, backendStatus);
        QFETCH(bool, fallback);
        auto backend = std::make_unique<FakeSecretStore>();
        backend->setFailure(backendStatus);
        SecretServiceStore store(std::move(backend), 30s);

        QCOMPARE(store.usingMemoryFallback(), fallback);
        QByteArray out;
        if (!fallback) {
            // "Could not" passes through: never "not found", never a quiet write to memory.
            QCOMPARE(store.copy(kService, QStringLiteral("a"), &out), backendStatus);
            QCOMPARE(store.add(kService, QStringLiteral("a"), "1"), backendStatus);
            QCOMPARE(store.copy(kService, QStringLiteral("a"), &out), backendStatus);
            QVERIFY(takeLines().isEmpty());
            return;
        }
        // Memory keeps the value for this run, but a write there is no lasting write, and says so.
        QCOMPARE(store.copy(kService, QStringLiteral("a"), &out), SecretStatus::itemNotFound);
        QCOMPARE(store.add(kService, QStringLiteral("a"), "1"), SecretStatus::keptInMemoryOnly);
        QCOMPARE(store.add(kService, QStringLiteral("a"), "2"), SecretStatus::duplicateItem);
        QCOMPARE(store.copy(kService, QStringLiteral("a"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("1"));
        QCOMPARE(store.update(kService, QStringLiteral("a"), "3"), SecretStatus::keptInMemoryOnly);
        QCOMPARE(store.update(kService, QStringLiteral("b"), "3"), SecretStatus::itemNotFound);
        QCOMPARE(store.copy(kService, QStringLiteral("a"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("3"));
        QCOMPARE(store.remove(kService, QStringLiteral("a")), SecretStatus::success);
        QCOMPARE(store.removeAll(kService), SecretStatus::success);
        const QStringList lines = takeLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("keychain: No Secret Service answered")), qPrintable(lines[0]));
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "tst_secretstore.moc"
