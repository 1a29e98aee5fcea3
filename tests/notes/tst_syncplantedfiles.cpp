// A note's file is read and written only as a regular file of its own in that note's folder:
// a notes file naming a file elsewhere (restored from a backup, copied, edited), a link or a pipe
// at the note's file, a link at its folder or at the attachments folder, and a hard link at a
// download's ".part" never let a file of the user's reach the (stand-in) notes service or be
// written. An alarm ends the test process should a pipe hold it.

#include "SyncWorld.h"

#include "notes/LocalFiles.h"
#include "notes/SyncUploadBody.h"
#include "platform/SystemLog.h"
#include "support/CapturedLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kSecret = "a private file of the user's, never attached";

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The notes file with the local path of the note's file replaced.
bool rewriteLocalPath(const QString &notesFile, const QString &localPath)
{
    QJsonArray notes = QJsonDocument::fromJson(readFile(notesFile)).array();
    for (qsizetype i = 0; i < notes.size(); ++i) {
        QJsonObject note = notes[i].toObject();
        QJsonObject attachment = note.value(QStringLiteral("attachment")).toObject();
        if (attachment.isEmpty())
            continue;
        attachment.insert(QStringLiteral("localPath"), localPath);
        note.insert(QStringLiteral("attachment"), attachment);
        notes[i] = note;
    }
    return QFile::remove(notesFile) && writeFile(notesFile, QJsonDocument(notes).toJson());
}

} // namespace

class TestSyncPlantedFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        ::alarm(60);
        m_logs.clear();
        captureLog(QStringLiteral("store"), m_logs);
    }
    void cleanup()
    {
        SystemLog::setSinkForTesting({});
        ::alarm(0);
    }

    void onlyTheNotesOwnFileIsSent_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("atLaunch"); // in place when the notes file is loaded, or only after
        QTest::newRow("notes file names a file elsewhere") << "outside" << true;
        QTest::newRow("notes file climbs out of the folder") << "climbing" << true;
        QTest::newRow("notes file names another note's file") << "other note" << true;
        QTest::newRow("link at the note's file") << "link" << true;
        QTest::newRow("pipe at the note's file") << "pipe" << true;
        QTest::newRow("link planted after the launch") << "link" << false;
        QTest::newRow("pipe planted after the launch") << "pipe" << false;
        // The note's folder a link to a folder elsewhere holding a file of the note's file name.
        QTest::newRow("link at the note's folder") << "folder link" << true;
        QTest::newRow("link at the note's folder after the launch") << "folder link" << false;
        QTest::newRow("link at the attachments folder after the launch") << "attachments link" << false;
    }

    // A note with a file that was never uploaded, and a relaunch that pushes it.
    void onlyTheNotesOwnFileIsSent()
    {
        QFETCH(QString, planted);
        QFETCH(bool, atLaunch);
        World w;
        const QString dataHome = w.env.root() + QStringLiteral("/xdg_data_home");
        const QString secret = w.env.root() + QStringLiteral("/private/secret.txt");
        QVERIFY(writeFile(secret, kSecret));
        const QString source = w.env.root() + QStringLiteral("/doc.txt");
        QVERIFY(writeFile(source, "the attached document"));
        // The engine's passes are started by hand: nothing is sent before the relaunch.
        const QUuid other = w.store().createPlumet(QStringLiteral("other"), QString()).id;
        w.store().attachFile(other, source);
        const QUuid id = w.store().createPlumet(QStringLiteral("with file"), QString()).id;
        w.store().attachFile(id, source);
        const QString own = *w.note(id)->attachment->localPath;
        const QString notesFile = w.store().storeURL();
        const QString otherFile = *w.note(other)->attachment->localPath;
        w.device.reset();

        const auto plantFolderLink = [&](const QString &folder, const QString &fileInside) {
            const QString elsewhere = w.env.root() + QStringLiteral("/elsewhere");
            return writeFile(elsewhere + u'/' + fileInside, kSecret) && QDir(folder).removeRecursively()
                && QFile::link(elsewhere, folder);
        };
        const auto plant = [&] {
            if (planted == u"folder link")
                return plantFolderLink(QFileInfo(own).path(), QFileInfo(own).fileName());
            if (planted == u"attachments link") {
                const QDir noteFolder(QFileInfo(own).path());
                return plantFolderLink(QFileInfo(noteFolder.path()).path(),
                                       noteFolder.dirName() + u'/' + QFileInfo(own).fileName());
            }
            QFile::remove(own);
            if (planted == u"link")
                return QFile::link(secret, own);
            if (planted == u"pipe")
                return ::mkfifo(QFile::encodeName(own).constData(), 0600) == 0;
            if (planted == u"outside")
                return rewriteLocalPath(notesFile, secret);
            if (planted == u"other note")
                return rewriteLocalPath(notesFile, otherFile);
            return rewriteLocalPath(notesFile,
                                    QFileInfo(own).path() + QStringLiteral("/../../../../private/secret.txt"));
        };
        if (atLaunch)
            QVERIFY(plant());
        w.device = std::make_unique<Device>(dataHome, kDevice);
        w.store().activate(kAccountA);
        if (!atLaunch)
            QVERIFY(plant());
        QVERIFY(w.note(id));
        QVERIFY(w.note(id)->attachment);
        if (atLaunch) {
            // Kept as a note whose file is missing, and said so.
            QVERIFY(!w.note(id)->attachment->localPath);
            QVERIFY2(!m_logs.filter(QStringLiteral("not a file of their own")).isEmpty(),
                     qPrintable(m_logs.join(u'\n')));
        }

        QCoro::waitFor(w.sync().syncAll());

        // The service got the notes, and no byte of the user's private file.
        QVERIFY(!w.service.note(kAccountA, wireId(id)).isEmpty());
        for (const auto &request : w.service.requests(Endpoint::UploadAttachment))
            QVERIFY(!request.body.contains(kSecret));
        QVERIFY(!w.service.attachment(kAccountA, wireId(id)) || planted == u"other note");
        if (planted == u"other note") {
            // Only the other note's own upload carries that file.
            for (const auto &request : w.service.requests(Endpoint::UploadAttachment))
                QVERIFY(!request.body.contains(wireId(id).toUtf8()));
        }
        QCOMPARE(readFile(secret), kSecret);
        // A link met on the way is said.
        if (!atLaunch && planted.endsWith(u"link"))
            QVERIFY2(!m_logs.filter(QStringLiteral("through a link")).isEmpty(), qPrintable(m_logs.join(u'\n')));
    }

    // The upload's body opens only a regular file, never waiting on a pipe or following a link.
    // Opened from the account folder, no folder on the way may be a link either.
    void uploadBodyOpensOnlyARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fromAccountFolder");
        QTest::newRow("pipe") << "pipe" << false;
        QTest::newRow("link") << "link" << false;
        QTest::newRow("file") << "file" << false;
        QTest::newRow("pipe, from the account folder") << "pipe" << true;
        QTest::newRow("link, from the account folder") << "link" << true;
        QTest::newRow("link on the way, from the account folder") << "folder link" << true;
        QTest::newRow("file, from the account folder") << "file" << true;
    }

    void uploadBodyOpensOnlyARegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fromAccountFolder);
        TestEnvironment env;
        const QString target = env.root() + QStringLiteral("/target");
        QVERIFY(writeFile(target, kSecret));
        const QString account = env.root() + QStringLiteral("/account");
        const QString folder = account + QStringLiteral("/Attachments/note");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/doc");
        if (kind == u"pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == u"link") {
            QVERIFY(QFile::link(target, path));
        } else if (kind == u"folder link") {
            const QString elsewhere = env.root() + QStringLiteral("/elsewhere");
            QVERIFY(writeFile(elsewhere + QStringLiteral("/doc"), kSecret));
            QVERIFY(QDir(folder).removeRecursively());
            QVERIFY(QFile::link(elsewhere, folder));
        } else {
            QVERIFY(writeFile(path, "own"));
        }
        SyncUploadBody body("head-", path, "-tail", fromAccountFolder ? account : QString());
        QCOMPARE(body.open(QIODevice::ReadOnly), kind == u"file");
        if (kind == u"file")
            QCOMPARE(body.readAll(), QByteArray("head-own-tail"));
    }

    // A copy into the store or out of it (attach, "save a copy") reads a file the user picked, a
    // link to one included, but never waits on a pipe.
    void copyOpensOnlyAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("link to a file") << "link";
    }

    void copyOpensOnlyAFile()
    {
        QFETCH(QString, kind);
        TestEnvironment env;
        const QString file = env.root() + QStringLiteral("/file");
        QVERIFY(writeFile(file, kSecret));
        const QString source = env.root() + QStringLiteral("/source");
        if (kind == u"pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(file, source));
        const QString target = env.root() + QStringLiteral("/copy");
        const auto failure = LocalFiles::copyReplacing(source, target);
        if (kind == u"pipe") {
            QVERIFY(failure);
            QCOMPARE(int(failure->step), int(LocalFiles::CopyFailure::Step::openSource));
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QVERIFY(!failure);
            QCOMPARE(readFile(target), kSecret);
        }
    }

    // A hard link planted at a download's ".part" file: the download makes a file of its own
    // instead of writing through it.
    void downloadDoesNotWriteThroughHardLink()
    {
        World w;
        const QString outside = w.env.root() + QStringLiteral("/private/secret.txt");
        QVERIFY(writeFile(outside, kSecret));
        const QUuid id = w.pushedNoteWithFile(QStringLiteral("doc.txt"), 100);
        const QString local = *w.note(id)->attachment->localPath;
        QVERIFY(QFile::remove(local));
        const QString part = local + QStringLiteral(".part");
        QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(part).constData()), 0);

        QCOMPARE(QCoro::waitFor(tryDownload(w.sync(), *w.note(id))), QStringLiteral("path:") + local);
        QCOMPARE(readFile(outside), kSecret);
        QCOMPARE(readFile(local), QByteArray(100, 'f'));
        struct stat st
        {};
        QCOMPARE(::stat(QFile::encodeName(local).constData(), &st), 0);
        QCOMPARE(st.st_nlink, nlink_t(1));
    }

private:
    QStringList m_logs;
};

QTEST_GUILESS_MAIN(TestSyncPlantedFiles)
#include "tst_syncplantedfiles.moc"
