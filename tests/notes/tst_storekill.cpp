// The note store killed at any moment: a child process (storekill_child) edits a store in rounds
// and is killed with SIGKILL right after a chosen file-system step of its last operation; the
// test then loads the store as the next launch would and checks that nothing is lost or left over.

#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "support/StandInNotesService.h"
#include "support/StoreWithEngine.h"
#include "support/StoredSessionFixture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include <csignal>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
constexpr int kRounds = 4; // the child's last round is the one killed

} // namespace

class TestStoreKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedStoreLoadsWholeAndClean_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("call");    // the step after which the kill comes
        QTest::addColumn<QString>("pattern"); // on this path
        QTest::addColumn<int>("notes");       // the child's notes that the next load must show

        QTest::newRow("remove: file deleted") << "remove"
                                              << "unlink"
                                              << "*/armed.txt" << kRounds;
        QTest::newRow("remove: temporary notes file") << "remove"
                                                      << "place"
                                                      << "*/plumets.json.??????" << kRounds;
        QTest::newRow("replace: new copy in place") << "replace"
                                                    << "place"
                                                    << "*/armed-new.txt" << kRounds;
        QTest::newRow("replace: old file deleted") << "replace"
                                                   << "unlink"
                                                   << "*/armed.txt" << kRounds;
        // The same name: the new copy must not stand under the old, uploaded record.
        QTest::newRow("replace same name: copy beside") << "replace-same"
                                                        << "place"
                                                        << "*/armed.txt.new-??????" << kRounds;
        QTest::newRow("replace same name: notes file saved") << "replace-same"
                                                             << "place"
                                                             << "*/plumets.json" << kRounds;
        QTest::newRow("replace same name: new copy in place") << "replace-same"
                                                              << "place"
                                                              << "*/armed.txt" << kRounds;
        // An uploaded file: its remote delete and the notes file without it must agree.
        QTest::newRow("remove uploaded: remote delete recorded") << "remove-synced"
                                                                 << "place"
                                                                 << "*/pending-attachment-deletes.json" << kRounds;
        QTest::newRow("remove uploaded: notes file saved") << "remove-synced"
                                                           << "place"
                                                           << "*/plumets.json" << kRounds;
        QTest::newRow("remove uploaded: file deleted") << "remove-synced"
                                                       << "unlink"
                                                       << "*/armed.txt" << kRounds;
        QTest::newRow("delete: delete recorded") << "delete"
                                                 << "place"
                                                 << "*/pending-deletes.json" << 0;
        QTest::newRow("delete: temporary pending-deletes file") << "delete"
                                                                << "place"
                                                                << "*/pending-deletes.json.??????" << 1;
        QTest::newRow("delete: notes file saved") << "delete"
                                                  << "place"
                                                  << "*/plumets.json" << 0;
        QTest::newRow("delete: file deleted") << "delete"
                                              << "unlink"
                                              << "*/armed.txt" << 0;
        QTest::newRow("delete: folder deleted") << "delete"
                                                << "rmdir"
                                                << "*/Attachments/*" << 0;
        QTest::newRow("download: part file written") << "download"
                                                     << "place"
                                                     << "*/armed.txt.part" << kRounds;
        QTest::newRow("download: file in place") << "download"
                                                 << "place"
                                                 << "*/armed.txt" << kRounds;
    }

    void killedStoreLoadsWholeAndClean()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, call);
        QFETCH(QString, pattern);
        QFETCH(int, notes);
        TestEnvironment env;

        QProcess child;
        child.start(QStringLiteral(STOREKILL_CHILD), {scenario, call, pattern, QString::number(kRounds - 1)});
        QVERIFY(child.waitForFinished(120 * 1000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QString report = out + QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL, qPrintable(report));
        const QStringList armedLine = out.split(u'\n').filter(QStringLiteral("armed "));
        QCOMPARE(armedLine.size(), 1);
        const auto armed = Plumet::parseId(armedLine.first().mid(6));
        QVERIFY(armed);

        // The next launch.
        StoreWithEngine linked(QStringLiteral("test-device"));
        PlumetStore &store = linked.store;
        SyncService &sync = linked.sync;
        store.activate(kAccount);
        const QString account = store.currentAccountFolder();

        // The notes file was read (nothing set aside) and no temporary file is left.
        QCOMPARE(QDir(account).entryList({"plumets.json*", "pending-deletes.json.*"}, QDir::Files | QDir::Hidden),
                 QStringList{"plumets.json"});

        // Every file a note names is there with the size its record gives, and every file there is
        // named by its note.
        for (const Plumet &p : store.plumets()) {
            if (!p.attachment || !p.attachment->localPath)
                continue;
            QVERIFY2(QFile::exists(*p.attachment->localPath), qPrintable(*p.attachment->localPath));
            QCOMPARE(QFileInfo(*p.attachment->localPath).size(), p.attachment->sizeBytes);
        }
        // A file whose remote delete is pending is no longer this device's file: no note holds it as
        // uploaded. And a removed uploaded file has its remote delete pending.
        const QSet<QUuid> pendingFiles = sync.pendingAttachmentDeletes();
        for (const QUuid &id : pendingFiles) {
            const auto note = store.plumet(id);
            QVERIFY(!note || !note->attachment || !note->attachment->remoteKey);
        }
        if (scenario == u"remove-synced")
            QCOMPARE(pendingFiles.contains(*armed), !store.plumet(*armed)->attachment.has_value());
        const QStringList folders = QDir(store.attachmentsRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &folder : folders) {
            const auto id = Plumet::parseId(folder);
            QVERIFY2(id && store.plumet(*id), qPrintable(folder));
            const auto attachment = store.plumet(*id)->attachment;
            const QStringList files
                = QDir(store.attachmentsRoot() + u'/' + folder).entryList(QDir::Files | QDir::Hidden);
            QVERIFY2(!files.isEmpty(), qPrintable(folder));
            for (const QString &file : files)
                QVERIFY2(attachment && attachment->filename == file, qPrintable(folder + u'/' + file));
        }

        // A note that is gone has its remote delete pending, and a note whose delete is pending is gone.
        const QSet<QUuid> pending = sync.pendingDeletes();
        for (const QUuid &id : pending)
            QVERIFY(!store.plumet(id));
        QCOMPARE(pending.contains(*armed), !store.plumet(*armed));
        QCOMPARE(store.plumets().size(), notes);
        QCOMPARE(pending.size(), kRounds - notes);

        // An uploaded file replaced or removed: after a sync, the service holds what this device
        // holds, byte for byte. The service starts as the upload before the kill left it.
        if (scenario != u"remove-synced" && scenario != u"replace-same")
            return;
        StandInNotesService service;
        service.installAsApi();
        service.addAccount(QStringLiteral("cas_kill"), kAccount);
        StoredSessionFixture::store(QStringLiteral("cas_kill"), kAccount);
        sync.setEnabled(true);
        const QString wireId = NotesServiceWire::idForWire(*armed);
        service.putNote(kAccount,
                        {{QStringLiteral("id"), wireId},
                         {QStringLiteral("title"), QStringLiteral("armed")},
                         {QStringLiteral("text"), QStringLiteral("text of armed")},
                         {QStringLiteral("updatedAt"), qint64(1000)}});
        service.putAttachment(kAccount, wireId,
                              {QStringLiteral("armed.txt"), QStringLiteral("text/plain"), "contents of armed.txt"});
        QCoro::waitFor(sync.listPlumets());
        QCoro::waitFor(sync.syncAll());
        store.finishPendingSaves();
        const auto note = store.plumet(*armed);
        QVERIFY(note);
        const auto remote = service.attachment(kAccount, wireId);
        QCOMPARE(remote.has_value(), note->attachment.has_value());
        if (remote) {
            QFile local(*note->attachment->localPath);
            QVERIFY(local.open(QIODevice::ReadOnly));
            QCOMPARE(remote->bytes, local.readAll());
            QCOMPARE(note->attachment->remoteKey, std::optional<QString>(QStringLiteral("synced")));
        }
        QVERIFY(sync.pendingAttachmentDeletes().isEmpty());
        QVERIFY2(service.violations().isEmpty(), qPrintable(service.violations().join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestStoreKill)
#include "tst_storekill.moc"
