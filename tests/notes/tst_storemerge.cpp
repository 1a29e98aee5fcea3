/*
 * Checks how the note store takes in server lists (update times compared to the millisecond, skip
 * and delete lists, the attachment rule), when it writes the notes file, and what a kill or a
 * failed save leaves on disk for the next load to clear. Each test builds a World, activates
 * kAccount and drives the store only through its public calls, then looks at the store's list, the
 * notes file as w.file() reads it, the attachment folders and the log lines. Saves reach the disk
 * later, so tests call finishPendingSaves before looking at files, and restartStore followed by
 * activate stands for the next launch.
 */
#include "StoreWorld.h"

#include "notes/NotesFile.h"
#include "notes/PlumetStore.h"
#include "platform/Paths.h"
#include "platform/SystemLog.h"
#include "support/FakeClock.h"
#include "support/FakeSyncEngine.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

// Every slot builds its own World, so no state passes from one test to the next.
class TestStoreMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- merge of server state ------------------------------------------------------------------

    void merge_data()
    {
        // Used both as the local note's updatedAt and as the side the server time is compared
        // against.
        QTest::addColumn<QDateTime>("localTime");
        QTest::addColumn<int>("localState");
        QTest::addColumn<bool>("readBack"); // the local note was read back from the notes file
        QTest::addColumn<QDateTime>("serverTime");
        QTest::addColumn<int>("listing");    // 0 live, 1 skipped, 2 server-deleted, 3 not mentioned
        QTest::addColumn<QString>("result"); // "local", "server" or "gone"

        const int localOnly = int(SyncState::localOnly);
        const int synced = int(SyncState::synced);
        const int failed = int(SyncState::failed);
        // A newer server copy wins even over a note already synced.
        QTest::newRow("server newer") << at(10, 0, 0) << synced << false << at(11, 0, 0) << 0 << "server";
        QTest::newRow("server newer replaces unsent edit")
            << at(10, 0, 0) << localOnly << false << at(11, 0, 0) << 0 << "server";
        QTest::newRow("server older") << at(11, 0, 0) << localOnly << false << at(10, 0, 0) << 0 << "local";
        // A tie keeps the local note: the server must be strictly newer to win.
        QTest::newRow("equal time") << at(11, 0, 0) << synced << false << at(11, 0, 0) << 0 << "local";
        // Milliseconds on both sides decide, also within one second.
        QTest::newRow("same second, older unsent edit loses")
            << at(11, 0, 0, 100) << localOnly << false << at(11, 0, 0, 800) << 0 << "server";
        // One millisecond apart is enough: 100 ms against 101 ms still loses.
        QTest::newRow("same second, older failed edit loses")
            << at(11, 0, 0, 100) << failed << false << at(11, 0, 0, 101) << 0 << "server";
        QTest::newRow("same second, newer unsent edit wins")
            << at(11, 0, 0, 800) << localOnly << false << at(11, 0, 0, 100) << 0 << "local";
        // Read back from the notes file, the local time keeps its milliseconds: the same rule holds.
        QTest::newRow("read back, same second, older unsent edit loses")
            << at(11, 0, 0, 40) << localOnly << true << at(11, 0, 0, 520) << 0 << "server";
        QTest::newRow("read back, same second, newer unsent edit wins")
            << at(11, 0, 0, 800) << localOnly << true << at(11, 0, 0, 400) << 0 << "local";
        QTest::newRow("read back, equal time")
            << at(11, 0, 0, 400) << failed << true << at(11, 0, 0, 400) << 0 << "local";
        // A skipped id keeps the local note even though the server copy is an hour newer.
        QTest::newRow("skipped") << at(10, 0, 0) << synced << false << at(11, 0, 0) << 1 << "local";
        // A server delete removes the note although the local copy is newer and unsent.
        QTest::newRow("server-deleted unsent edit")
            << at(12, 0, 0) << localOnly << false << at(11, 0, 0) << 2 << "gone";
        // An id the server neither lists, skips nor deletes is left as it is.
        QTest::newRow("not mentioned") << at(10, 0, 0) << localOnly << false << at(11, 0, 0) << 3 << "local";
    }

    // The local note is seeded through a first merge and then given its row's state; the expected
    // "local" value is read back from the store so that it holds whatever the store set on taking
    // it in.
    void merge()
    {
        QFETCH(QDateTime, localTime);
        QFETCH(int, localState);
        QFETCH(bool, readBack);
        QFETCH(QDateTime, serverTime);
        QFETCH(int, listing);
        QFETCH(QString, result);

        World w;
        w.store->activate(kAccount);
        Plumet local = World::serverNote(QUuid::createUuid(), localTime, QStringLiteral("local"));
        local.syncState = SyncState(localState);
        w.store->mergeFromServer({local}, {}, {});
        w.store->setSyncState(local.id, SyncState(localState));
        // Restarting makes the compared local time the one parsed from the notes file rather than
        // the one kept in memory.
        if (readBack) {
            w.restartStore();
            w.store->activate(kAccount);
        }
        local = *w.store->plumet(local.id);
        // An attachment folder is made so the "gone" rows can check that the deletion also removes
        // it.
        QDir().mkpath(w.store->attachmentFolder(local.id));

        const Plumet server = World::serverNote(local.id, serverTime);
        // A note the store has never seen is listed in every row and must always be taken in
        // unchanged.
        const Plumet fresh = World::serverNote(QUuid::createUuid(), at(8, 0, 0), QStringLiteral("new"));
        QList<Plumet> live{fresh};
        if (listing != 3)
            live.append(server);
        QSet<QUuid> skipping;
        if (listing == 1)
            skipping.insert(local.id);
        QSet<QUuid> deleted{QUuid::createUuid()}; // unknown ids are harmless
        if (listing == 2)
            deleted.insert(local.id);

        w.store->mergeFromServer(live, skipping, deleted);
        QCOMPARE(w.store->plumet(fresh.id), fresh);
        if (result == u"gone") {
            QVERIFY(!w.store->plumet(local.id));
            w.store->finishPendingSaves();
            QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(local.id)));
        } else {
            QCOMPARE(*w.store->plumet(local.id), result == u"local" ? local : server);
        }
        // After each merge the notes file holds exactly as many entries as the store's list.
        QCOMPARE(w.file().size(), w.store->plumets().size());
    }

    // Worked case: pushed at 12:00:00.000, edited at 12:00:00.700, while the service reports
    // 12:00:00.300; since 700 > 300 the unsent edit wins and stays localOnly.
    void unsentEditSurvivesRelaunchAgainstOlderServerCopy()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet p = w.store->createPlumet("v1", "");
        w.store->setSyncState(p.id, SyncState::synced); // pushed at 12:00:00.000
        const Plumet pushed = *w.store->plumet(p.id);
        w.clock.set(at(12, 0, 0, 700));
        // The edit takes the fake clock's time as its updatedAt, as the check after the relaunch
        // shows.
        w.store->updateText(p.id, "unsent edit");

        w.store->finishPendingSaves(); // as when the program quits
        // A second store on the same folder, outside World, reads only what the finished saves put
        // on disk.
        PlumetStore relaunched;
        relaunched.activate(kAccount);
        QCOMPARE(relaunched.plumet(p.id)->updatedAt, at(12, 0, 0, 700)); // milliseconds on disk
        Plumet server = pushed;
        server.updatedAt = at(12, 0, 0, 300); // the service kept the fraction of the push
        relaunched.mergeFromServer({server}, {}, {});
        QCOMPARE(relaunched.plumet(p.id)->text, QStringLiteral("unsent edit"));
        QCOMPARE(relaunched.plumet(p.id)->syncState, SyncState::localOnly);
    }

    void mergeAttachmentRule_data()
    {
        QTest::addColumn<int>("server");   // 0 none, 1 same name and size, 2 different
        QTest::addColumn<int>("local");    // 0 none, 1 never uploaded, 2 uploaded
        QTest::addColumn<int>("expected"); // 0 none, 1 local's, 2 server's with local path, 3 server's as is
        QTest::addColumn<bool>("folderStays");

        // A file never uploaded is kept when the server has none: it has not been sent yet.
        QTest::newRow("none / never uploaded") << 0 << 1 << 1 << true;
        // An uploaded file the server no longer has is dropped, and its folder goes with it.
        QTest::newRow("none / uploaded") << 0 << 2 << 0 << false;
        QTest::newRow("none / none") << 0 << 0 << 0 << true;
        // Same name and size: the server's record is taken (its type too) but keeps the local
        // path.
        QTest::newRow("same / never uploaded") << 1 << 1 << 2 << true;
        QTest::newRow("same / uploaded") << 1 << 2 << 2 << true;
        // A different server file replaces the record as it is, with no local path.
        QTest::newRow("different / uploaded") << 2 << 2 << 3 << true;
        QTest::newRow("present / none") << 1 << 0 << 3 << true;
    }

    // The local file is "a.txt" of 3 bytes, so server case 1 ("a.txt", 3 bytes) matches it by name
    // and size, while case 2 ("b.txt", 9 bytes) does not.
    void mergeAttachmentRule()
    {
        QFETCH(int, server);
        QFETCH(int, local);
        QFETCH(int, expected);
        QFETCH(bool, folderStays);

        World w;
        w.store->activate(kAccount);
        const Plumet p = w.store->createPlumet("local", "");
        if (local) {
            w.store->attachFile(p.id, w.writeFile("a.txt", "abc"));
            if (local == 2)
                w.store->markAttachmentUploaded(p.id);
        }
        const Plumet l = *w.store->plumet(p.id);

        Plumet s = World::serverNote(p.id, at(13, 0, 0));
        if (server == 1)
            s.attachment = Attachment{"a.txt", "text/x-server", 3, std::nullopt, QStringLiteral("synced")};
        else if (server == 2)
            s.attachment = Attachment{"b.txt", "text/plain", 9, std::nullopt, QStringLiteral("synced")};
        w.store->mergeFromServer({s}, {}, {});

        std::optional<Attachment> want;
        if (expected == 1) {
            want = l.attachment;
        } else if (expected == 2) {
            want = s.attachment;
            want->localPath = l.attachment->localPath;
            // When the local record has a key, it takes the place of the server's.
            if (l.attachment->remoteKey)
                want->remoteKey = l.attachment->remoteKey;
        } else if (expected == 3) {
            want = s.attachment;
        }
        const Plumet merged = *w.store->plumet(p.id);
        QCOMPARE(merged.attachment, want);
        QCOMPARE(merged.title, s.title);
        // Whatever rule picked the attachment, the merged note counts as synced.
        QCOMPARE(merged.syncState, SyncState::synced);
        w.store->finishPendingSaves();
        // A folder can only exist where a local file was attached; row "none / none" never made
        // one.
        QCOMPARE(QFileInfo(w.store->attachmentFolder(p.id)).isDir(), folderStays && local != 0);
        if (local && folderStays)
            QVERIFY(QFile::exists(*l.attachment->localPath)); // an old file stays beside the new record
    }

    // A notes file written before milliseconds were kept reads as it did.
    void wholeSecondFileReadsAsBefore()
    {
        // The whole-second times written here must read back as the same instants that at() gives,
        // without a load error.
        World w;
        w.store->activate(kAccount);
        const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
        // The file is written straight at storeURL, bypassing the store, as an older writer would
        // have left it.
        QFile f(w.store->storeURL());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral(
                    R"([{"createdAt": "2026-01-01T09:00:00Z", "id": "%1", "pinned": false, "syncState": "localOnly",
                                    "text": "old", "title": "t", "updatedAt": "2026-01-01T11:00:05Z"}])")
                    .arg(id)
                    .toUtf8());
        f.close();
        w.restartStore();
        w.store->activate(kAccount);
        QCOMPARE(w.store->plumets().size(), 1);
        QCOMPARE(w.store->plumets().first().updatedAt, at(11, 0, 5));
        QCOMPARE(w.store->plumets().first().createdAt, at(9, 0, 0));
        QVERIFY(w.logs.filter(QRegularExpression("^load error: ")).isEmpty());
    }

    void mergeWritesTheFileOnlyWhenSomethingChanged()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet s = World::serverNote(QUuid::createUuid(), at(10, 0, 0));
        w.store->mergeFromServer({s}, {}, {});
        QCOMPARE(w.file().size(), 1);
        QSignalSpy changed(w.store.get(), &PlumetStore::plumetsChanged);
        w.store->finishPendingSaves();
        // With the file removed, any write at all would bring it back, so its absence proves
        // nothing was written.
        QVERIFY(QFile::remove(w.store->storeURL()));
        w.store->mergeFromServer({s}, {}, {});
        // Merging the same list again changes nothing, so no change signal is sent either.
        QCOMPARE(changed.size(), 0);
        w.store->finishPendingSaves();
        QVERIFY(!QFile::exists(w.store->storeURL())); // nothing new: nothing written

        // Something new is written.
        const Plumet other = World::serverNote(QUuid::createUuid(), at(10, 30, 0));
        w.store->mergeFromServer({s, other}, {}, {});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(w.file().size(), 2);

        // After a failed write the file may not hold the list: the next merge writes it, changed or not.
        QVERIFY(QFile::remove(w.store->storeURL()));
        // A directory in place of the notes file makes every save fail, which the store logs as a
        // save error.
        QVERIFY(QDir().mkdir(w.store->storeURL()));
        w.store->updateText(s.id, "edit");
        w.store->finishPendingSaves();
        QVERIFY(!w.logs.filter(QRegularExpression("^save error: ")).isEmpty());
        // With the directory gone, a write can succeed again.
        QVERIFY(QDir().rmdir(w.store->storeURL()));
        w.store->mergeFromServer({s, other}, {}, {});
        // The list has not changed since the last merge, yet it is written because the failed save
        // left the file behind the list.
        QCOMPARE(w.file().size(), 2);
        QVERIFY(QFile::remove(w.store->storeURL()));
        w.store->mergeFromServer({s, other}, {}, {});
        w.store->finishPendingSaves();
        // After that successful write the same list again writes nothing.
        QVERIFY(!QFile::exists(w.store->storeURL()));

        // Server lists may repeat an id: one note per id remains.
        Plumet newer = s;
        newer.updatedAt = at(13, 0, 0);
        newer.title = QStringLiteral("newer");
        // The id of s comes twice; the copy dated 13:00 is kept over the one dated 10:00 listed
        // after it.
        w.store->mergeFromServer({newer, s, other}, {}, {});
        QCOMPARE(w.titles(), (QStringList{"newer", "server"}));
    }

    // --- what a kill leaves behind ------------------------------------------------------------

    void noteDeleteIsRecordedBeforeTheFileForgetsIt()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet p = w.noteWithFile("doomed", "f.txt");
        w.store->createPlumet("kept", "");
        // At the moment the delete is recorded the file and the folder still hold the note.
        bool inFileWhenRecorded = false;
        bool folderWhenRecorded = false;
        // The hook runs at the moment the engine is told of the delete, so it sees the disk as it
        // was just before the store forgets the note.
        w.engine.onRecord = [&](QUuid id) {
            for (const QJsonValue &v : w.file())
                inFileWhenRecorded |= Plumet::parseId(v.toObject().value("id").toString()) == id;
            folderWhenRecorded = QFileInfo::exists(w.store->attachmentFolder(id));
        };
        w.store->deletePlumet(p.id);
        // The delete is recorded exactly once.
        QCOMPARE(w.engine.recorded, QList<QUuid>{p.id});
        QVERIFY(inFileWhenRecorded);
        QVERIFY(folderWhenRecorded);
        QCOMPARE(w.engine.deleted, QList<QUuid>{p.id});

        // A kill after the record but before the save leaves the note in the file: the next load
        // finishes the delete (the note and its folder go, the file is written without it).
        const Plumet interrupted = w.noteWithFile("interrupted", "g.txt");
        // The engine now reports a recorded delete for a note still in the file, plus an id the
        // store does not know, which must cause no harm.
        w.engine.pending = {interrupted.id, QUuid::createUuid()};
        w.restartStore();
        w.store->activate(kAccount);
        // Only "kept" remains: "doomed" went earlier and "interrupted" goes on this load.
        QCOMPARE(w.titles(), QStringList{"kept"});
        QCOMPARE(w.file().size(), 1);
        QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(interrupted.id)));
    }

    void leftoversOfAKillAreClearedOnLoad_data()
    {
        QTest::addColumn<QString>("notesFile"); // as the next load finds it
        QTest::newRow("readable") << "readable";
        QTest::newRow("unreadable") << "unreadable";
        QTest::newRow("missing") << "missing";
    }

    void leftoversOfAKillAreClearedOnLoad()
    {
        QFETCH(QString, notesFile);
        World w;
        w.store->activate(kAccount);
        const Plumet withFile = w.noteWithFile("with file", "kept.txt");
        const Plumet emptied = w.noteWithFile("file removed", "gone.txt");
        w.store->removeAttachment(emptied.id); // its folder stays, empty
        // A server note whose attachment has no local path: a part file beside it is a cut-short
        // download, while a file of its own name is a download not yet recorded.
        Plumet remote = World::serverNote(QUuid::createUuid(), at(11, 0, 0));
        remote.attachment = Attachment{"remote.pdf", "application/pdf", 3, std::nullopt, "synced"};
        w.store->mergeFromServer({remote}, {}, {});

        const QString account = w.store->currentAccountFolder();
        const QString kept = *withFile.attachment->localPath;
        const QString folder = w.store->attachmentFolder(withFile.id);
        const QString remoteFolder = w.store->attachmentFolder(remote.id);
        // A folder for a fresh id that no note holds.
        const QString deadFolder = w.store->attachmentFolder(QUuid::createUuid());
        // Creates the missing folders and writes a single byte, reporting whether that worked.
        auto plant = [](const QString &path) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
        };
        // Files the store itself makes and that no record names, so a readable notes file lets the
        // load clear them.
        const QStringList leftovers{
            account + "/plumets.json.aB3dE9", // a notes file write cut short
            account + "/pending-deletes.json.0aZ9yX",
            account + "/pending-attachment-deletes.json.k2LmN0",
            folder + "/new.txt",        // a copy not yet recorded, or a file not yet removed
            folder + "/new.txt.Zx81Qp", // a copy cut short
            folder + "/kept.txt.part",  // a download cut short
            remoteFolder + "/remote.pdf.part",
            deadFolder + "/photo.png", // a deleted note's folder
        };
        // Names close to the store's own that it must leave alone: other suffixes, the pending
        // lists themselves, a different base name, a folder that is not an id, and the note's own
        // file name.
        const QStringList strangers{
            account + "/plumets.json.corrupt-20260101T120000Z",
            account + "/plumets.json.bak",
            account + "/pending-deletes.json",
            account + "/pending-attachment-deletes.json",
            account + "/notes.txt.aB3dE9", // not a file the store writes
            w.store->attachmentsRoot() + "/Not a note/file.txt",
            remoteFolder + "/remote.pdf", // the note's own name, downloaded but not yet recorded
        };
        for (const QString &path : leftovers + strangers)
            QVERIFY2(plant(path), qPrintable(path));

        w.store->finishPendingSaves(); // the file is damaged after the program quit
        if (notesFile == u"unreadable") {
            QFile f(w.store->storeURL());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Truncated JSON, which the load cannot read.
            f.write("[{");
        } else if (notesFile == u"missing") {
            QVERIFY(QFile::remove(w.store->storeURL()));
        }
        w.restartStore();
        w.store->activate(kAccount);

        for (const QString &path : strangers)
            QVERIFY2(QFile::exists(path), qPrintable(path));
        // Without a readable notes file the load cannot tell leftovers from the user's files, so
        // it deletes none of them.
        if (notesFile != u"readable") {
            // No note names anything now: every file is kept until a readable file says otherwise.
            for (const QString &path : leftovers.mid(1))
                QVERIFY2(QFile::exists(path), qPrintable(path));
            QVERIFY(QFile::exists(kept));
            return;
        }
        for (const QString &path : leftovers)
            QVERIFY2(!QFile::exists(path), qPrintable(path));
        QVERIFY(!QFileInfo::exists(deadFolder));
        // The folder emptied by removeAttachment is cleared along with the dead one.
        QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(emptied.id)));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});
        // The two notes with files and the remote one are all read back.
        QCOMPARE(w.store->plumets().size(), 3);
        QVERIFY(w.logs.filter(QRegularExpression("^load error: ")).isEmpty());
    }

    void aFailedSaveDeletesNoFile()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet a = w.noteWithFile("a", "a.txt");
        const Plumet b = w.noteWithFile("b", "b.txt");
        const Plumet c = w.noteWithFile("c", "c.txt");
        const Plumet d = w.noteWithFile("d", "d.txt");
        const QString fileA = *a.attachment->localPath;
        const QString fileB = *b.attachment->localPath;

        // The notes file cannot be replaced any more: it still names every file, so none may go.
        w.store->finishPendingSaves();
        QVERIFY(QFile::remove(w.store->storeURL()));
        // From here on every save of the notes file fails.
        QVERIFY(QDir().mkdir(w.store->storeURL()));
        // Four ways of dropping a file: removal, replacement, note delete and server delete.
        w.store->removeAttachment(a.id);
        w.store->attachFile(b.id, w.writeFile("b2.txt", "b2"));
        w.store->deletePlumet(c.id);
        w.store->mergeFromServer({}, {}, {d.id});
        w.store->finishPendingSaves();
        QVERIFY(!w.logs.filter(QRegularExpression("^save error: ")).isEmpty());
        // The file on disk still names all four, so none of their files or folders may go.
        QVERIFY(QFile::exists(fileA));
        QVERIFY(QFile::exists(fileB));
        QVERIFY(QFileInfo::exists(w.store->attachmentFolder(c.id)));
        QVERIFY(QFileInfo::exists(w.store->attachmentFolder(d.id)));
        // In memory the edits still hold: c and d are gone from the list while a and b remain.
        QVERIFY(w.store->plumet(a.id) && w.store->plumet(b.id));
        QCOMPARE(w.store->plumets().size(), 2);
    }

    // Saves reach the disk later, on a worker: the file then holds the list of the last edit, and a
    // file an edit dropped goes only once that save is on disk, unless a later edit named it again.
    void savesLandInOrderAndRemovalsWaitForThem()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet a = w.noteWithFile("a", "a.txt");
        w.store->finishPendingSaves();
        const QString fileA = *a.attachment->localPath;
        // Fifty quick edits; the notes file must end up with the last title, "49".
        for (int i = 0; i < 50; ++i)
            w.store->updateTitle(a.id, QString::number(i));
        w.store->removeAttachment(a.id);
        QVERIFY(QFile::exists(fileA)); // the save that drops it has not been reported yet
        // The new copy gets the same path as the dropped one, so the pending removal must not
        // delete it; the check below finds the bytes "again" there.
        w.store->attachFile(a.id, w.writeFile("a.txt", "again"));
        w.store->finishPendingSaves();
        QCOMPARE(*w.store->plumet(a.id)->attachment->localPath, fileA);
        QFile kept(fileA);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("again"));
        const QJsonObject saved = w.file().at(0).toObject();
        QCOMPARE(saved.value("title").toString(), QStringLiteral("49"));
        QCOMPARE(saved.value("attachment").toObject().value("localPath").toString(), fileA);

        // Left to the event loop, the removal follows its save.
        w.store->removeAttachment(a.id);
        // No finishPendingSaves here: the removal happens only once the event loop has delivered
        // the save.
        QTRY_VERIFY(!QFile::exists(fileA));
        QVERIFY(!w.file().at(0).toObject().contains("attachment"));
    }

    // A store that goes away (the program quitting) first finishes the saves and removals it has
    // pending.
    void pendingSavesFinishBeforeTheStoreGoes()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet a = w.noteWithFile("a", "a.txt");
        const Plumet b = w.noteWithFile("b", "b.txt");
        const QString folderB = w.store->attachmentFolder(b.id);
        w.store->deletePlumet(b.id);
        w.store->updateTitle(a.id, "last edit");
        const QString notesFile = w.store->storeURL();
        // Destroying the store stands for quitting; its pending delete and title edit must be on
        // disk afterwards.
        w.store.reset();
        QVERIFY(!QFileInfo::exists(folderB));
        QFile f(notesFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray saved = QJsonDocument::fromJson(f.readAll()).array();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.at(0).toObject().value("title").toString(), QStringLiteral("last edit"));
        w.restartStore();
    }

    void datesTheFileCannotHoldNeverMakeItUnreadable_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<bool>("holds");
        QTest::addColumn<QDateTime>("written");
        // The last and first instants the notes file can hold; values outside them are written
        // clamped to these.
        const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("last millisecond") << last.addMSecs(999) << true << last.addMSecs(999);
        QTest::newRow("first second") << first << true << first;
        // One second past the last instant is refused and written as the last millisecond.
        QTest::newRow("year 10000") << last.addSecs(1) << false << last.addMSecs(999);
        QTest::newRow("microseconds read as milliseconds")
            << QDateTime::fromMSecsSinceEpoch(1767225600000000LL, Qt::UTC) << false << last.addMSecs(999);
        QTest::newRow("before year 1") << first.addMSecs(-1) << false << first;
        // An invalid date is written as the epoch's zero.
        QTest::newRow("invalid") << QDateTime() << false << QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    }

    void datesTheFileCannotHoldNeverMakeItUnreadable()
    {
        QFETCH(QDateTime, date);
        QFETCH(bool, holds);
        QFETCH(QDateTime, written);
        QCOMPARE(NotesFile::canHold(date), holds);

        // The writer never writes what the reader refuses.
        Plumet odd = World::serverNote(QUuid::createUuid(), date);
        odd.createdAt = date;
        QString error;
        // Round trip: whatever the writer puts out, the reader must accept.
        const auto decoded = NotesFile::decode(NotesFile::encode({odd}), &error);
        QVERIFY2(decoded, qPrintable(error));
        QCOMPARE(decoded->first().updatedAt, written);
        QCOMPARE(decoded->first().createdAt, written);

        // A server note with such a date is not taken in: neither as a new note nor over an unsent one.
        World w;
        w.store->activate(kAccount);
        const Plumet local = w.store->createPlumet("unsent", "");
        Plumet over = World::serverNote(local.id, date, QStringLiteral("server"));
        // Both server notes carry the date: a new one and one over the unsent local note; when the
        // date cannot be held both are left out and one log line counts them.
        w.store->mergeFromServer({odd, over}, {}, {});
        QCOMPARE(w.store->plumets().size(), holds ? 2 : 1);
        QCOMPARE(w.logs.filter(QRegularExpression("^merge: left out 2 server notes")).size(), holds ? 0 : 1);
        w.restartStore();
        w.store->activate(kAccount);
        QVERIFY(w.logs.filter(QRegularExpression("^load error: ")).isEmpty());
        QCOMPARE(w.store->plumets().size(), holds ? 2 : 1);
        // The unsent local note survives in every row.
        QVERIFY(w.store->plumet(local.id));
    }

    void syncProgressMarks()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet a = w.store->createPlumet("a", "");
        // The clock moves one second, so b is newer than a and listed first.
        w.clock.advance(1000);
        w.store->createPlumet("b", "");
        w.store->attachFile(a.id, w.writeFile("f.txt", "f"));
        w.events.clear();
        // The count of sync runs the engine had scheduled before the marks.
        const int scheduled = w.engine.scheduled;

        w.store->setSyncState(a.id, SyncState::uploading);
        w.store->markAttachmentUploaded(a.id);
        QCOMPARE(w.titles(), (QStringList{"b", "a"})); // no re-sort
        Plumet after = *w.store->plumet(a.id);
        QCOMPARE(after.syncState, SyncState::uploading);
        QCOMPARE(after.attachment->remoteKey, QStringLiteral("synced"));
        QCOMPARE(after.updatedAt, at(12, 0, 1));
        // The notes file keeps the list's order, so index 1 is a.
        QCOMPARE(w.file().at(1).toObject().value("syncState").toString(), QStringLiteral("uploading"));

        // Already marked: the file is not written again.
        QFile::remove(w.store->storeURL());
        // Marking again when the key is already set changes nothing, so nothing is written.
        w.store->markAttachmentUploaded(a.id);
        w.store->finishPendingSaves();
        QVERIFY(!QFile::exists(w.store->storeURL()));
        // The state is saved even when it does not change.
        w.store->setSyncState(a.id, SyncState::uploading);
        w.store->finishPendingSaves();
        QVERIFY(QFile::exists(w.store->storeURL()));
        // Neither mark schedules a sync nor sends an event.
        QCOMPARE(w.engine.scheduled, scheduled);
        QVERIFY(w.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStoreMerge)
#include "tst_storemerge.moc"
