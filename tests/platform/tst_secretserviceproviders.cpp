#include "platform/CachingSecretStore.h"
#include "platform/PlatformLog.h"
#include "platform/SecretServiceStore.h"
#include "platform/linux/SecretServiceBackend.h"
#include "platform/linux/SecretServiceCipher.h"
#include "platform/linux/SecretServiceWatcher.h"
#include "support/CapturedPlatformLog.h"
#include "support/FakeSecretService.h"
#include "support/PrivateSession.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

// Secret Service providers other than gnome-keyring, and the ways a provider can change under a
// running client: a stand-in service on a bus of this test's own.
namespace {

using namespace std::chrono_literals;
using Prompts = FakeSecretService::Prompts;

const QString kService = QStringLiteral("com.corvane.account.plumetta");
const QString kAccount = QStringLiteral("corvane_session");
const QString kDh = QString::fromLatin1(SecretServiceCipher::algorithm);

} // namespace

class TestSecretServiceProviders : public QObject
{
    Q_OBJECT

    std::unique_ptr<PrivateSession> m_session;
    std::unique_ptr<FakeSecretService> m_fake;

private Q_SLOTS:
    void initTestCase()
    {
        m_session = std::make_unique<PrivateSession>();
        QVERIFY2(m_session->startBus(), qPrintable(m_session->error()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_session->busAddress().toUtf8());
    }

    void init()
    {
        m_fake = std::make_unique<FakeSecretService>(m_session->busAddress());
        QVERIFY(m_fake->start());
    }

    void cleanup() { m_fake.reset(); }

    void cleanupTestCase() { m_session.reset(); }

    // A provider that puts a prompt on every creation and deletion: one that completes is a
    // change made; one declined is its own failure; one nobody answers is called off at the limit.
    void promptsOfChanges_data()
    {
        QTest::addColumn<Prompts>("prompts");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("changed");
        QTest::newRow("no prompt") << Prompts::none << SecretStatus::success << true;
        QTest::newRow("completes without anyone") << Prompts::complete << SecretStatus::success << true;
        QTest::newRow("declined") << Prompts::dismiss << SecretStatus::userCanceled << false;
        QTest::newRow("never answered") << Prompts::silent << SecretStatus::notAvailable << false;
    }

    void promptsOfChanges()
    {
        QFETCH(Prompts, prompts);
        QFETCH(int, status);
        QFETCH(bool, changed);
        m_fake->setPrompts(prompts);
        SecretServiceBackend backend(300ms);
        QCOMPARE(backend.add(kService, kAccount, "session"), status);
        QCOMPARE(m_fake->item(kService, kAccount), changed ? QByteArray("session") : QByteArray());
        // The prompt nobody answered is called off, not left to land later.
        QTRY_COMPARE(m_fake->dismissedByClient(), prompts == Prompts::silent ? 1 : 0);

        m_fake->putItem(kService, QStringLiteral("other"), "kept");
        QCOMPARE(backend.remove(kService, QStringLiteral("other")), status);
        QCOMPARE(m_fake->item(kService, QStringLiteral("other")), changed ? QByteArray() : QByteArray("kept"));
        // Nothing asked to unlock anything.
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 0);
    }

    // A provider that confirms every new item: once the person declined one, no further item is
    // asked for until the keyring changes or they act.
    void declinedCreationAsksNoMore()
    {
        m_fake->setPrompts(Prompts::dismiss);
        SecretServiceBackend backend(300ms);
        QCOMPARE(backend.add(kService, QStringLiteral("first"), "1"), SecretStatus::userCanceled);
        QCOMPARE(backend.add(kService, QStringLiteral("second"), "2"), SecretStatus::userCanceled);
        QCOMPARE(m_fake->calls(QStringLiteral("CreateItem")), 1);
        m_fake->setPrompts(Prompts::complete);
        backend.keyringChanged();
        QCOMPARE(backend.add(kService, QStringLiteral("second"), "2"), SecretStatus::success);
        QCOMPARE(m_fake->item(kService, QStringLiteral("second")), QByteArray("2"));
    }

    // The launch's new items on a provider that confirms each one: kept in memory (and read back
    // from there) until the launch's window is up, then sent one after another. Accepted, each is
    // made (that provider asks per item); declined or left unanswered, the first prompt is the
    // only one and the bytes still answer reads for the run.
    void launchItemsWaitAndGoTogether_data()
    {
        QTest::addColumn<Prompts>("prompts");
        QTest::addColumn<int>("promptsShown");
        QTest::addColumn<bool>("made");
        QTest::newRow("confirmed") << Prompts::complete << 3 << true;
        QTest::newRow("declined") << Prompts::dismiss << 1 << false;
        QTest::newRow("never answered") << Prompts::silent << 1 << false;
    }

    void launchItemsWaitAndGoTogether()
    {
        QFETCH(Prompts, prompts);
        QFETCH(int, promptsShown);
        QFETCH(bool, made);
        m_fake->putItem(kService, kAccount, "stored");
        m_fake->setPrompts(prompts);
        SecretServiceStore keyring(5s, 300ms);
        CachingSecretStore store(keyring);
        store.preload();
        store.deferNewItems();
        const QStringList items{QStringLiteral("install_id"), QStringLiteral("device_id"),
                                QStringLiteral("first_open")};
        for (const QString &item : items)
            QCOMPARE(store.add(kService, item, item.toUtf8()), SecretStatus::success);
        QCOMPARE(store.update(kService, QStringLiteral("device_id"), "device"), SecretStatus::success);
        QCOMPARE(store.add(kService, QStringLiteral("gone"), "gone"), SecretStatus::success);
        QCOMPARE(store.remove(kService, QStringLiteral("gone")), SecretStatus::success);
        // An item the keyring has is written through at once.
        QCOMPARE(store.update(kService, kAccount, "newer"), SecretStatus::success);
        QCOMPARE(m_fake->item(kService, kAccount), QByteArray("newer"));
        QCOMPARE(m_fake->calls(QStringLiteral("CreateItem")), 0);
        QCOMPARE(m_fake->calls(QStringLiteral("Prompt")), 0);

        // The launch's read found them absent: each is made with one call, none searched for.
        const int searches = m_fake->calls(QStringLiteral("SearchItems"));
        store.writeDeferred();
        QCOMPARE(m_fake->calls(QStringLiteral("SearchItems")), searches);
        QCOMPARE(m_fake->calls(QStringLiteral("CreateItem")), promptsShown);
        QCOMPARE(m_fake->calls(QStringLiteral("Prompt")), promptsShown);
        QCOMPARE(m_fake->item(kService, QStringLiteral("device_id")), made ? QByteArray("device") : QByteArray());
        QCOMPARE(m_fake->item(kService, QStringLiteral("install_id")), made ? QByteArray("install_id") : QByteArray());
        QVERIFY(m_fake->item(kService, QStringLiteral("gone")).isEmpty());
        QCOMPARE(store.holdsUnwritten(), !made);
        QByteArray out;
        QCOMPARE(store.copy(kService, QStringLiteral("device_id"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("device"));
        QCOMPARE(store.copy(kService, QStringLiteral("gone"), &out), SecretStatus::itemNotFound);
    }

    // A keyring that could not be read in one go (locked) defers nothing: a new item is asked
    // for as before, so a locked keyring still reads as locked.
    void lockedKeyringDefersNothing()
    {
        m_fake->setLocked(true);
        m_fake->setUnlockPrompts(Prompts::dismiss);
        SecretServiceStore keyring(5s, 300ms);
        CachingSecretStore store(keyring);
        store.preload();
        store.deferNewItems();
        QVERIFY(store.add(kService, QStringLiteral("install_id"), "id") != SecretStatus::success);
        QByteArray out;
        QCOMPARE(store.copy(kService, QStringLiteral("install_id"), &out), SecretStatus::interactionNotAllowed);
    }

    // The provider restarted between two calls and forgot our session: the second call opens a
    // new one and succeeds, inside the same call.
    void restartBetweenCalls_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("add") << QStringLiteral("add");
        QTest::newRow("update") << QStringLiteral("update");
        QTest::newRow("copy") << QStringLiteral("copy");
    }

    void restartBetweenCalls()
    {
        QFETCH(QString, operation);
        m_fake->putItem(kService, kAccount, "first");
        SecretServiceBackend backend;
        QByteArray out;
        QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::success);
        QVERIFY(m_fake->restart());
        if (operation == u"add") {
            QCOMPARE(backend.add(kService, QStringLiteral("new"), "added"), SecretStatus::success);
            QCOMPARE(m_fake->item(kService, QStringLiteral("new")), QByteArray("added"));
        } else if (operation == u"update") {
            QCOMPARE(backend.update(kService, kAccount, "second"), SecretStatus::success);
            QCOMPARE(m_fake->item(kService, kAccount), QByteArray("second"));
        } else {
            QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::success);
            QCOMPARE(out, QByteArray("first"));
        }
        QCOMPARE(m_fake->calls(QStringLiteral("OpenSession")), 2);
    }

    // A provider that refuses both algorithms gets its own answer, and is asked once, however
    // many calls follow; another process providing the service is asked again.
    void refusesEverySession()
    {
        m_fake->setAlgorithms(false, false);
        SecretServiceStore store(5s);
        QByteArray out;
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(store.copy(kService, kAccount, &out), SecretStatus::sessionRefused);
            QCOMPARE(store.add(kService, kAccount, "x"), SecretStatus::sessionRefused);
        }
        QVERIFY(!store.usingMemoryFallback());
        QCOMPARE(m_fake->calls(QStringLiteral("OpenSession")), 2); // the encrypted one, then plain

        m_fake->setAlgorithms(true, true);
        QVERIFY(m_fake->restart());
        QCOMPARE(store.add(kService, kAccount, "x"), SecretStatus::success);
        QCOMPARE(m_fake->calls(QStringLiteral("OpenSession")), 3);
    }

    // Each session uses the encrypted algorithm whenever the provider offers it.
    void negotiatedAlgorithm_data()
    {
        QTest::addColumn<bool>("offersDh");
        QTest::addColumn<QString>("algorithm");
        QTest::newRow("both offered") << true << kDh;
        QTest::newRow("plain only") << false << QStringLiteral("plain");
    }

    void negotiatedAlgorithm()
    {
        QFETCH(bool, offersDh);
        QFETCH(QString, algorithm);
        m_fake->setAlgorithms(offersDh, true);
        SecretServiceBackend backend;
        QCOMPARE(backend.add(kService, kAccount, "secret"), SecretStatus::success);
        QCOMPARE(backend.sessionAlgorithm(), algorithm);
        QVERIFY(m_fake->restart());
        QByteArray out;
        QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("secret"));
        QCOMPARE(m_fake->sessionAlgorithms(), QStringList({algorithm, algorithm}));
    }

    // A collection locked while the program runs: its reads are asked once, not at every reader;
    // the unlock is heard, and what was held meanwhile is written then.
    void collectionLocksAndUnlocks()
    {
        m_fake->putItem(kService, kAccount, "spent");
        SecretServiceStore keyring(5s);
        CachingSecretStore cache(keyring);
        int changes = 0;
        SecretServiceWatcher watcher([&] {
            ++changes;
            cache.keyringChanged();
        });
        QVERIFY(watcher.listening());
        QByteArray out;
        QCOMPARE(cache.copy(kService, QStringLiteral("deviceId"), &out), SecretStatus::itemNotFound);

        m_fake->setLocked(true);
        QTRY_VERIFY(changes > 0);
        const int searches = m_fake->calls(QStringLiteral("SearchItems"));
        // The person declines the unlock: said so, and not asked again.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(cache.copy(kService, kAccount, &out), SecretStatus::userCanceled);
        // The item's search, and the one request to unlock all the program's items.
        QCOMPARE(m_fake->calls(QStringLiteral("SearchItems")), searches + 2);
        QCOMPARE(cache.update(kService, kAccount, "fresh"), SecretStatus::userCanceled);
        QVERIFY(cache.holdUntilWritable(kService, kAccount, "fresh"));
        QCOMPARE(cache.copy(kService, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("fresh"));

        changes = 0;
        m_fake->setLocked(false);
        QTRY_VERIFY(changes > 0);
        QVERIFY(!cache.holdsUnwritten());
        QCOMPARE(m_fake->item(kService, kAccount), QByteArray("fresh"));
        // The person was asked once, declined, and was not asked again.
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 1);
    }

    // A launch's readers cost one search and one read of all the program's items: each item is
    // read from memory then, and one that is not there reads as absent without asking. Locked,
    // nothing is preloaded, and the items read as the person answered the unlock (declined).
    void preloadsEveryItemInOneGo_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("open") << false;
        QTest::newRow("locked") << true;
    }

    void preloadsEveryItemInOneGo()
    {
        QFETCH(bool, locked);
        m_fake->putItem(kService, kAccount, "session");
        m_fake->putItem(QStringLiteral("com.corvane.Plumetta"), QStringLiteral("deviceId"), "device");
        m_fake->setLocked(locked, false);
        SecretServiceStore keyring(5s);
        CachingSecretStore cache(keyring);
        cache.preload();
        const int searches = m_fake->calls(QStringLiteral("SearchItems"));
        const int reads = m_fake->calls(QStringLiteral("GetSecrets"));
        QCOMPARE(reads, locked ? 0 : 1);
        QByteArray out;
        QCOMPARE(cache.copy(kService, kAccount, &out), locked ? SecretStatus::userCanceled : SecretStatus::success);
        QCOMPARE(out, locked ? QByteArray() : QByteArray("session"));
        QCOMPARE(cache.copy(QStringLiteral("com.corvane.Plumetta"), QStringLiteral("deviceId"), &out),
                 locked ? SecretStatus::userCanceled : SecretStatus::success);
        QCOMPARE(cache.copy(kService, QStringLiteral("absent"), &out),
                 locked ? SecretStatus::interactionNotAllowed : SecretStatus::itemNotFound);
        if (!locked) {
            QCOMPARE(m_fake->calls(QStringLiteral("SearchItems")), searches);
            QCOMPARE(m_fake->calls(QStringLiteral("GetSecrets")), reads);
            // Written through, and read back from memory.
            QCOMPARE(cache.add(kService, QStringLiteral("absent"), "new"), SecretStatus::success);
            QCOMPARE(m_fake->item(kService, QStringLiteral("absent")), QByteArray("new"));
        }
    }

    // A provider that keeps the program's items locked until it asks (KeePassXC, KWallet): the
    // program asks to unlock and follows the provider's prompt. Accepted, the item is read;
    // declined, it reads as declined, and left unanswered as locked; the person is not asked again
    // until the keyring changes or they act.
    void asksToUnlockItsItems_data()
    {
        QTest::addColumn<Prompts>("unlock");
        QTest::addColumn<int>("status");
        QTest::newRow("opens at once") << Prompts::none << SecretStatus::success;
        QTest::newRow("prompt accepted") << Prompts::complete << SecretStatus::success;
        QTest::newRow("prompt declined") << Prompts::dismiss << SecretStatus::userCanceled;
        QTest::newRow("prompt never answered") << Prompts::silent << SecretStatus::interactionNotAllowed;
    }

    void asksToUnlockItsItems()
    {
        QFETCH(Prompts, unlock);
        QFETCH(int, status);
        m_fake->putItem(kService, kAccount, "session");
        m_fake->setLocked(true, false);
        m_fake->setUnlockPrompts(unlock);
        SecretServiceBackend backend(300ms);
        QByteArray out;
        QCOMPARE(backend.copy(kService, kAccount, &out), status);
        QCOMPARE(out, status == SecretStatus::success ? QByteArray("session") : QByteArray());
        QCOMPARE(backend.copy(kService, kAccount, &out), status);
        QCOMPARE(backend.update(kService, kAccount, "fresh"), status);
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 1);
        // An unlock window nobody answered is left to its user, not dismissed.
        QCOMPARE(m_fake->dismissedByClient(), 0);
        if (status == SecretStatus::success)
            return;
        // The keyring changed (or the user starts a sign-in): asked once more.
        m_fake->setUnlockPrompts(Prompts::complete);
        backend.keyringChanged();
        QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("session"));
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 2);
    }

    // No keyring set up (KWallet before its first wallet, gnome-keyring without a login keyring):
    // the launch's reads and writes make none. The user signing in (prepareWrite) asks the provider
    // to make the default one and follows its window: made, the item is written; declined or left
    // unanswered (the window left up), there is still none, and the provider is not asked again
    // until the keyring changes or the user signs in once more.
    void makesAKeyringOnlyWhenTheUserSignsIn_data()
    {
        QTest::addColumn<Prompts>("window");
        QTest::addColumn<bool>("made");
        QTest::newRow("made at once") << Prompts::none << true;
        QTest::newRow("made in its window") << Prompts::complete << true;
        QTest::newRow("declined") << Prompts::dismiss << false;
        QTest::newRow("never answered") << Prompts::silent << false;
    }

    void makesAKeyringOnlyWhenTheUserSignsIn()
    {
        QFETCH(Prompts, window);
        QFETCH(bool, made);
        m_fake->setCollectionMissing(true);
        m_fake->setCollectionPrompts(window);
        SecretServiceBackend backend(300ms);
        QByteArray out;
        QVERIFY(!backend.readAll());
        QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::noDefaultKeychain);
        QCOMPARE(backend.add(kService, QStringLiteral("deviceId"), "device"), SecretStatus::noDefaultKeychain);
        QCOMPARE(m_fake->collectionsAsked(), QStringList());

        const int status = made ? SecretStatus::success : SecretStatus::noDefaultKeychain;
        QCOMPARE(backend.prepareWrite(kService, kAccount), status);
        QCOMPARE(m_fake->collectionsAsked(), QStringList{QStringLiteral("default")});
        QCOMPARE(backend.add(kService, kAccount, "session"), status);
        QCOMPARE(m_fake->item(kService, kAccount), made ? QByteArray("session") : QByteArray());
        QCOMPARE(m_fake->dismissedByClient(), 0);
        if (made)
            return;
        QCOMPARE(backend.prepareWrite(kService, kAccount), SecretStatus::noDefaultKeychain);
        QCOMPARE(m_fake->collectionsAsked().size(), 1);
        // The next sign-in asks again.
        m_fake->setCollectionPrompts(Prompts::complete);
        backend.keyringChanged();
        QCOMPARE(backend.prepareWrite(kService, kAccount), SecretStatus::success);
        QCOMPARE(m_fake->collectionsAsked().size(), 2);
        QCOMPARE(backend.add(kService, kAccount, "session"), SecretStatus::success);
    }

    // A locked collection is opened when an item must be made in it, and only then: a read of an
    // item that is not there says "locked", never "not found".
    void opensTheCollectionToMakeAnItem()
    {
        m_fake->setLocked(true, false);
        m_fake->setUnlockPrompts(Prompts::complete);
        SecretServiceBackend backend(300ms);
        QByteArray out;
        QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::interactionNotAllowed);
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 0);
        QCOMPARE(backend.add(kService, kAccount, "session"), SecretStatus::success);
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 1);
        QCOMPARE(m_fake->item(kService, kAccount), QByteArray("session"));
    }

    // A person takes their time: the caller is answered within the store's bound and the program
    // goes on, the prompt stays up (one prompt, however many calls come meanwhile), calls meanwhile
    // answer "locked", and its acceptance is told when the store takes calls again.
    void waitsForAPerson()
    {
        m_fake->putItem(kService, kAccount, "session");
        m_fake->setLocked(true, false);
        m_fake->setUnlockPrompts(Prompts::silent);
        SecretServiceStore keyring(200ms, 60s);
        std::atomic<int> unlocked{0};
        keyring.setOnUnlocked([&] { ++unlocked; });
        QByteArray out;
        // So short a bound may pass on a busy machine before the window is asked for.
        const int first = keyring.copy(kService, kAccount, &out);
        QVERIFY2(first == SecretStatus::interactionNotAllowed || first == SecretStatus::notAvailable,
                 qPrintable(QString::number(first)));
        QTRY_VERIFY(keyring.awaitingPerson());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(keyring.copy(kService, kAccount, &out), SecretStatus::interactionNotAllowed);
        // Answered long before the prompt's limit: the prompt is still up.
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 1);
        QCOMPARE(m_fake->dismissedByClient(), 0);

        m_fake->answerWaitingPrompts(true);
        QTRY_COMPARE(unlocked.load(), 1);
        QCOMPARE(keyring.copy(kService, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("session"));
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 1);
    }

    // A secret that comes under a session that is not ours, or plain with parameters, is not
    // taken.
    void refusesForeignSecrets_data()
    {
        QTest::addColumn<bool>("offersDh");
        QTest::addColumn<FakeSecretService::Tamper>("tamper");
        QTest::newRow("another session, encrypted") << true << FakeSecretService::Tamper::otherSession;
        QTest::newRow("another session, plain") << false << FakeSecretService::Tamper::otherSession;
        QTest::newRow("plain with parameters") << false << FakeSecretService::Tamper::plainWithParameters;
    }

    void refusesForeignSecrets()
    {
        QFETCH(bool, offersDh);
        QFETCH(FakeSecretService::Tamper, tamper);
        m_fake->setAlgorithms(offersDh, true);
        m_fake->putItem(kService, kAccount, "secret");
        m_fake->setTamper(tamper);
        SecretServiceBackend backend;
        QByteArray out("untouched");
        QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::notAvailable);
        QCOMPARE(out, QByteArray("untouched"));
        m_fake->setTamper(FakeSecretService::Tamper::none);
        QCOMPARE(backend.copy(kService, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("secret"));
    }

    // The keyring's unlock window is up while a read waits on it: the read answers "locked" (the
    // keyring answers, only not yet), never "did not answer"; once the person declines the window,
    // that is told, and the read answers "declined" without another window.
    void readWaitingOnTheUnlockWindowIsLocked()
    {
        m_fake->putItem(kService, kAccount, "session");
        m_fake->setLocked(true, false);
        m_fake->setUnlockPrompts(Prompts::silent);
        SecretServiceStore keyring(3s, 60s);
        CachingSecretStore cache(keyring);
        std::atomic<int> declined{0};
        keyring.setOnDeclined([&] {
            cache.forgetCouldNot();
            ++declined;
        });
        std::atomic<int> windowsUp{0};
        keyring.setOnWindowUp([&] { ++windowsUp; });
        QByteArray out;
        QCOMPARE(cache.copy(kService, kAccount, &out), SecretStatus::interactionNotAllowed);
        QVERIFY(keyring.awaitingPerson());
        QCOMPARE(windowsUp.load(), 1);
        QCOMPARE(cache.copy(kService, kAccount, &out), SecretStatus::interactionNotAllowed);
        m_fake->answerWaitingPrompts(false);
        QTRY_COMPARE(declined.load(), 1);
        QCOMPARE(cache.copy(kService, kAccount, &out), SecretStatus::userCanceled);
        QCOMPARE(m_fake->calls(QStringLiteral("Unlock")), 1);
    }

    // No Secret Service when the program starts, and one starts later (its name gets an owner):
    // the items kept in memory meanwhile go to it, and reads go to it from then on. An item it
    // holds already (from an earlier run) is left as it is.
    void keyringStartedLater()
    {
        m_fake.reset();
        const QString app = QStringLiteral("com.corvane.Plumetta");
        SecretServiceStore keyring(5s);
        CachingSecretStore cache(keyring);
        QCOMPARE(cache.add(kService, kAccount, "session"), SecretStatus::keptInMemoryOnly);
        QCOMPARE(cache.add(app, QStringLiteral("deviceId"), "this run"), SecretStatus::keptInMemoryOnly);
        QVERIFY(cache.keptInMemory());
        m_fake = std::make_unique<FakeSecretService>(m_session->busAddress());
        m_fake->putItem(app, QStringLiteral("deviceId"), "earlier");
        m_fake->putItem(kService, QStringLiteral("other"), "stored");
        QVERIFY(m_fake->start());
        cache.keyringChanged();
        QVERIFY(!cache.keptInMemory());
        QCOMPARE(m_fake->item(kService, kAccount), QByteArray("session"));
        QCOMPARE(m_fake->item(app, QStringLiteral("deviceId")), QByteArray("earlier"));
        QByteArray out;
        QCOMPARE(cache.copy(kService, QStringLiteral("other"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("stored"));
        QCOMPARE(cache.copy(app, QStringLiteral("deviceId"), &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("earlier"));
        QCOMPARE(cache.update(kService, kAccount, "refreshed"), SecretStatus::success);
        QCOMPARE(m_fake->item(kService, kAccount), QByteArray("refreshed"));
    }

    // A provider that comes up announces itself several times at once (its name, its collection,
    // the collection's properties), and each announcement may be handled on a thread of its own:
    // the secrets kept in memory go to it once, each made with one call, and that is said once.
    void keyringStartedLaterAnnouncedManyTimes()
    {
        m_fake.reset();
        PlatformLog::setHook(&captureLine);
        const auto unhook = qScopeGuard([] { PlatformLog::setHook(nullptr); });
        SecretServiceStore keyring(5s);
        CachingSecretStore cache(keyring);
        for (const QString &account : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            QCOMPARE(cache.add(kService, account, "held"), SecretStatus::keptInMemoryOnly);
        m_fake = std::make_unique<FakeSecretService>(m_session->busAddress());
        QVERIFY(m_fake->start());
        (void)takeLines();
        std::vector<std::thread> announcements;
        for (int i = 0; i < 4; ++i)
            announcements.emplace_back([&cache] { cache.keyringChanged(); });
        for (std::thread &announcement : announcements)
            announcement.join();
        QVERIFY(!cache.keptInMemory());
        QCOMPARE(m_fake->calls(QStringLiteral("CreateItem")), 3);
        const QStringList lines = takeLines().filter(QStringLiteral("went to it"));
        QCOMPARE(lines.size(), 1);
    }

    // The provider is replaced while the program runs: its daemon stops with a call of ours out, and
    // another takes the name (KeePassXC over gnome-keyring). A refreshed session the stopped one
    // did not take is written to the new one once a provider answers again, made there, and
    // logged while it could not be; the next write goes there too.
    void keyringReplacedWhileRunning_data()
    {
        QTest::addColumn<bool>("oldEnds");
        QTest::newRow("the stopped provider then ends") << true;
        QTest::newRow("the stopped provider stays stopped") << false;
    }

    void keyringReplacedWhileRunning()
    {
        QFETCH(bool, oldEnds);
        PlatformLog::setHook(&captureLine);
        const auto unhook = qScopeGuard([] { PlatformLog::setHook(nullptr); });
        m_fake->putItem(kService, kAccount, "session");
        SecretServiceStore keyring(1s);
        CachingSecretStore cache(keyring);
        cache.preload();
        QByteArray out;
        QCOMPARE(cache.copy(kService, kAccount, &out), SecretStatus::success);
        m_fake->setAnswering(false);
        QCOMPARE(cache.update(kService, kAccount, "refreshed"), SecretStatus::notAvailable);
        QVERIFY(cache.holdUntilWritable(kService, kAccount, "refreshed"));
        FakeSecretService replacing(m_session->busAddress());
        QVERIFY(replacing.start());
        // What the watcher does when the name changes owner.
        cache.keyringChanged();
        if (oldEnds)
            m_fake.reset();
        // Past D-Bus's own 25 s for the call the stopped one holds.
        QTRY_COMPARE_WITH_TIMEOUT(replacing.item(kService, kAccount), QByteArray("refreshed"), 60000);
        QTRY_VERIFY(!cache.holdsUnwritten());
        QVERIFY(takeLines().join(u'\n').contains(QStringLiteral("not written")));
        QCOMPARE(cache.update(kService, kAccount, "again"), SecretStatus::success);
        QCOMPARE(replacing.item(kService, kAccount), QByteArray("again"));
        QCOMPARE(cache.copy(kService, kAccount, &out), SecretStatus::success);
        QCOMPARE(out, QByteArray("again"));
    }

    // The user signs in again while the keyring's window asked for by the first sign-in is still
    // up (a new keyring): the second waits on that window, whose answer serves both, rather than
    // fail; the window belongs to the program's window named when the sign-in began.
    void secondSignInWaitsOnTheWindowUp()
    {
        m_fake->setCollectionMissing(true);
        m_fake->setCollectionPrompts(Prompts::silent);
        SecretServiceStore keyring(5s, 60s);
        keyring.setPromptParent(QStringLiteral("4194311"));
        keyring.offerUnlock(kService, kAccount);
        QTRY_VERIFY(keyring.awaitingPerson());
        keyring.offerUnlock(kService, kAccount);
        QVERIFY(keyring.preparing());
        QTest::qWait(300);
        QVERIFY(keyring.preparing());
        m_fake->answerWaitingPrompts(true);
        QTRY_VERIFY(!keyring.preparing());
        QCOMPARE(keyring.add(kService, kAccount, "session"), SecretStatus::success);
        QCOMPARE(m_fake->item(kService, kAccount), QByteArray("session"));
        QCOMPARE(m_fake->collectionsAsked().size(), 1);
        QCOMPARE(m_fake->promptWindows(), QStringList{QStringLiteral("4194311")});
    }

    // A provider that answers one method in a form the interface never has: the read it serves
    // could not be made ("did not answer"), never "absent", and nothing is made or replaced on the
    // strength of it. Nothing it sends crashes the client. A read that does not need the broken
    // answer still reads.
    void malformedAnswersAreNotAbsence_data()
    {
        QTest::addColumn<FakeSecretService::Malformed>("malformed");
        QTest::addColumn<int>("copyStatus");
        QTest::addColumn<int>("addStatus");
        using Malformed = FakeSecretService::Malformed;
        const int couldNot = SecretStatus::notAvailable;
        const int ok = SecretStatus::success;
        QTest::newRow("search as (as,i)") << Malformed::searchAsStruct << couldNot << couldNot;
        QTest::newRow("attributes as a structure") << Malformed::attributesAsStruct << ok << ok;
        QTest::newRow("attributes as a{sv}") << Malformed::attributesAsVariantMap << ok << ok;
        QTest::newRow("locked as text") << Malformed::lockedAsText << ok << couldNot;
        QTest::newRow("secrets as a structure") << Malformed::secretsAsStruct << couldNot << ok;
        QTest::newRow("alias as text") << Malformed::aliasAsText << ok << couldNot;
        QTest::newRow("session as a structure") << Malformed::sessionAsStruct << couldNot << couldNot;
    }

    void malformedAnswersAreNotAbsence()
    {
        QFETCH(FakeSecretService::Malformed, malformed);
        QFETCH(int, copyStatus);
        QFETCH(int, addStatus);
        m_fake->putItem(kService, kAccount, "session");
        m_fake->putItem(QStringLiteral("com.corvane.Plumetta"), QStringLiteral("deviceId"), "device");
        m_fake->setMalformed(malformed);
        SecretServiceStore keyring(5s);
        CachingSecretStore cache(keyring);
        // The launch's read: one that cannot read everything leaves each item to its own read.
        cache.preload();
        cache.deferNewItems();
        QByteArray out;
        QCOMPARE(cache.copy(kService, kAccount, &out), copyStatus);
        QCOMPARE(out, copyStatus == SecretStatus::success ? QByteArray("session") : QByteArray());
        QCOMPARE(cache.copy(QStringLiteral("com.corvane.Plumetta"), QStringLiteral("deviceId"), &out), copyStatus);
        QCOMPARE(cache.add(QStringLiteral("com.corvane.Plumetta"), QStringLiteral("installId"), "new"), addStatus);
        cache.writeDeferred();
        QCOMPARE(m_fake->calls(QStringLiteral("CreateItem")), addStatus == SecretStatus::success ? 1 : 0);
        QCOMPARE(m_fake->item(kService, kAccount), QByteArray("session"));
        QCOMPARE(m_fake->item(QStringLiteral("com.corvane.Plumetta"), QStringLiteral("deviceId")),
                 QByteArray("device"));
        QCOMPARE(m_fake->itemCount(), addStatus == SecretStatus::success ? 3 : 2);
    }
};

QTEST_GUILESS_MAIN(TestSecretServiceProviders)
#include "tst_secretserviceproviders.moc"
