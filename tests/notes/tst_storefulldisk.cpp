// The notes library on a small file system that is then filled up: a change that cannot reach the
// disk whole leaves the notes file and the list of pending deletions as they were, says "save
// error", stays in memory and is written once there is room again. The file system is a real
// tmpfs, mounted in a mount namespace of the test's own (entered before any thread starts), so
// nothing of it is seen outside the test process.

#include "SyncWorld.h"

#include "notes/PlumetStore.h"
#include "notes/SyncPendingDeletes.h"
#include "platform/SystemLog.h"
#include "support/CapturedLog.h"
#include "support/NotesFileTitles.h"
#include "support/SmallDisk.h"
#include "support/StoreWithEngine.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QSet<QUuid> idsIn(const QByteArray &json)
{
    QSet<QUuid> ids;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        ids.insert(QUuid::fromString(v.toString()));
    return ids;
}

} // namespace

class TestStoreFullDisk : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        REQUIRE_PRIVATE_MOUNT_NAMESPACE();
        m_logs.clear();
        captureLog(QStringLiteral("store"), m_logs);
    }
    void cleanup() { SystemLog::setSinkForTesting({}); }

    void changesWaitForRoom_data()
    {
        QTest::addColumn<bool>("byPass");
        QTest::newRow("saved by the next change") << false;
        QTest::newRow("saved by the next pass") << true;
    }

    // An edit and an offline delete on a full disk; then room is made, and the next change (or a
    // pass whose pull brings nothing new) writes both.
    void changesWaitForRoom()
    {
        QFETCH(bool, byPass);
        TestEnvironment env;
        SmallDisk disk(qEnvironmentVariable("XDG_DATA_HOME"), "512k");
        QVERIFY2(disk.mounted(), qPrintable(disk.error()));

        QString notesFile;
        QString pendingFile;
        QUuid deletedBefore;
        QUuid deletedOnFullDisk;
        {
            StoreWithEngine notes(QStringLiteral("test-device"));
            PlumetStore &store = notes.store;
            store.activate(kAccount);
            notesFile = store.storeURL();
            pendingFile = store.currentAccountFolder() + u'/' + QLatin1String(SyncPendingDeletes::fileName);
            deletedBefore = store.createPlumet(QStringLiteral("deleted before"), QString()).id;
            const QUuid edited = store.createPlumet(QStringLiteral("edited"), QStringLiteral("text")).id;
            deletedOnFullDisk = store.createPlumet(QStringLiteral("deleted on a full disk"), QString()).id;
            store.deletePlumet(deletedBefore);
            store.finishPendingSaves();
            const QByteArray notesBefore = readFile(notesFile);
            const QByteArray pendingBefore = readFile(pendingFile);
            QCOMPARE(titlesInJson(notesBefore), (QStringList{"deleted on a full disk", "edited"}));
            QCOMPARE(idsIn(pendingBefore), QSet<QUuid>{deletedBefore});
            const QStringList filesBefore = QDir(store.currentAccountFolder()).entryList(QDir::Files | QDir::Hidden);

            QVERIFY(disk.fill());
            store.updateTitle(edited, QStringLiteral("edited on a full disk"));
            store.deletePlumet(deletedOnFullDisk);
            store.finishPendingSaves();

            // Both files whole, as they were; no temporary file left beside them.
            QCOMPARE(readFile(notesFile), notesBefore);
            QCOMPARE(readFile(pendingFile), pendingBefore);
            QCOMPARE(QDir(store.currentAccountFolder()).entryList(QDir::Files | QDir::Hidden), filesBefore);
            const QStringList saveErrors = m_logs.filter(QStringLiteral("save error: "));
            QVERIFY2(saveErrors.size() >= 2, qPrintable(m_logs.join(u'\n')));
            QVERIFY2(saveErrors.first().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
                     qPrintable(saveErrors.first()));
            // The changes are kept in memory.
            QCOMPARE(store.plumets().size(), 1);
            QCOMPARE(store.plumets().first().title, QStringLiteral("edited on a full disk"));
            QVERIFY(notes.sync.pendingDeletes().contains(deletedOnFullDisk));

            disk.makeRoom();
            if (byPass)
                store.mergeFromServer({}, {}, {});
            else
                store.updateText(edited, QStringLiteral("more text"));
            store.finishPendingSaves();
            QCOMPARE(titlesInJson(readFile(notesFile)), QStringList{"edited on a full disk"});
            QCOMPARE(idsIn(readFile(pendingFile)), (QSet<QUuid>{deletedBefore, deletedOnFullDisk}));
        }

        // A relaunch finds both changes, and the deleted note does not come back.
        StoreWithEngine notes(QStringLiteral("test-device"));
        notes.store.activate(kAccount);
        QCOMPARE(notes.store.plumets().size(), 1);
        QCOMPARE(notes.store.plumets().first().title, QStringLiteral("edited on a full disk"));
        QCOMPARE(notes.sync.pendingDeletes(), (QSet<QUuid>{deletedBefore, deletedOnFullDisk}));
    }

    void failedSavesAreMadeAgainByThemselves_data()
    {
        QTest::addColumn<bool>("syncOn");
        QTest::addColumn<bool>("quitAtOnce");
        QTest::newRow("sync off") << false << false;
        QTest::newRow("sync off, Quit as soon as there is room") << false << true;
        QTest::newRow("service unreachable") << true << false;
        QTest::newRow("service unreachable, Quit as soon as there is room") << true << true;
    }

    // An edit and a delete on a full disk, with sync off or the service unreachable: the store says
    // why it cannot save, tries again by itself without filling the log, and once there is room both
    // reach the notes file and the pending list with nothing more done; a Quit made at once keeps
    // them too.
    void failedSavesAreMadeAgainByThemselves()
    {
        QFETCH(bool, syncOn);
        QFETCH(bool, quitAtOnce);
        EngineSetup setup;
        setup.saveRetry = {50, 400};
        World w(setup);
        const QString dataHome = w.env.root() + QStringLiteral("/xdg_data_home");
        w.device.reset();
        SmallDisk disk(dataHome, "512k");
        QVERIFY2(disk.mounted(), qPrintable(disk.error()));
        const auto relaunch = [&] {
            w.device.reset();
            w.device = std::make_unique<Device>(dataHome, kDevice, setup);
            w.store().activate(kAccountA);
        };
        const auto closeDevice = qScopeGuard([&] { w.device.reset(); });
        relaunch();
        if (syncOn) {
            for (QTcpServer *listener : w.service.servers())
                listener->close();
        } else {
            w.sync().setEnabled(false);
        }
        const QUuid edited = w.store().createPlumet(QStringLiteral("edited"), QString()).id;
        const QUuid deleted = w.store().createPlumet(QStringLiteral("deleted"), QString()).id;
        w.store().finishPendingSaves();
        const QString notesFile = w.store().storeURL();
        const QString pendingFile
            = w.store().currentAccountFolder() + u'/' + QLatin1String(SyncPendingDeletes::fileName);
        QCOMPARE(w.store().saveProblem(), QString());

        QVERIFY(disk.fill());
        w.store().updateTitle(edited, QStringLiteral("edited on a full disk"));
        w.store().deletePlumet(deleted);
        if (syncOn)
            QCoro::waitFor(w.sync().syncAll());
        QTRY_COMPARE(w.store().saveProblem(), QStringLiteral("Plumetta can't save your notes: the disk is full."));
        // Several retries fail meanwhile; the log says it once per change, not once per retry.
        QTRY_VERIFY2(m_logs.filter(QStringLiteral("save error: ")).size() >= 2, qPrintable(m_logs.join(u'\n')));
        // The engine's own answer to the unreachable service settles first.
        QTest::qWait(300);
        const qsizetype logged = m_logs.filter(QStringLiteral("save error: ")).size();
        QTest::qWait(600);
        QVERIFY2(m_logs.filter(QStringLiteral("save error: ")).size() == logged, qPrintable(m_logs.join(u'\n')));
        QCOMPARE(titlesInJson(readFile(notesFile)), (QStringList{"deleted", "edited"}));
        QVERIFY(!idsIn(readFile(pendingFile)).contains(deleted));

        disk.makeRoom();
        const auto bothSaved = [&] {
            return titlesInJson(readFile(notesFile)) == QStringList{"edited on a full disk"}
            && idsIn(readFile(pendingFile)).contains(deleted);
        };
        if (quitAtOnce)
            w.store().finishPendingSaves();
        else
            QTRY_VERIFY_WITH_TIMEOUT(bothSaved(), 5000);
        QVERIFY(bothSaved());
        // The files are whole before the writer's answer reaches the store.
        QTRY_COMPARE(w.store().saveProblem(), QString());

        // The next launch finds both, and the deleted note stays deleted.
        relaunch();
        QCOMPARE(w.store().plumets().size(), 1);
        QCOMPARE(w.store().plumets().first().title, QStringLiteral("edited on a full disk"));
        QVERIFY(w.sync().pendingDeletes().contains(deleted));
    }

    void saveProblemSaysWhy_data()
    {
        QTest::addColumn<int>("errorNumber");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("sentence");
        const QString head = QStringLiteral("Plumetta can't save your notes: ");
        QTest::newRow("full disk") << ENOSPC << QString::fromLocal8Bit(std::strerror(ENOSPC))
                                   << head + QStringLiteral("the disk is full.");
        QTest::newRow("quota") << EDQUOT << QString::fromLocal8Bit(std::strerror(EDQUOT))
                               << head + QStringLiteral("your disk quota is used up.");
        QTest::newRow("read-only") << EROFS << QString() << head + QStringLiteral("the disk is read-only.");
        QTest::newRow("the system's words")
            << EMFILE << QStringLiteral("Too many open files.") << head + QStringLiteral("too many open files.");
        QTest::newRow("no words") << 0 << QString() << head + QStringLiteral("the file could not be written.");
    }

    void saveProblemSaysWhy()
    {
        QFETCH(int, errorNumber);
        QFETCH(QString, reason);
        QFETCH(QString, sentence);
        QCOMPARE(PlumetStore::saveProblemText(SaveFailure{reason, errorNumber}), sentence);
    }

    // A note's file attached on a full disk: the copy fails whole, the note is unchanged and no
    // partial copy stays behind.
    void attachOnFullDiskLeavesNoteUnchanged()
    {
        TestEnvironment env;
        const QString source = env.root() + QStringLiteral("/document.txt");
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(3000, 'd'));
        }
        SmallDisk disk(qEnvironmentVariable("XDG_DATA_HOME"), "512k");
        QVERIFY2(disk.mounted(), qPrintable(disk.error()));
        StoreWithEngine notes(QStringLiteral("test-device"));
        PlumetStore &store = notes.store;
        store.activate(kAccount);
        const QUuid id = store.createPlumet(QStringLiteral("note"), QString()).id;
        store.finishPendingSaves();
        QDir().mkpath(store.attachmentFolder(id));

        QVERIFY(disk.fill());
        QVERIFY_THROWS_EXCEPTION(PlumetFileError, store.attachFile(id, source));
        QVERIFY(!store.plumet(id)->attachment);
        QCOMPARE(QDir(store.attachmentFolder(id)).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void mountAtTheNotesFolderIsNotFollowed_data()
    {
        QTest::addColumn<bool>("bind");
        QTest::addColumn<bool>("atLaunch");
        QTest::newRow("another file system at the note's folder") << false << false;
        QTest::newRow("another file system at the note's folder, at the launch") << false << true;
        QTest::newRow("a folder elsewhere bound at the note's folder") << true << false;
        QTest::newRow("a folder elsewhere bound at the note's folder, at the launch") << true << true;
    }

    // A note whose file was never uploaded, with a file system mounted at its folder (another one,
    // or a folder of the same one bound there) that holds a file of the note's file name: that file
    // never reaches the (stand-in) notes service, and the mount is said. Neither the launch's
    // clean-up nor the note's delete removes anything through it: not the unnamed file beside, nor
    // what a folder of the user's bound at a folder of an id no note has holds.
    void mountAtTheNotesFolderIsNotFollowed()
    {
        QFETCH(bool, bind);
        QFETCH(bool, atLaunch);
        const QByteArray secret = "a file of the user's elsewhere, never attached";
        World w;
        const QString dataHome = w.env.root() + QStringLiteral("/xdg_data_home");
        const QString source = w.env.root() + QStringLiteral("/doc.txt");
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the attached document");
        }
        const QUuid id = w.store().createPlumet(QStringLiteral("with file"), QString()).id;
        w.store().attachFile(id, source);
        const QString own = *w.note(id)->attachment->localPath;
        const QString folder = QFileInfo(own).path();
        const QByteArray nativeFolder = QFile::encodeName(folder);

        const auto plant = [&] {
            if (bind) {
                const QString elsewhere = w.env.root() + QStringLiteral("/elsewhere");
                QDir().mkpath(elsewhere);
                QFile f(elsewhere + u'/' + QFileInfo(own).fileName());
                if (!f.open(QIODevice::WriteOnly) || f.write(secret) != secret.size())
                    return false;
                f.close();
                return ::mount(QFile::encodeName(elsewhere).constData(), nativeFolder.constData(), nullptr, MS_BIND,
                               nullptr)
                    == 0;
            }
            if (::mount("tmpfs", nativeFolder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
                return false;
            QFile f(own);
            return f.open(QIODevice::WriteOnly) && f.write(secret) == secret.size();
        };
        const auto unmount = qScopeGuard([&] { ::umount2(nativeFolder.constData(), MNT_DETACH); });
        // The user's own files: one beside the file of the note's name in the mounted folder, and a
        // folder of theirs bound at the folder of an id that no note has.
        const QString unnamed = folder + QStringLiteral("/private.txt");
        const QString photos = w.env.root() + QStringLiteral("/photos");
        const QString photo = photos + QStringLiteral("/family photo.jpg");
        const QString strayFolder = QFileInfo(folder).path() + u'/' + Plumet::idText(QUuid::createUuid());
        const auto plantUsersFiles = [&] {
            QFile beside(unnamed);
            QFile picture(photo);
            return beside.open(QIODevice::WriteOnly) && beside.write("private") == 7 && QDir().mkpath(photos)
                && picture.open(QIODevice::WriteOnly) && picture.write("jpeg") == 4 && QDir().mkpath(strayFolder)
                && ::mount(QFile::encodeName(photos).constData(), QFile::encodeName(strayFolder).constData(), nullptr,
                           MS_BIND, nullptr)
                == 0;
        };
        const auto unmountStray
            = qScopeGuard([&] { ::umount2(QFile::encodeName(strayFolder).constData(), MNT_DETACH); });
        if (atLaunch) {
            w.device.reset();
            QVERIFY2(plant(), std::strerror(errno));
            QVERIFY2(plantUsersFiles(), std::strerror(errno));
            w.device = std::make_unique<Device>(dataHome, kDevice);
            w.store().activate(kAccountA);
        } else {
            QVERIFY2(plant(), std::strerror(errno));
            QVERIFY2(plantUsersFiles(), std::strerror(errno));
        }
        QVERIFY(QFile::exists(unnamed));
        QVERIFY(QFile::exists(photo));
        QCoro::waitFor(w.sync().syncAll());

        QVERIFY(!w.service.note(kAccountA, wireId(id)).isEmpty());
        for (const auto &request : w.service.requests(Endpoint::UploadAttachment))
            QVERIFY(!request.body.contains(secret));
        QVERIFY(!w.service.attachment(kAccountA, wireId(id)));
        const QStringList said = atLaunch ? m_logs.filter(QStringLiteral("not a file of their own"))
                                          : m_logs.filter(QStringLiteral("mounted inside the account folder"));
        QVERIFY2(!said.isEmpty(), qPrintable(m_logs.join(u'\n')));
        if (atLaunch)
            QVERIFY2(!m_logs.filter(QStringLiteral("left alone")).isEmpty(), qPrintable(m_logs.join(u'\n')));

        w.store().deletePlumet(id);
        w.store().finishPendingSaves();
        QVERIFY(QFile::exists(unnamed));
        QVERIFY(QFile::exists(own));
        QVERIFY(QFile::exists(photo));
    }

    // A download on a full disk fails whole: no cut file becomes the note's, and it comes whole once
    // there is room.
    void downloadOnFullDiskIsNotAdopted()
    {
        World w;
        const QString dataHome = w.env.root() + QStringLiteral("/xdg_data_home");
        w.device.reset();
        SmallDisk disk(dataHome, "512k");
        QVERIFY2(disk.mounted(), qPrintable(disk.error()));
        w.device = std::make_unique<Device>(dataHome, kDevice);
        w.store().activate(kAccountA);
        // Two pages, more than a save that ends meanwhile may free; few enough bytes for the file's
        // buffer to hold them until the end.
        const QUuid id = w.pushedNoteWithFile(QStringLiteral("doc.txt"), 6000);
        const QString local = *w.note(id)->attachment->localPath;
        QVERIFY(QFile::remove(local));
        w.store().finishPendingSaves();
        // The upload's reply, which holds the removed file open, goes now, not while the download runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QVERIFY(disk.fill());
        const QString failed = QCoro::waitFor(tryDownload(w.sync(), *w.note(id)));
        QVERIFY2(failed.startsWith(QStringLiteral("error:")), qPrintable(failed));
        QVERIFY(!QFile::exists(local));
        QCOMPARE(QDir(QFileInfo(local).path()).entryList(QDir::Files | QDir::Hidden), QStringList());

        disk.makeRoom();
        QCOMPARE(QCoro::waitFor(tryDownload(w.sync(), *w.note(id))), QStringLiteral("path:") + local);
        QCOMPARE(readFile(local), QByteArray(6000, 'f'));
    }

private:
    QStringList m_logs;
};

SMALL_DISK_TEST_MAIN(TestStoreFullDisk, QCoreApplication)

#include "tst_storefulldisk.moc"
