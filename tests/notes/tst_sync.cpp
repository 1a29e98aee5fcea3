#include "SyncWorld.h"

#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "foundation/DiagnosticLogger.h"
#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncError.h"
#include "notes/SyncPendingDeletes.h"
#include "notes/SyncService.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "platform/SecretStore.h"
#include "support/FakeClock.h"
#include "support/FakeSecretStore.h"
#include "support/Gate.h"
#include "support/HeldKeyringStore.h"
#include "support/StandInNotesService.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// The finished passes that pulled or pushed, rather than folding both steps into runs under way
// (the application refreshes the clipboard history after those).
int passesThatRan(const QSignalSpy &passes)
{
    return int(std::count_if(passes.begin(), passes.end(),
                             [](const QList<QVariant> &pass) { return pass.at(0).toBool() || pass.at(1).toBool(); }));
}

} // namespace

class TestSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- pull ------------------------------------------------------------------------------------

    void pullMergesLiveAndDeletedEntries()
    {
        World w;
        const Plumet local = w.store().createPlumet(QStringLiteral("local"), QString());
        const Plumet goneOnServer = w.store().createPlumet(QStringLiteral("gone"), QString());
        const QUuid remote = QUuid::createUuid();
        w.service.putNote(kAccountA, wireNote(remote, QStringLiteral("from elsewhere"), 1000));
        w.service.putNote(kAccountA, wireNote(goneOnServer.id, QStringLiteral("gone"), 1000));
        w.service.markDeleted(kAccountA, wireId(goneOnServer.id));

        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(w.note(local.id));
        QVERIFY(!w.note(goneOnServer.id));
        QCOMPARE(w.note(remote)->title, QStringLiteral("from elsewhere"));
        QCOMPARE(w.note(remote)->syncState, Plumet::SyncState::synced);
        QVERIFY(w.sync().lastError().isNull());
        QVERIFY(w.service.violations().isEmpty());
    }

    void pullFailuresLeaveTheStoreAlone_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("malformed");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("error");
        QTest::newRow("error member") << 500 << QByteArray("{\"error\":\"database asleep\"}") << false << false
                                      << "database asleep";
        QTest::newRow("body without error")
            << 502 << QByteArray("<html>bad gateway</html>") << false << false << "Server error";
        QTest::newRow("malformed list") << 0 << QByteArray() << true << false << "The notes list could not be read: ";
        QTest::newRow("dropped connection") << 0 << QByteArray() << false << true << QString();
        // Status -1: the answer comes long after the list's time-out.
        QTest::newRow("no answer in time") << -1 << QByteArray() << false << false << Network::timedOutText();
    }

    void pullFailuresLeaveTheStoreAlone()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, malformed);
        QFETCH(bool, drop);
        QFETCH(QString, error);
        NotesService::Timeouts requests;
        if (status < 0)
            requests.list = 200;
        EngineSetup setup;
        setup.timings = handDrivenTimings(requests);
        World w(setup);
        const Plumet local = w.store().createPlumet(QStringLiteral("local"), QString());
        w.service.putNote(kAccountA, wireNote(QUuid::createUuid(), QStringLiteral("remote"), 1000));
        if (status > 0)
            w.service.injectFault(Endpoint::List, Fault::withStatus(status, body));
        if (status < 0)
            w.service.injectFault(Endpoint::List, Fault::delayed(60 * 1000));
        if (malformed)
            w.service.injectFault(Endpoint::List, Fault::malformedBody());
        if (drop)
            w.service.injectFault(Endpoint::List, Fault::dropped(), -1);

        QCoro::waitFor(w.sync().listPlumets());
        QCOMPARE(w.store().plumets().size(), 1);
        QCOMPARE(w.store().plumets().first().id, local.id);
        QVERIFY(!w.sync().lastError().isEmpty());
        if (!error.isEmpty())
            QVERIFY2(w.sync().lastError().startsWith(error), qPrintable(w.sync().lastError()));
        QVERIFY(w.events.size() == w.eventsNamed(QStringLiteral("plumet_created")).size());
    }

    // A list that trickles a byte a second is given up at the deadline of the whole answer, which
    // the engine's own requests are made with: the store is left alone, the failure said and
    // logged, and the next pull asks again and brings the list.
    void tricklingListIsGivenUpAndAskedAgain()
    {
        NotesService::Timeouts requests;
        requests.listWhole = 2000;
        EngineSetup setup;
        setup.timings = handDrivenTimings(requests);
        World w(setup);
        const QUuid remote = QUuid::createUuid();
        w.service.putNote(kAccountA, wireNote(remote, QStringLiteral("remote"), 1000));
        w.service.injectFault(Endpoint::List, Fault::trickling(1000));

        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(!w.note(remote));
        QCOMPARE(w.sync().lastError(), Network::deadlineText());
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const LogEntry &e) {
            return e.msg.startsWith(u"notes list refused: the whole answer did not come within 2 s");
        }));

        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(w.note(remote));
        QCOMPARE(w.service.requests(Endpoint::List).size(), 2);
        QVERIFY(w.service.violations().isEmpty());
    }

    // --- push ------------------------------------------------------------------------------------

    void pushMarksEachNoteAndGoesOnAfterAFailure()
    {
        World w;
        QList<QUuid> ids;
        for (int i = 0; i < 3; ++i) {
            w.clock.advance(1000);
            ids.prepend(w.store().createPlumet(QStringLiteral("note %1").arg(i), QString()).id); // newest first
        }
        w.service.injectFault(Endpoint::Upsert, Fault::withStatus(500), 1, 1);
        QSignalSpy syncing(&w.sync(), &SyncService::isSyncingChanged);

        QCoro::waitFor(w.sync().syncAll());
        QCOMPARE(w.note(ids[0])->syncState, Plumet::SyncState::synced);
        QCOMPARE(w.note(ids[1])->syncState, Plumet::SyncState::failed);
        QCOMPARE(w.note(ids[2])->syncState, Plumet::SyncState::synced);
        QCOMPARE(w.sync().lastError(), QStringLiteral("Sync failed: injected"));
        QCOMPARE(w.eventsNamed(QStringLiteral("sync_uploaded")).size(), 2);
        const auto failed = w.eventsNamed(QStringLiteral("sync_failed"));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().properties.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Sync failed: injected"));
        QTRY_VERIFY(!w.sync().isSyncing());
        QCOMPARE(syncing.size(), 2);
        QCOMPARE(w.sync().lastSyncedAt(), w.clock.now());
        // The marks reached the notes file by the end of the push (once its writes have landed).
        w.store().finishPendingSaves();
        {
            PlumetStore reread;
            reread.activate(kAccountA);
            QCOMPARE(reread.plumet(ids[0])->syncState, Plumet::SyncState::synced);
            QCOMPARE(reread.plumet(ids[1])->syncState, Plumet::SyncState::failed);
        }

        // The failed note is pending again; the next push clears the error.
        QCoro::waitFor(w.sync().syncAll());
        QCOMPARE(w.note(ids[1])->syncState, Plumet::SyncState::synced);
        QVERIFY(w.sync().lastError().isNull());
        QCOMPARE(w.service.requests(Endpoint::Upsert).size(), 4);
        QVERIFY(w.service.violations().isEmpty());
    }

    void syncOffSendsNothingButPassesStillRun()
    {
        World w;
        w.sync().setEnabled(false);
        const Plumet p = w.store().createPlumet(QStringLiteral("offline"), QString());
        QSignalSpy passes(&w.sync(), &SyncService::passFinished);

        w.sync().requestImmediateSync();
        QTRY_COMPARE(passes.size(), 1);
        QCOMPARE(passesThatRan(passes), 1);
        w.store().deletePlumet(p.id);
        QVERIFY(w.sync().recentlyDeleted().snapshot().contains(p.id));
        QVERIFY(w.service.requests().isEmpty());
        QVERIFY(w.sync().lastError().isNull());
        QVERIFY(!w.sync().lastSyncedAt().isValid());
        QVERIFY(!w.sync().isSyncing());
    }

    void attachmentTravelsWithItsMetadata()
    {
        World w;
        const QString source = w.env.root() + QStringLiteral("/photo.png");
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'p'));
        f.close();
        const Plumet p = w.store().createPlumet(QStringLiteral("with file"), QString());
        w.store().attachFile(p.id, source);

        QCoro::waitFor(w.sync().syncAll());
        QCOMPARE(w.note(p.id)->syncState, Plumet::SyncState::synced);
        QCOMPARE(w.note(p.id)->attachment->remoteKey, std::optional<QString>(QStringLiteral("synced")));
        QCOMPARE(w.service.attachment(kAccountA, wireId(p.id))->bytes, QByteArray(5000, 'p'));
        QCOMPARE(w.eventsNamed(QStringLiteral("sync_uploaded"))
                     .last()
                     .properties.value(QStringLiteral("has_attachment"))
                     .toBool(),
                 true);

        // An edit re-sends the file with the metadata.
        w.clock.advance(1000);
        w.store().updateText(p.id, QStringLiteral("changed"));
        QCoro::waitFor(w.sync().syncAll());
        QCOMPARE(w.service.requests(Endpoint::Upsert).size(), 2);
        QCOMPARE(w.service.requests(Endpoint::UploadAttachment).size(), 2);

        // A file gone from disk fails after the metadata went out.
        QVERIFY(QFile::remove(*w.note(p.id)->attachment->localPath));
        w.clock.advance(1000);
        w.store().updateText(p.id, QStringLiteral("again"));
        QCoro::waitFor(w.sync().syncAll());
        QCOMPARE(w.service.requests(Endpoint::Upsert).size(), 3);
        QCOMPARE(w.service.requests(Endpoint::UploadAttachment).size(), 2);
        QCOMPARE(w.note(p.id)->syncState, Plumet::SyncState::failed);
        QCOMPARE(w.sync().lastError(), QStringLiteral("Attachment file not found: photo.png"));
    }

    // A note that changes while a push is under way is neither marked synced with the old
    // content nor lost: the next pass sends what the store holds.
    void changesDuringAPushAreNotLost_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("edited during its own upload") << "edit self";
        QTest::newRow("edited before its turn") << "edit other";
        QTest::newRow("deleted before its turn") << "delete other";
    }

    void changesDuringAPushAreNotLost()
    {
        QFETCH(QString, change);
        World w;
        const Plumet other = w.store().createPlumet(QStringLiteral("other"), QString());
        w.clock.advance(1000);
        const Plumet first = w.store().createPlumet(QStringLiteral("first"), QString()); // newest: pushed first
        bool done = false;
        w.service.setRequestObserver([&](const StandInNotesService::RecordedRequest &r) {
            if (done || r.endpoint != Endpoint::Upsert || upsertedId(r) != wireId(first.id))
                return;
            done = true;
            w.clock.advance(1000);
            if (change == u"edit self")
                w.store().updateText(first.id, QStringLiteral("typed during upload"));
            else if (change == u"edit other")
                w.store().updateText(other.id, QStringLiteral("typed before its turn"));
            else
                w.store().deletePlumet(other.id);
        });

        QCoro::waitFor(w.sync().syncAll());
        QVERIFY(done);
        if (change == u"edit self") {
            QCOMPARE(w.note(first.id)->syncState, Plumet::SyncState::localOnly);
        } else {
            QCOMPARE(w.note(first.id)->syncState, Plumet::SyncState::synced);
            QVERIFY(!w.service.note(kAccountA, wireId(other.id)).contains(QStringLiteral("title"))
                    || w.service.isDeleted(kAccountA, wireId(other.id)));
        }
        if (change == u"delete other") {
            QTRY_VERIFY(w.service.requests(Endpoint::Delete).size() == 1);
            QVERIFY(w.service.liveNotes(kAccountA).size() == 1);
            return;
        }
        // The next pass sends the edit and then marks it.
        QCoro::waitFor(w.sync().syncAll());
        const QUuid edited = change == u"edit self" ? first.id : other.id;
        QCOMPARE(w.note(edited)->syncState, Plumet::SyncState::synced);
        QCOMPARE(w.service.note(kAccountA, wireId(edited)).value(QStringLiteral("text")).toString(),
                 w.note(edited)->text);
        QVERIFY(w.service.violations().isEmpty());
    }

    // --- account binding -------------------------------------------------------------------------

    void pullForAnAccountThatIsGoneIsDropped()
    {
        World w;
        w.service.putNote(kAccountA, wireNote(QUuid::createUuid(), QStringLiteral("A's note"), 1000));
        w.service.injectFault(Endpoint::List, Fault::held());
        auto pull = w.sync().listPlumets();
        QTRY_COMPARE(w.service.heldCount(), 1);

        storeSession(kTokenB, kAccountB);
        w.store().activate(kAccountB);
        QCOMPARE(w.service.releaseHeld(), 1);
        QCoro::waitFor(pull);
        QVERIFY(w.store().plumets().isEmpty());
        // B's file holds nothing of A.
        QFile file(w.store().storeURL());
        QVERIFY(!file.exists() || !file.open(QIODevice::ReadOnly) || !file.readAll().contains("A's note"));
    }

    void pushStopsWhenTheAccountChanges()
    {
        World w;
        w.store().createPlumet(QStringLiteral("A one"), QString());
        w.clock.advance(1000);
        const Plumet a2 = w.store().createPlumet(QStringLiteral("A two"), QString());
        w.service.setRequestObserver([&](const StandInNotesService::RecordedRequest &r) {
            if (r.endpoint == Endpoint::Upsert && upsertedId(r) == wireId(a2.id)
                && w.store().currentAccountScope() == kAccountA) {
                storeSession(kTokenB, kAccountB);
                w.store().activate(kAccountB);
                w.store().createPlumet(QStringLiteral("B one"), QString());
            }
        });

        QCoro::waitFor(w.sync().syncAll());
        QCOMPARE(w.service.requests(Endpoint::Upsert).size(), 1);
        QCOMPARE(w.store().plumets().size(), 1);
        QCOMPARE(w.store().plumets().first().syncState, Plumet::SyncState::localOnly);
        QVERIFY(w.service.liveNotes(kAccountB).isEmpty());
        QTRY_VERIFY(!w.sync().isSyncing());
    }

    void sessionOfAnotherAccountSendsNothing()
    {
        World w;
        w.store().createPlumet(QStringLiteral("A's"), QString());
        storeSession(kTokenB, kAccountB);
        QCoro::waitFor(w.sync().syncAll());
        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(w.service.requests().isEmpty());
    }

    void keyringThatHangsLeavesTheThreadFree_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("pull") << QStringLiteral("pull");
        QTest::newRow("push") << QStringLiteral("push");
        QTest::newRow("note delete") << QStringLiteral("delete");
        QTest::newRow("file delete") << QStringLiteral("file delete");
    }

    // The stored session is read away from the engine's thread: while the keyring does not answer,
    // a pass or a deletion waits without holding that thread, and goes on once the keyring answers.
    void keyringThatHangsLeavesTheThreadFree()
    {
        QFETCH(QString, step);
        World w;
        const QUuid id = w.pulledNote(QStringLiteral("kept"));
        HeldKeyringStore held;
        SecretStore::setShared(&held);
        const auto restore = qScopeGuard([&w] { SecretStore::setShared(&w.env.secrets()); });
        storeSession(kTokenA, kAccountA);
        if (step == QLatin1String("push"))
            w.store().createPlumet(QStringLiteral("new"), QString());
        w.service.clearRequests();

        held.holding = true;
        std::optional<QCoro::Task<void>> task;
        if (step == QLatin1String("pull"))
            task.emplace(w.sync().listPlumets());
        else if (step == QLatin1String("push"))
            task.emplace(w.sync().syncAll());
        else if (step == QLatin1String("delete"))
            task.emplace(w.sync().deleteRemote(id));
        else
            task.emplace(w.sync().deleteRemoteAttachment(id));
        // Back here while the read still waits on the keyring.
        QTRY_VERIFY(held.waiting);
        QVERIFY(w.service.requests().isEmpty());

        held.holding = false;
        held.letGo(1);
        QCoro::waitFor(std::move(*task));
        QVERIFY(!w.service.requests().isEmpty());
        QVERIFY(w.sync().lastError().isNull());
    }

    void unreadableKeychainIsNotSignedOut()
    {
        World w;
        const QUuid id = w.pulledNote(QStringLiteral("kept"));
        w.env.secrets().setFailure(SecretStatus::interactionNotAllowed);
        QVERIFY(!QCoro::waitFor(w.sync().casBearerToken()));
        w.service.clearRequests();
        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(w.service.requests().isEmpty());
        QCOMPARE(w.sync().lastError(), SyncError::notReady().errorDescription());
        w.store().deletePlumet(id);
        QVERIFY(w.sync().pendingDeletes().contains(id));

        w.env.secrets().setFailure(std::nullopt);
        QCOMPARE(QCoro::waitFor(w.sync().casBearerToken()), std::optional<QString>(kTokenA));
        QCoro::waitFor(w.sync().syncAll());
        QVERIFY(w.service.isDeleted(kAccountA, wireId(id)));
    }

    void tokenMustLookLikeASessionToken()
    {
        World w;
        storeSession(QStringLiteral("not-a-cas-token"), kAccountA);
        QVERIFY(!QCoro::waitFor(w.sync().casBearerToken()));
        w.store().createPlumet(QStringLiteral("x"), QString());
        QCoro::waitFor(w.sync().syncAll());
        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(w.service.requests().isEmpty());
        QVERIFY(w.sync().lastError().isNull());
    }

    // --- 401 recovery ----------------------------------------------------------------------------

    void recoveryAfter401_data()
    {
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<int>("lists");
        QTest::addColumn<bool>("merged");
        QTest::newRow("new token: one retry") << "new token" << 2 << true;
        QTest::newRow("same token: no retry") << "same token" << 1 << false;
        QTest::newRow("no recovery wired") << "none" << 1 << false;
        QTest::newRow("refresh signs out") << "signed out" << 1 << false;
        QTest::newRow("token of another account") << "other account" << 1 << false;
        QTest::newRow("retry refused too") << "rejected again" << 2 << false;
    }

    void recoveryAfter401()
    {
        QFETCH(QString, refresh);
        QFETCH(int, lists);
        QFETCH(bool, merged);
        int recoveries = 0;
        StandInNotesService *service = nullptr;
        EngineSetup setup;
        if (refresh != u"none") {
            setup.recovery = [&]() -> QCoro::Task<void> {
                ++recoveries;
                if (refresh == u"new token" || refresh == u"rejected again") {
                    storeSession(kTokenA2, kAccountA);
                    if (refresh == u"new token")
                        service->addAccount(kTokenA2, kAccountA);
                } else if (refresh == u"signed out") {
                    removeSession();
                } else if (refresh == u"other account") {
                    storeSession(kTokenB, kAccountB);
                }
                co_return;
            };
        }
        World w(setup);
        service = &w.service;
        w.service.putNote(kAccountA, wireNote(QUuid::createUuid(), QStringLiteral("remote"), 1000));
        w.service.revokeToken(kTokenA);

        QCoro::waitFor(w.sync().listPlumets());
        QCOMPARE(recoveries, refresh == u"none" ? 0 : 1);
        const auto sent = w.service.requests(Endpoint::List);
        QCOMPARE(sent.size(), lists);
        QCOMPARE(sent.first().header("authorization"), QByteArray("Bearer cas_alpha-1"));
        if (lists == 2)
            QCOMPARE(sent.last().header("authorization"), QByteArray("Bearer cas_alpha-2"));
        QCOMPARE(w.store().plumets().size(), merged ? 1 : 0);
        QCOMPARE(w.sync().lastError().isNull(), merged);
    }

    // 401s that arrive together ask for one refresh, and each retries with its result.
    void simultaneous401sShareOneRecovery()
    {
        Gate gate;
        int recoveries = 0;
        StandInNotesService *service = nullptr;
        World w({.recovery = [&]() -> QCoro::Task<void> {
            ++recoveries;
            co_await qCoro(&gate, &Gate::opened);
            storeSession(kTokenA2, kAccountA);
            service->addAccount(kTokenA2, kAccountA);
        }});
        service = &w.service;
        w.store().createPlumet(QStringLiteral("pending"), QString());
        w.service.revokeToken(kTokenA);

        auto pull = w.sync().listPlumets();
        auto push = w.sync().syncAll();
        auto answered401 = [&] {
            int n = 0;
            for (const auto &r : w.service.requests())
                n += r.status == 401 ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(answered401(), 2);
        // The service may count both answers before the engine has read the first one: open the
        // gate only once the recovery waits on it, or the signal goes by unheard.
        QTRY_COMPARE(recoveries, 1);
        Q_EMIT gate.opened();
        QCoro::waitFor(pull);
        QCoro::waitFor(push);
        QCOMPARE(recoveries, 1);
        QCOMPARE(w.service.requests(Endpoint::List).last().header("authorization"), QByteArray("Bearer cas_alpha-2"));
        QCOMPARE(w.service.requests(Endpoint::Upsert).last().header("authorization"), QByteArray("Bearer cas_alpha-2"));
        QCOMPARE(w.service.requests(Endpoint::Upsert).last().status, 200);
        QCOMPARE(w.store().plumets().first().syncState, Plumet::SyncState::synced);
    }

    // --- triggers and gates ----------------------------------------------------------------------

    void burstOfEditsMakesOnePass()
    {
        EngineSetup setup;
        setup.timings.debounceMs = 20;
        World w(setup);
        QSignalSpy passes(&w.sync(), &SyncService::passFinished);
        const Plumet p = w.store().createPlumet(QStringLiteral("t"), QString());
        for (int i = 0; i < 10; ++i)
            w.store().updateText(p.id, QString::number(i));
        QTRY_COMPARE(passes.size(), 1);
        QCOMPARE(w.service.requests(Endpoint::List).size(), 1);
        QCOMPARE(w.service.requests(Endpoint::Upsert).size(), 1);
        QCOMPARE(w.service.note(kAccountA, wireId(p.id)).value(QStringLiteral("text")).toString(), QStringLiteral("9"));
    }

    // An edit while a pass runs restarts only the wait: the running pass is not cut short, and the
    // edit goes out in a rerun or the next pass.
    void editDuringARunningPassDoesNotCancelIt()
    {
        EngineSetup setup;
        setup.timings.debounceMs = 10;
        World w(setup);
        QSignalSpy passes(&w.sync(), &SyncService::passFinished);
        const Plumet p = w.store().createPlumet(QStringLiteral("t"), QStringLiteral("before"));
        w.service.injectFault(Endpoint::List, Fault::held());
        w.sync().scheduleSyncSoon();
        QTRY_COMPARE(w.service.heldCount(), 1);

        w.clock.advance(1000);
        w.store().updateText(p.id, QStringLiteral("after"));
        QCOMPARE(w.service.releaseHeld(), 1);
        QTRY_COMPARE(passes.size(), 2);
        QTRY_VERIFY(!w.sync().isSyncing());
        QVERIFY(w.sync().lastError().isNull());
        for (const auto &r : w.service.requests())
            QVERIFY(r.status == 200);
        QCOMPARE(w.note(p.id)->syncState, Plumet::SyncState::synced);
        QCOMPARE(w.service.note(kAccountA, wireId(p.id)).value(QStringLiteral("text")).toString(),
                 QStringLiteral("after"));
    }

    void overlappingPassesFoldIntoReruns()
    {
        World w;
        QSignalSpy passes(&w.sync(), &SyncService::passFinished);
        w.service.injectFault(Endpoint::List, Fault::held());
        w.sync().requestImmediateSync(); // A: pulls, held
        QTRY_COMPARE(w.service.heldCount(), 1);
        w.sync().requestImmediateSync(); // B: its pull folds into A's, it pushes
        QTRY_COMPARE(passes.size(), 1);
        QCOMPARE(passes.at(0).at(0).toBool(), false);
        QCOMPARE(passes.at(0).at(1).toBool(), true);
        QCOMPARE(passesThatRan(passes), 1);

        w.service.releaseHeld();
        QTRY_COMPARE(passes.size(), 2);
        QCOMPARE(passes.at(1).at(0).toBool(), true);
        QCOMPARE(passesThatRan(passes), 2);
        QCOMPARE(w.service.requests(Endpoint::List).size(), 2); // A pulled once more for B
    }

    // The end-of-launch refresh joins the launch pull under way, or one of the same account that
    // has just ended, instead of asking for the list again.
    void launchRefreshJoinsTheLaunchPull()
    {
        World w;
        QSignalSpy passes(&w.sync(), &SyncService::passFinished);
        const Plumet unsent = w.store().createPlumet(QStringLiteral("unsent"), QString());
        w.service.injectFault(Endpoint::List, Fault::held());
        auto launchPull = w.sync().pullThroughGate();
        QTRY_COMPARE(w.service.heldCount(), 1);
        bool refreshed = false;
        const auto refreshBody = [&]() -> QCoro::Task<void> {
            co_await w.sync().passNowOrJoin();
            refreshed = true;
        };
        auto refresh = refreshBody();
        QTest::qWait(50);
        QVERIFY(!refreshed); // waits for the pull under way
        w.service.releaseHeld();
        QTRY_VERIFY(refreshed);
        QCOMPARE(w.service.requests(Endpoint::List).size(), 1);
        QCOMPARE(w.service.requests(Endpoint::Upsert).size(), 1); // it pushed after the pull
        QCOMPARE(w.note(unsent.id)->syncState, Plumet::SyncState::synced);
        QCOMPARE(passesThatRan(passes), 0); // the launch refresh fetches the history itself

        // A pull that ended moments ago stands for the refresh's pull; an older one does not.
        w.clock.advance(SyncService::foldWindowMs - 1);
        QCoro::waitFor(w.sync().passNowOrJoin());
        QCOMPARE(w.service.requests(Endpoint::List).size(), 1);
        w.clock.advance(1);
        QCoro::waitFor(w.sync().passNowOrJoin());
        QCOMPARE(w.service.requests(Endpoint::List).size(), 2);

        // A pull of another account does not count for this one.
        storeSession(kTokenB, kAccountB);
        QCoro::waitFor(w.sync().listPlumets());
        QCOMPARE(w.service.requests(Endpoint::List).size(), 2); // the store is still A's: nothing sent
        w.store().activate(kAccountB);
        QCoro::waitFor(w.sync().passNowOrJoin());
        QCOMPARE(w.service.requests(Endpoint::List).size(), 3);
    }

    void pollAndEnabledSwitch()
    {
        {
            World w;
            QSignalSpy changed(&w.sync(), &SyncService::enabledChanged);
            w.sync().setEnabled(true);
            QCOMPARE(changed.size(), 0);
            w.sync().setEnabled(false);
            QCOMPARE(changed.size(), 1);
            QCOMPARE(Preferences::shared().value(QLatin1String(SyncService::enabledKey)).toBool(), false);
            SyncService fresh([] { return kDevice; }, nullptr, {}, SyncService::Timings());
            QVERIFY(!fresh.enabled());
            QCOMPARE(fresh.pollInterval(), 60000);
            QCOMPARE(fresh.debounceInterval(), 1200);
        }

        EngineSetup setup;
        setup.timings.pollMs = 10;
        World w(setup);
        QVERIFY(w.sync().enabled());
        QSignalSpy passes(&w.sync(), &SyncService::passFinished);
        QTRY_VERIFY(passes.size() >= 2);
    }

    // --- stall report ----------------------------------------------------------------------------

    void stalledUploadsAreReported()
    {
        World w;
        QStringList reports;
        QObject::connect(&w.sync(), &SyncService::stallReported, &w.sync(),
                         [&reports](const QString &reason) { reports.append(reason); });
        w.store().createPlumet(QStringLiteral("stuck"), QString());
        w.service.injectFault(Endpoint::Upsert, Fault::withStatus(500), -1);
        auto failOnce = [&](int advanceSeconds) {
            w.clock.advance(qint64(advanceSeconds) * 1000);
            QCoro::waitFor(w.sync().syncAll());
            QCoreApplication::processEvents();
        };
        failOnce(0);
        failOnce(100);
        failOnce(100);
        QVERIFY(reports.isEmpty()); // three failures, 200 s
        failOnce(101);              // 301 s after the first
        QTRY_COMPARE(reports, QStringList{QStringLiteral("sync_stalled")});
        failOnce(1);
        QTRY_COMPARE(reports.size(), 2);

        // A success ends the streak.
        w.service.clearFaults();
        failOnce(1);
        w.store().createPlumet(QStringLiteral("next"), QString());
        w.service.injectFault(Endpoint::Upsert, Fault::withStatus(500), -1);
        failOnce(400);
        failOnce(400);
        QCOMPARE(reports.size(), 2);
    }

    // --- two devices -----------------------------------------------------------------------------

    void twoDevicesConvergeThroughFaults()
    {
        World w;
        Device &a = *w.device;
        Device b(w.env.root() + QStringLiteral("/device-b"), QStringLiteral("device-2"));
        b.store->activate(kAccountA);
        QVERIFY(a.store->storeURL() != b.store->storeURL());

        auto pass = [&](Device &d) {
            QCoro::waitFor(d.sync->listPlumets());
            QCoro::waitFor(d.sync->syncAll());
        };
        auto contents = [](PlumetStore &s) {
            QMap<QUuid, QString> out;
            for (const Plumet &p : s.plumets())
                out.insert(p.id, p.title + u'|' + p.text + u'|' + (p.pinned ? u'p' : u'-'));
            return out;
        };
        auto pending = [](PlumetStore &s) {
            int n = 0;
            for (const Plumet &p : s.plumets())
                n += p.syncState == Plumet::SyncState::synced ? 0 : 1;
            return n;
        };
        auto converge = [&] {
            for (int round = 0; round < 6; ++round) {
                pass(a);
                pass(b);
                if (contents(*a.store) == contents(*b.store) && pending(*a.store) == 0 && pending(*b.store) == 0
                    && a.sync->pendingDeletes().isEmpty() && b.sync->pendingDeletes().isEmpty())
                    return true;
            }
            return false;
        };

        const Plumet n1 = a.store->createPlumet(QStringLiteral("one"), QStringLiteral("from a"));
        w.clock.advance(1000);
        const Plumet n2 = a.store->createPlumet(QStringLiteral("two"), QStringLiteral("from a"));
        w.clock.advance(1000);
        const Plumet n3 = b.store->createPlumet(QStringLiteral("three"), QStringLiteral("from b"));
        w.service.injectFault(Endpoint::Upsert, Fault::dropped(), 2);
        w.service.injectFault(Endpoint::List, Fault::withStatus(500), 1, 1);
        w.service.injectFault(Endpoint::List, Fault::malformedBody(), 1, 2);
        QVERIFY(converge());
        QCOMPARE(contents(*a.store).size(), 3);

        // Edits on both sides, a deletion, and a conflict that the later edit wins.
        w.clock.advance(1000);
        a.store->updateText(n3.id, QStringLiteral("edited on a"));
        a.store->updateText(n2.id, QStringLiteral("older edit on a"));
        w.clock.advance(1000);
        b.store->updateText(n2.id, QStringLiteral("newer edit on b"));
        b.store->setPinned(n2.id, true);
        b.store->deletePlumet(n1.id);
        w.service.injectFault(Endpoint::Delete, Fault::withStatus(503), 1);
        w.service.injectFault(Endpoint::Upsert, Fault::withStatus(500), 1, 1);
        QTRY_COMPARE(w.service.requests(Endpoint::Delete).size(), 1); // refused: kept for the next push
        QVERIFY(converge());

        const auto final = contents(*a.store);
        QCOMPARE(final.size(), 2);
        QVERIFY(!final.contains(n1.id));
        QCOMPARE(final.value(n2.id), QStringLiteral("two|newer edit on b|p"));
        QCOMPARE(final.value(n3.id), QStringLiteral("three|edited on a|-"));
        QCOMPARE(w.service.liveNotes(kAccountA).size(), 2);
        QVERIFY(w.service.isDeleted(kAccountA, wireId(n1.id)));
        QVERIFY(w.service.violations().isEmpty());

        // Both stores read the same notes back from their files.
        a.store->finishPendingSaves();
        b.store->finishPendingSaves();
        QFile fa(a.store->storeURL());
        QFile fb(b.store->storeURL());
        QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
        QVERIFY(fa.readAll().contains("newer edit on b"));
        QVERIFY(fb.readAll().contains("edited on a"));
    }

    // Two devices edit one note: A's edit is not sent before A restarts; B's edit comes later,
    // within the same second, or on a device whose clock runs ahead (`skewMs`). After passes on
    // both, A, B and the service hold the later edit: B's in the same second, A's when A's clock
    // is behind (A edited B's version, so its edit is the later one).
    void twoDevicesAgreeOnTheLaterEdit_data()
    {
        QTest::addColumn<int>("aEditMs");  // A's edit, by A's clock, after the common version
        QTest::addColumn<int>("bClockMs"); // how far B's clock is ahead of A's
        QTest::addColumn<int>("bEditMs");  // B's edit, by A's clock
        QTest::addColumn<QString>("winner");
        QTest::newRow("same second, B later") << 40 << 0 << 520 << "B";
        QTest::newRow("same second, A later") << 520 << 0 << 40 << "A";
        // B edits first, on a clock 5 minutes ahead; A, with B's version pulled, edits after it.
        QTest::newRow("B's clock 5 minutes ahead, A edits B's version") << 60000 << 300000 << 1000 << "A";
    }

    void twoDevicesAgreeOnTheLaterEdit()
    {
        QFETCH(int, aEditMs);
        QFETCH(int, bClockMs);
        QFETCH(int, bEditMs);
        QFETCH(QString, winner);
        World w;
        const QString homeA = w.env.root() + QStringLiteral("/xdg_data_home");
        Device b(w.env.root() + QStringLiteral("/device-b"), QStringLiteral("device-2"));
        b.store->activate(kAccountA);
        const QDateTime start = w.clock.now();
        auto onA = [&](int ms) { w.clock.set(start.addMSecs(ms)); };
        auto onB = [&](int ms) { w.clock.set(start.addMSecs(ms + bClockMs)); };
        auto pass = [&](Device &d) {
            QCoro::waitFor(d.sync->listPlumets());
            QCoro::waitFor(d.sync->syncAll());
        };

        onA(0);
        const QUuid id = w.store().createPlumet(QStringLiteral("shared"), QStringLiteral("common")).id;
        pass(*w.device);
        onB(0);
        pass(b);
        QCOMPARE(b.store->plumet(id)->text, QStringLiteral("common"));

        const bool bFirst = bEditMs < aEditMs && bClockMs > 0;
        auto editOnB = [&] {
            onB(bEditMs);
            b.store->updateText(id, QStringLiteral("from B"));
            pass(b);
        };
        if (bFirst) {
            editOnB();
            onA(aEditMs - 1);
            pass(*w.device); // A has B's version
        }
        onA(aEditMs);
        w.store().updateText(id, QStringLiteral("from A"));
        // A restarts before its edit is sent.
        w.device.reset();
        w.device = std::make_unique<Device>(homeA, kDevice);
        w.store().activate(kAccountA);
        QCOMPARE(w.note(id)->text, QStringLiteral("from A"));
        if (!bFirst)
            editOnB();

        for (int round = 0; round < 2; ++round) {
            onA(aEditMs + 2000 + round);
            pass(*w.device);
            onB(bEditMs + 2000 + round);
            pass(b);
        }
        const QString expected = QStringLiteral("from ") + winner;
        QCOMPARE(w.note(id)->text, expected);
        QCOMPARE(b.store->plumet(id)->text, expected);
        QCOMPARE(w.service.note(kAccountA, wireId(id)).value(QStringLiteral("text")).toString(), expected);
        QCOMPARE(w.note(id)->syncState, Plumet::SyncState::synced);
        QCOMPARE(b.store->plumet(id)->syncState, Plumet::SyncState::synced);
        QVERIFY(w.service.violations().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
