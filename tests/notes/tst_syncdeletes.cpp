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
#include "support/FakeClock.h"
#include "support/Gate.h"
#include "support/StandInNotesService.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <algorithm>

class TestSyncDeletes : public QObject
{
    Q_OBJECT

    // A pull whose first plan waits, the pool's one thread held, until `change` is made to the store
    // once the list's answer is in and the plan started; the engine then plans again. False when the
    // change was not made.
    static bool pullWithAChangeWhilePlanned(World &w, const std::function<void()> &change)
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore held;
        pool->start([&held] { held.acquire(); });
        const auto restore = qScopeGuard([&] {
            held.release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        });
        // Once the list's answer is in, the pull reads it and starts its plan within a few turns of
        // the event loop; the change comes after them, once.
        bool changed = false;
        QObject turns; // the timers go with it
        std::function<void(int)> later = [&](int left) {
            if (left > 0) {
                QTimer::singleShot(0, &turns, [&later, left] { later(left - 1); });
                return;
            }
            change();
            changed = true;
            held.release();
        };
        bool answered = false;
        const QMetaObject::Connection once
            = connect(&Network::shared(), &QNetworkAccessManager::finished, &turns, [&later, &answered] {
                  if (!std::exchange(answered, true))
                      later(5);
              });
        // Should the answer never come, the plan is not held for ever.
        QTimer::singleShot(10000, &turns, [&held] { held.release(); });
        QCoro::waitFor(w.sync().listPlumets());
        disconnect(once);
        return changed;
    }

private Q_SLOTS:
    // --- deletes ---------------------------------------------------------------------------------

    void remoteDeleteOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("deleted") << 0 << QByteArray() << QString() << true;
        QTest::newRow("unknown to the service") << 404 << QByteArray() << QString() << true;
        QTest::newRow("server error without message") << 500 << QByteArray("oops") << "Sync failed: HTTP 500" << false;
        QTest::newRow("server error with message")
            << 503 << QByteArray("{\"error\":\"later\"}") << "Sync failed: later" << false;
    }

    void remoteDeleteOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(bool, confirmed);
        World w;
        const QUuid id = w.pulledNote(QStringLiteral("to delete"));
        if (status)
            w.service.injectFault(Endpoint::Delete, Fault::withStatus(status, body));
        w.store().deletePlumet(id);
        QTRY_COMPARE(w.eventsNamed(QStringLiteral("sync_deleted")).size(), confirmed ? 1 : 0);
        QTRY_COMPARE(w.sync().lastError(), error);
        QTRY_COMPARE(w.sync().pendingDeletes().contains(id), !confirmed);
        QCOMPARE(w.service.requests(Endpoint::Delete).size(), 1);
        if (confirmed) {
            QCOMPARE(w.eventsNamed(QStringLiteral("sync_deleted"))
                         .first()
                         .properties.value(QStringLiteral("remote_status"))
                         .toInt(),
                     status ? status : 200);
        }
    }

    // A deletion the service did not confirm stays out of every merge, also after the tombstone
    // expired and the application restarted, until a push gets it through.
    void unconfirmedDeletionIsKeptAndRetried_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("server error") << "500";
        QTest::newRow("dropped connection") << "drop";
        QTest::newRow("sync off") << "off";
        QTest::newRow("signed out") << "no session";
    }

    void unconfirmedDeletionIsKeptAndRetried()
    {
        QFETCH(QString, failure);
        World w;
        const QUuid id = w.pulledNote(QStringLiteral("deleted here"));
        if (failure == u"500")
            w.service.injectFault(Endpoint::Delete, Fault::withStatus(500), -1);
        else if (failure == u"drop")
            w.service.injectFault(Endpoint::Delete, Fault::dropped(), -1);
        else if (failure == u"off")
            w.sync().setEnabled(false);
        else
            removeSession();

        w.store().deletePlumet(id);
        QTRY_VERIFY(!w.sync().lastError().isEmpty() || failure == u"off" || failure == u"no session");
        QVERIFY(w.sync().pendingDeletes().contains(id));
        const QString file = w.store().currentAccountFolder() + u'/' + QLatin1String(SyncPendingDeletes::fileName);
        QVERIFY(QFile::exists(file));

        // Later, after a restart, with the service still listing the note.
        w.clock.advance(301 * 1000);
        w.service.clearFaults();
        storeSession(kTokenA, kAccountA);
        Preferences::shared().setValue(QLatin1String(SyncService::enabledKey), true);
        SyncService::Timings timings;
        timings.debounceMs = handDrivenTimings().debounceMs;
        w.restartEngine(timings);
        QVERIFY(!w.service.isDeleted(kAccountA, wireId(id)));
        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(!w.note(id));

        // The next push gets the deletion through.
        QCoro::waitFor(w.sync().syncAll());
        QVERIFY(w.service.isDeleted(kAccountA, wireId(id)));
        QVERIFY(w.sync().pendingDeletes().isEmpty());
        QVERIFY(!QFile::exists(file));
        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(!w.note(id));
    }

    // A deletion waits for the answer to an upload of the same note that is on its way, so the
    // service cannot take the delete first and then recreate the note or its file from the upload.
    void deletionWaitsForTheUploadOnItsWay_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("note deleted during its upsert") << "note";
        QTest::newRow("file removed during its upload") << "file";
    }

    void deletionWaitsForTheUploadOnItsWay()
    {
        QFETCH(QString, what);
        World w;
        QUuid id;
        if (what == u"note") {
            id = w.store().createPlumet(QStringLiteral("short-lived"), QString()).id;
            w.service.injectFault(Endpoint::Upsert, Fault::heldUntilRelease());
        } else {
            id = w.pushedNoteWithFile(QStringLiteral("photo.png"), 3000);
            w.clock.advance(1000);
            w.store().updateText(id, QStringLiteral("edited: the file goes again"));
            w.service.injectFault(Endpoint::UploadAttachment, Fault::heldUntilRelease());
        }
        auto push = w.sync().syncAll();
        QTRY_COMPARE(w.service.heldCount(), 1);

        if (what == u"note")
            w.store().deletePlumet(id);
        else
            w.store().removeAttachment(id);
        // A later request's round trip: a delete sent at once would have arrived by its end.
        QCOMPARE(QCoro::waitFor(NotesService().list(kTokenA, kDevice)).status, 200);
        const Endpoint deletion = what == u"note" ? Endpoint::Delete : Endpoint::DeleteAttachment;
        QVERIFY(w.service.requests(deletion).isEmpty());

        QCOMPARE(w.service.releaseHeld(), 1);
        QCoro::waitFor(push);
        QTRY_COMPARE(w.service.requests(deletion).size(), 1);
        QTRY_COMPARE(w.service.requests(deletion).first().status, 200);
        if (what == u"note") {
            QVERIFY(w.service.isDeleted(kAccountA, wireId(id)));
            // The service notes the status as it sends the answer; the engine clears the pending
            // delete once it has read it.
            QTRY_VERIFY(w.sync().pendingDeletes().isEmpty());
            // Long after the tombstone expired, a pull does not bring it back.
            w.clock.advance(301 * 1000);
            QCoro::waitFor(w.sync().listPlumets());
            QVERIFY(!w.note(id));
        } else {
            QVERIFY(!w.service.attachment(kAccountA, wireId(id)));
            QTRY_VERIFY(w.sync().pendingAttachmentDeletes().isEmpty());
        }
        QVERIFY(w.service.violations().isEmpty());
    }

    // A file removal the service did not confirm is kept (also across a restart), keeps the
    // service's file out of merges, and is retried by the next push, unless a newer file of the
    // note reached the service meanwhile.
    void failedFileRemovalIsKeptAndRetried_data()
    {
        QTest::addColumn<bool>("newFile");
        QTest::newRow("retried") << false;
        QTest::newRow("superseded by a new file") << true;
    }

    void failedFileRemovalIsKeptAndRetried()
    {
        QFETCH(bool, newFile);
        World w;
        const QUuid id = w.pushedNoteWithFile(QStringLiteral("photo.png"), 3000);
        QVERIFY(w.service.attachment(kAccountA, wireId(id)));

        w.service.injectFault(Endpoint::DeleteAttachment, Fault::withStatus(500), -1);
        w.clock.advance(1000);
        w.store().removeAttachment(id);
        QTRY_COMPARE(w.service.requests(Endpoint::DeleteAttachment).size(), 1);
        QTRY_COMPARE(w.service.requests(Endpoint::DeleteAttachment).first().status, 500);
        QVERIFY(w.sync().pendingAttachmentDeletes().contains(id));
        QVERIFY(QFile::exists(w.store().currentAccountFolder() + u'/'
                              + QLatin1String(SyncPendingDeletes::attachmentsFileName)));

        // A newer edit from another device still lists the old file: it does not come back.
        w.clock.advance(1000);
        QJsonObject elsewhere = w.service.note(kAccountA, wireId(id));
        elsewhere.insert(QStringLiteral("title"), QStringLiteral("edited elsewhere"));
        elsewhere.insert(QStringLiteral("updatedAt"), w.clock.now().toMSecsSinceEpoch());
        w.service.putNote(kAccountA, elsewhere);
        QCoro::waitFor(w.sync().listPlumets());
        QCOMPARE(w.note(id)->title, QStringLiteral("edited elsewhere"));
        QVERIFY(!w.note(id)->attachment);

        w.restartEngine();
        QVERIFY(w.sync().pendingAttachmentDeletes().contains(id));
        if (newFile) {
            // The new file replaces the old one on the service even while the removal still fails.
            const QString source = w.env.root() + QStringLiteral("/newer.png");
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("newer");
            f.close();
            w.store().attachFile(id, source);
            QCoro::waitFor(w.sync().syncAll());
            QCOMPARE(w.service.attachment(kAccountA, wireId(id))->bytes, QByteArray("newer"));
            QVERIFY(w.sync().pendingAttachmentDeletes().isEmpty());
        }
        w.service.clearFaults();
        w.clock.advance(1000);
        w.store().updateText(id, QStringLiteral("pushed again"));
        QCoro::waitFor(w.sync().syncAll());
        QVERIFY(w.sync().pendingAttachmentDeletes().isEmpty());
        if (newFile) {
            QCOMPARE(w.service.attachment(kAccountA, wireId(id))->bytes, QByteArray("newer"));
        } else {
            QVERIFY(!w.service.attachment(kAccountA, wireId(id)));
            QCOMPARE(w.eventsNamed(QStringLiteral("attachment_remote_cleared")).size(), 1);
        }
        QVERIFY(w.service.violations().isEmpty());
    }

    // A pull's list is merged on a worker against the store's list of the moment; a change made
    // meanwhile makes the engine plan again. A note deleted, or a file removed, while the first plan
    // runs stays gone in the plan that is put in place.
    void removalWhileAPullIsPlannedStaysRemoved_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("note deleted") << "note";
        QTest::newRow("file removed") << "file";
    }

    void removalWhileAPullIsPlannedStaysRemoved()
    {
        QFETCH(QString, what);
        World w;
        QUuid id;
        if (what == u"note") {
            id = w.pulledNote(QStringLiteral("deleted while the pull is planned"));
            // The delete stays unconfirmed: only the engine's own record keeps the note out.
            w.service.injectFault(Endpoint::Delete, Fault::withStatus(500), -1);
        } else {
            id = w.pushedNoteWithFile(QStringLiteral("photo.png"), 3000);
            w.service.injectFault(Endpoint::DeleteAttachment, Fault::withStatus(500), -1);
            // Edited elsewhere after this device's version: the pull's version wins, with its file.
            w.clock.advance(5000);
            QJsonObject elsewhere = w.service.note(kAccountA, wireId(id));
            elsewhere.insert(QStringLiteral("title"), QStringLiteral("edited elsewhere"));
            elsewhere.insert(QStringLiteral("updatedAt"), w.clock.now().toMSecsSinceEpoch());
            w.service.putNote(kAccountA, elsewhere);
            w.clock.advance(-4000);
        }

        QVERIFY(pullWithAChangeWhilePlanned(w, [&] {
            if (what == u"note")
                w.store().deletePlumet(id);
            else
                w.store().removeAttachment(id);
        }));
        if (what == u"note") {
            QVERIFY2(!w.note(id), "the deleted note came back");
        } else {
            QVERIFY(w.note(id));
            QCOMPARE(w.note(id)->title, QStringLiteral("edited elsewhere"));
            QVERIFY2(!w.note(id)->attachment, "the removed file came back");
        }
    }

    // A list planned again after an edit made while it was planned: the second plan takes the list
    // the first one read, so an entry left out of it is logged once, the others arrive, and the
    // edit stays.
    void listPlannedAgainLogsWhatItLeftOutOnce()
    {
        World w;
        const QUuid good = QUuid::createUuid();
        const QByteArray list = "{\"plumets\":[{\"id\":\"" + wireId(QUuid::createUuid()).toLatin1()
            + "\",\"updatedAt\":1000,\"title\":\"bad \xff title\"},{\"id\":\"" + wireId(good).toLatin1()
            + "\",\"updatedAt\":1000,\"title\":\"arrived\"}]}";
        w.service.injectFault(Endpoint::List, Fault::withStatus(200, list));
        QUuid edited;
        QVERIFY(pullWithAChangeWhilePlanned(
            w, [&] { edited = w.store().createPlumet(QStringLiteral("made while planned"), QString()).id; }));
        QVERIFY(w.note(good));
        QCOMPARE(w.note(good)->title, QStringLiteral("arrived"));
        QVERIFY(w.note(edited));
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        const auto leftOut = std::count_if(logged.cbegin(), logged.cend(), [](const LogEntry &e) {
            return e.msg == u"notes list: an entry was left out (plumets[0].title: not valid UTF-8)";
        });
        QCOMPARE(leftOut, 1);
    }

    // An uploaded file replaced by another, and the replacement removed before it reached the
    // service: the service's earlier file goes too, so the service and the device both show none.
    // The same for a note's first file removed while its upload is on its way.
    void removingAnUnsentReplacementDeletesTheServiceFile_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("replacement not sent yet") << "unsent";
        QTest::newRow("replacement's upload under way") << "uploading";
        QTest::newRow("restart between replacing and removing") << "restart";
        QTest::newRow("first file's upload under way") << "first";
    }

    void removingAnUnsentReplacementDeletesTheServiceFile()
    {
        QFETCH(QString, when);
        World w;
        const QString source = w.env.root() + QStringLiteral("/replacement.png");
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("replacement");
        f.close();
        QUuid id;
        if (when == u"first") {
            id = w.store().createPlumet(QStringLiteral("with file"), QString()).id;
        } else {
            id = w.pushedNoteWithFile(QStringLiteral("photo.png"), 3000);
            QVERIFY(w.service.attachment(kAccountA, wireId(id)));
        }
        w.clock.advance(1000);
        w.store().attachFile(id, source);
        QVERIFY(!w.note(id)->attachment->remoteKey);

        std::optional<QCoro::Task<void>> push;
        if (when == u"uploading" || when == u"first") {
            w.service.injectFault(Endpoint::UploadAttachment, Fault::heldUntilRelease());
            push.emplace(w.sync().syncAll());
            QTRY_COMPARE(w.service.heldCount(), 1);
        } else if (when == u"restart") {
            // A new store and engine, as at the next launch, which pulls first.
            w.device->store->setSyncService(nullptr);
            w.device->store = std::make_unique<PlumetStore>();
            w.restartEngine();
            w.device->store->activate(kAccountA);
            QCoro::waitFor(w.sync().listPlumets());
            QVERIFY(w.note(id)->attachment);
        }
        w.clock.advance(1000);
        w.store().removeAttachment(id);
        if (push) {
            QCOMPARE(w.service.releaseHeld(), 1);
            QCoro::waitFor(*push);
        }
        QCoro::waitFor(w.sync().syncAll());
        QTRY_VERIFY2(!w.service.attachment(kAccountA, wireId(id)), "the service keeps a file the device shows none of");
        QTRY_VERIFY(w.sync().pendingAttachmentDeletes().isEmpty());
        QVERIFY(!w.note(id)->attachment);
        // A later pull leaves the device without a file as well.
        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(!w.note(id)->attachment);
        QVERIFY(!w.service.note(kAccountA, wireId(id)).contains(QStringLiteral("attachment")));
        QVERIFY(w.service.violations().isEmpty());
    }

    void deleteRecordedBeforeAKillIsFinishedOnTheNextLoad()
    {
        World w;
        const QUuid id = w.pulledNote(QStringLiteral("deleted here"));
        // The store records the delete before the note leaves the notes file; a kill in between
        // leaves the note in the file with its delete pending.
        w.sync().recordPendingDelete(id);
        QVERIFY(w.sync().pendingDeletes().contains(id));
        QVERIFY(w.sync().recentlyDeleted().snapshot().contains(id));
        QVERIFY(!w.service.isDeleted(kAccountA, wireId(id))); // recorded only, nothing sent

        // The next launch's store finishes the delete; the next push sends it.
        w.device->store->setSyncService(nullptr);
        w.device->store = std::make_unique<PlumetStore>();
        w.restartEngine();
        w.device->store->activate(kAccountA);
        QVERIFY(!w.note(id));
        QCoro::waitFor(w.sync().syncAll());
        QVERIFY(w.service.isDeleted(kAccountA, wireId(id)));
        QVERIFY(w.sync().pendingDeletes().isEmpty());
    }

    void tombstoneExpiresAfterFiveMinutes()
    {
        World w;
        RecentlyDeletedTombstones tombstones;
        const QUuid id = QUuid::createUuid();
        tombstones.record(id);
        w.clock.advance(299 * 1000);
        tombstones.purgeExpired();
        QVERIFY(tombstones.snapshot().contains(id));
        w.clock.advance(1000);
        tombstones.purgeExpired();
        QVERIFY(!tombstones.snapshot().contains(id));
    }

    void attachmentDeleteOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("405") << 405 << true;
        QTest::newRow("403") << 403 << false;
    }

    void attachmentDeleteOutcomes()
    {
        QFETCH(int, status);
        QFETCH(bool, cleared);
        World w;
        w.service.injectFault(Endpoint::DeleteAttachment, Fault::withStatus(status, "{}"));
        QCoro::waitFor(w.sync().deleteRemoteAttachment(QUuid::createUuid()));
        const auto events = w.eventsNamed(QStringLiteral("attachment_remote_cleared"));
        QCOMPARE(events.size(), cleared ? 1 : 0);
        if (cleared)
            QCOMPARE(events.first().properties.value(QStringLiteral("remote_status")).toInt(), status);
        QVERIFY(w.sync().lastError().isNull());
    }
};

QTEST_GUILESS_MAIN(TestSyncDeletes)
#include "tst_syncdeletes.moc"
