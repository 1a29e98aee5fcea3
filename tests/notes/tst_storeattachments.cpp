/*
 * Tests how PlumetStore handles note attachments: choosing a MIME type from a file name, enforcing
 * the per-file and total storage limits, and copying a chosen file into the note's private
 * attachment folder. It also covers replacing or removing that file and saving a downloaded
 * attachment. The cases use the World fixture with its fake clock, sync engine counters and
 * captured events. Failures must leave the note, its file and the attachment folder as they were.
 * Removal of an old copy is checked only after finishPendingSaves.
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

// One Qt Test case per private slot; _data twins feed rows to the slot of the same name.
class TestStoreAttachments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- attachments ----------------------------------------------------------------------------

    void mimeTypes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        // The type comes from the last extension, matched regardless of case. A name with no
        // extension, or a leading-dot name such as .png, maps to application/octet-stream.
        QTest::newRow("png") << "/a/b.png"
                             << "image/png";
        QTest::newRow("JPG in capitals") << "/a/PHOTO.JPG"
                                         << "image/jpeg";
        QTest::newRow("jpeg") << "x.jpeg"
                              << "image/jpeg";
        QTest::newRow("markdown") << "notes.markdown"
                                  << "text/plain";
        QTest::newRow("md") << "r.md"
                            << "text/plain";
        QTest::newRow("json") << "d.json"
                              << "application/json";
        QTest::newRow("mov") << "v.mov"
                             << "video/quicktime";
        QTest::newRow("mp3") << "s.mp3"
                             << "audio/mpeg";
        // Only the final gz is considered, and it yields octet-stream, so tar.gz is not recognised
        // as one extension.
        QTest::newRow("last extension only") << "backup.tar.gz"
                                             << "application/octet-stream";
        QTest::newRow("zip") << "a.zip"
                             << "application/zip";
        QTest::newRow("none") << "/a/README"
                              << "application/octet-stream";
        QTest::newRow("hidden file") << "/a/.png"
                                     << "application/octet-stream";
    }

    void mimeTypes()
    {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QCOMPARE(PlumetStore::mimeType(path), type);
    }

    void storageLimits_data()
    {
        // The limit reported below, 10737418240, is 10 * GiB; it applies to one file and to the
        // total.
        const qint64 GiB = 1024LL * 1024 * 1024;
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("replaced");
        QTest::addColumn<qint64>("adding");
        QTest::addColumn<int>("error"); // -1: accepted, else PlumetStoreError::Kind
        QTest::newRow("exactly the limit") << 0LL << 0LL << 10 * GiB << -1;
        QTest::newRow("one byte over") << 0LL << 0LL << 10 * GiB + 1 << int(PlumetStoreError::Kind::fileTooLarge);
        // Traced: 6 GiB used plus 5 GiB is 11 GiB, over the total. Replacing a 6 GiB file counts 6
        // - 6 + 5 = 5 GiB. 6 + 4 fills the 10 GiB total exactly and is accepted.
        QTest::newRow("quota exceeded") << 6 * GiB << 0LL << 5 * GiB
                                        << int(PlumetStoreError::Kind::storageQuotaExceeded);
        QTest::newRow("replacing own file") << 6 * GiB << 6 * GiB << 5 * GiB << -1;
        QTest::newRow("fills exactly") << 6 * GiB << 0LL << 4 * GiB << -1;
    }

    void storageLimits()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, replaced);
        QFETCH(qint64, adding);
        QFETCH(int, error);
        try {
            // checkStorageLimits throws on refusal, so reaching the next check means the row was
            // accepted.
            PlumetStore::checkStorageLimits(used, replaced, adding);
            QCOMPARE(error, -1);
        } catch (const PlumetStoreError &e) {
            QCOMPARE(int(e.kind()), error);
            QCOMPARE(e.limit(), 10737418240LL);
            // used and adding are compared only for the quota case.
            if (e.kind() == PlumetStoreError::Kind::storageQuotaExceeded) {
                QCOMPARE(e.used(), used);
                QCOMPARE(e.adding(), adding);
            }
        }
    }

    void attachCopiesPrivatelyAndReplaces()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet p = w.store->createPlumet("n", "");
        const QString first = w.writeFile("Photo.PNG", "first");
        w.clock.advance(3000);
        w.events.clear();
        // The copy keeps the name Photo.PNG and takes image/png from the upper-case extension. It
        // records 5 bytes and no remoteKey, and stamps updatedAt at the advanced clock.
        w.store->attachFile(p.id, first);

        const Plumet after = *w.store->plumet(p.id);
        const QString target = w.store->attachmentFolder(p.id) + "/Photo.PNG";
        QCOMPARE(after.attachment, (Attachment{"Photo.PNG", "image/png", 5, target, std::nullopt}));
        QCOMPARE(after.updatedAt, at(12, 0, 3));
        QCOMPARE(after.syncState, SyncState::localOnly);
        QVERIFY(isPrivate(target, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(isPrivate(w.store->attachmentFolder(p.id), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(w.eventNames(), QStringList{"attachment_added"});
        QCOMPARE(w.events[0].properties.value("size_bytes").toLongLong(), 5);
        QCOMPARE(w.events[0].properties.value("mime_type").toString(), QStringLiteral("image/png"));
        QCOMPARE(w.file().at(0).toObject().value("attachment").toObject().value("localPath").toString(), target);

        // The note's own file again, also through a link: nothing happens.
        w.clock.advance(1000);
        w.events.clear();
        // The link resolves to the note's own copy, so both calls leave the note and events
        // untouched.
        QVERIFY(QFile::link(target, w.env.root() + "/link.png"));
        w.store->attachFile(p.id, target);
        w.store->attachFile(p.id, w.env.root() + "/link.png");
        QCOMPARE(*w.store->plumet(p.id), after);
        QVERIFY(w.events.isEmpty());

        // Another file with the same name replaces it in place, once the notes file names it.
        QDir().mkpath(w.env.root() + "/other");
        // The same name from another folder overwrites the copy in place; the size becomes 7
        // bytes.
        w.store->attachFile(p.id, w.writeFile("other/Photo.PNG", "second!"));
        QCOMPARE(w.store->plumet(p.id)->attachment->sizeBytes, 7);
        w.store->finishPendingSaves();
        QCOMPARE(*w.store->plumet(p.id)->attachment->localPath, target);
        QCOMPARE(w.file().at(0).toObject().value("attachment").toObject().value("localPath").toString(), target);
        QFile copied(target);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("second!"));

        // A file with another name replaces it; the old copy goes.
        w.store->attachFile(p.id, w.writeFile("doc.pdf", "pdf"));
        w.store->finishPendingSaves();
        QVERIFY(!QFile::exists(target));
        QCOMPARE(w.store->plumet(p.id)->attachment->mimeType, QStringLiteral("application/pdf"));
        QCOMPARE(QDir(w.store->attachmentFolder(p.id)).entryList(QDir::Files), QStringList{"doc.pdf"});
    }

    void failedAttachLeavesPresentFileIntact()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet p = w.store->createPlumet("n", "");
        w.store->attachFile(p.id, w.writeFile("keep.txt", "keep"));
        const Plumet before = *w.store->plumet(p.id);
        // The copy cannot be put in place: a folder occupies the target name.
        QVERIFY(QDir().mkpath(w.store->attachmentFolder(p.id) + "/new.txt/inside"));
        w.events.clear();
        QVERIFY_THROWS_EXCEPTION(PlumetFileError, w.store->attachFile(p.id, w.writeFile("new.txt", "new")));
        QCOMPARE(*w.store->plumet(p.id), before);
        QVERIFY(QFile::exists(*before.attachment->localPath));
        QVERIFY(w.events.isEmpty());
        QStringList leftovers = QDir(w.store->attachmentFolder(p.id)).entryList(QDir::Files);
        QCOMPARE(leftovers, QStringList{"keep.txt"});

        // Errors before anything is touched.
        QVERIFY_THROWS_EXCEPTION(PlumetFileError, w.store->attachFile(p.id, w.env.root() + "/missing.txt"));
        QVERIFY_THROWS_EXCEPTION(PlumetFileError, w.store->attachFile(p.id, w.env.root()));
        try {
            w.store->attachFile(QUuid::createUuid(), w.writeFile("x.txt", "x"));
            QFAIL("no error for an unknown note");
        } catch (const PlumetStoreError &e) {
            QCOMPARE(e.kind(), PlumetStoreError::Kind::plumetNotFound);
        }
        QCOMPARE(*w.store->plumet(p.id), before);
    }

    void attachRefusesOverLimitsBeforeCopying()
    {
        World w;
        const qint64 GiB = 1024LL * 1024 * 1024;
        // 6 GiB known from the server on another note; not downloaded, still counted.
        Plumet big = World::serverNote(QUuid::createUuid(), at(10, 0, 0));
        big.attachment
            = Attachment{"big.bin", "application/octet-stream", 6 * GiB, std::nullopt, QStringLiteral("synced")};
        w.store->mergeFromServer({big}, {}, {});
        const Plumet p = w.store->createPlumet("n", "");
        QCOMPARE(w.store->totalUsedBytes(), 6 * GiB);

        // Sparse files: their size is real, their blocks are not.
        auto sparse = [&](const QString &name, qint64 size) {
            QFile f(w.env.root() + u'/' + name);
            return f.open(QIODevice::WriteOnly) && f.resize(size) ? f.fileName() : QString();
        };
        const struct
        {
            QString name;
            qint64 size;
            PlumetStoreError::Kind kind;
        } cases[] = {{"five.bin", 5 * GiB, PlumetStoreError::Kind::storageQuotaExceeded},
                     {"huge.bin", 10 * GiB + 1, PlumetStoreError::Kind::fileTooLarge}};
        // Each refusal leaves no attachment and no attachment folder, showing the limits are
        // checked before copying. 6 + 5 GiB is over the total; 10 GiB + 1 byte is over the
        // per-file limit.
        for (const auto &c : cases) {
            const QString path = sparse(c.name, c.size);
            QVERIFY(!path.isEmpty());
            try {
                w.store->attachFile(p.id, path);
                QFAIL("limit not enforced");
            } catch (const PlumetStoreError &e) {
                QCOMPARE(e.kind(), c.kind);
            }
            QVERIFY(!w.store->plumet(p.id)->attachment);
            QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(p.id)));
        }
    }

    void removeAttachment_data()
    {
        QTest::addColumn<bool>("hasAttachment");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("uploaded") << true << true;
        QTest::newRow("never uploaded") << true << false;
        QTest::newRow("no attachment") << false << false;
    }

    void removeAttachment()
    {
        QFETCH(bool, hasAttachment);
        QFETCH(bool, uploaded);
        World w;
        w.store->activate(kAccount);
        const Plumet p = w.store->createPlumet("n", "");
        QString local;
        if (hasAttachment) {
            w.store->attachFile(p.id, w.writeFile("f.txt", "data"));
            local = *w.store->plumet(p.id)->attachment->localPath;
            if (uploaded)
                w.store->markAttachmentUploaded(p.id);
        }
        // The note is marked synced first so the removal's switch to localOnly is visible.
        w.store->setSyncState(p.id, SyncState::synced);
        w.clock.advance(5000);
        w.events.clear();
        const int scheduled = w.engine.scheduled;

        // Even with no attachment the call counts as an edit: new time, localOnly, one schedule
        // and an attachment_removed event.
        w.store->removeAttachment(p.id);
        const Plumet after = *w.store->plumet(p.id);
        QVERIFY(!after.attachment);
        QCOMPARE(after.updatedAt, at(12, 0, 5));
        QCOMPARE(after.syncState, SyncState::localOnly);
        QCOMPARE(w.engine.scheduled, scheduled + 1);
        QCOMPARE(w.eventNames(), QStringList{"attachment_removed"});
        // The engine is asked to delete the remote copy only when markAttachmentUploaded was
        // called first.
        QCOMPARE(w.engine.deletedAttachments, uploaded ? QList<QUuid>{p.id} : QList<QUuid>{});
        if (hasAttachment) {
            w.store->finishPendingSaves();
            // The local copy goes once saves finish, while the note's attachment folder remains.
            QVERIFY(!QFile::exists(local));
            QVERIFY(QFileInfo(w.store->attachmentFolder(p.id)).isDir()); // the folder stays
        }
        QVERIFY(!w.file().at(0).toObject().contains("attachment"));
    }

    void localPathOutsideStoreIsNeverDeleted()
    {
        World w;
        const QString outside = w.writeFile("precious.txt", "mine");
        Plumet p = World::serverNote(QUuid::createUuid(), at(10, 0, 0));
        p.attachment = Attachment{"precious.txt", "text/plain", 4, outside, std::nullopt};
        w.store->mergeFromServer({p}, {}, {});
        // Removing an attachment whose localPath lies outside the store's folders drops the
        // reference but leaves the file on disk.
        w.store->removeAttachment(p.id);
        QVERIFY(!w.store->plumet(p.id)->attachment);
        QVERIFY(QFile::exists(outside));
    }

    void saveDownloadedAttachment_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("stored"); // empty: refused
        // An empty name falls back to the recorded one. Otherwise trailing slashes are dropped and
        // the last path component is kept, so ../../etc/evil.txt stores evil.txt. A last component
        // of .. or nothing is refused.
        QTest::newRow("recorded name when empty") << ""
                                                  << "report.pdf";
        QTest::newRow("given name") << "renamed.pdf"
                                    << "renamed.pdf";
        QTest::newRow("cut to last component") << "../../etc/evil.txt"
                                               << "evil.txt";
        QTest::newRow("trailing slashes ignored") << "dir/name.txt//"
                                                  << "name.txt";
        QTest::newRow("dot dot") << "a/.."
                                 << "";
        QTest::newRow("only slashes") << "///"
                                      << "";
    }

    void saveDownloadedAttachment()
    {
        QFETCH(QString, filename);
        QFETCH(QString, stored);
        World w;
        w.store->activate(kAccount);
        Plumet p = World::serverNote(QUuid::createUuid(), at(10, 0, 0));
        p.attachment = Attachment{"report.pdf", "application/pdf", 3, std::nullopt, QStringLiteral("synced")};
        w.store->mergeFromServer({p}, {}, {});
        w.events.clear();
        const int scheduled = w.engine.scheduled;

        // Refused names throw PlumetStoreError and leave the note exactly as merged.
        if (stored.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(PlumetStoreError, w.store->saveDownloadedAttachment(p.id, filename, "abc"));
            QCOMPARE(*w.store->plumet(p.id), p);
            return;
        }
        // The path lies in the note's attachment folder. The note gains localPath and the stored
        // filename, while no sync is scheduled and no event is recorded.
        const QString path = w.store->saveDownloadedAttachment(p.id, filename, "abc");
        QCOMPARE(path, w.store->attachmentFolder(p.id) + u'/' + stored);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("abc"));
        QVERIFY(isPrivate(path, QFile::ReadOwner | QFile::WriteOwner));
        Plumet expected = p;
        expected.attachment->localPath = path;
        expected.attachment->filename = stored;
        QCOMPARE(*w.store->plumet(p.id), expected); // time, state and marker untouched
        QCOMPARE(w.engine.scheduled, scheduled);
        QVERIFY(w.events.isEmpty());
        QCOMPARE(w.file().at(0).toObject().value("attachment").toObject().value("localPath").toString(), path);
    }

    void failedDownloadLeavesNothingBehind()
    {
        World w;
        w.store->activate(kAccount);
        Plumet p = World::serverNote(QUuid::createUuid(), at(10, 0, 0));
        p.attachment = Attachment{"a.txt", "text/plain", 3, std::nullopt, QStringLiteral("synced")};
        w.store->mergeFromServer({p}, {}, {});
        // A directory at a.txt blocks the write. The error leaves the note unchanged and no
        // a.txt.part behind.
        QVERIFY(QDir().mkpath(w.store->attachmentFolder(p.id) + "/a.txt/inside"));
        QVERIFY_THROWS_EXCEPTION(PlumetFileError, w.store->saveDownloadedAttachment(p.id, {}, "abc"));
        QCOMPARE(*w.store->plumet(p.id), p);
        QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(p.id) + "/a.txt.part"));

        // An unknown note, and a note with no attachment, are both refused with PlumetStoreError.
        QVERIFY_THROWS_EXCEPTION(PlumetStoreError, w.store->saveDownloadedAttachment(QUuid::createUuid(), "x", "abc"));
        const Plumet bare = w.store->createPlumet("no file", "");
        QVERIFY_THROWS_EXCEPTION(PlumetStoreError, w.store->saveDownloadedAttachment(bare.id, "x", "abc"));
    }
};

// Runs the cases without a GUI application; the moc include provides the meta-object for this
// file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestStoreAttachments)
#include "tst_storeattachments.moc"
