// Symbolic links, dangling links and pipes planted at the files of an account folder: the store
// sets each aside and writes a file of its own in its place. Nothing is written, created or
// chmodded through a link, and a pipe never holds a read or a write (an alarm ends the test
// process should one hang).

#include "notes/PlumetStore.h"
#include "notes/SyncPendingDeletes.h"
#include "support/StoreWithEngine.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
const QByteArray kOutside = "a file of someone else's\n";

enum class Planted { link, danglingLink, pipe };

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t modeOf(const QString &path)
{
    struct stat st
    {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isRegularFile(const QString &path)
{
    struct stat st
    {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

class TestStoreLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { ::alarm(60); }
    void cleanup() { ::alarm(0); }

    void plantedThingIsSetAside_data()
    {
        QTest::addColumn<QString>("file"); // relative to the account folder; <ID> is the note's folder
        QTest::addColumn<int>("planted");

        const QStringList files{
            QStringLiteral("plumets.json"),
            QStringLiteral("pending-deletes.json"),
            QStringLiteral("pending-attachment-deletes.json"),
            QStringLiteral("Attachments/<ID>/doc.txt"),
            QStringLiteral("Attachments/<ID>/doc.txt.part"),
            QStringLiteral("Attachments/<ID>"),
        };
        for (const QString &file : files) {
            QTest::addRow("%s: link", qPrintable(file)) << file << int(Planted::link);
            QTest::addRow("%s: dangling link", qPrintable(file)) << file << int(Planted::danglingLink);
            QTest::addRow("%s: pipe", qPrintable(file)) << file << int(Planted::pipe);
        }
    }

    // The store is loaded with the thing in place, then the note is edited, given a file that is
    // uploaded, replaced by a download of the same name, removed and deleted: every file of the
    // folder is read and written once at least.
    void plantedThingIsSetAside()
    {
        QFETCH(QString, file);
        QFETCH(int, planted);
        TestEnvironment env;
        const QString outsideFolder = env.root() + QStringLiteral("/outside");
        const QString outside = writeFile(outsideFolder + QStringLiteral("/target"), kOutside);
        QFile::setPermissions(outside, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        const mode_t outsideMode = modeOf(outside);
        const QString dangling = outsideFolder + QStringLiteral("/not-there");
        const QString source = writeFile(env.root() + QStringLiteral("/sources/doc.txt"), "the user's document");

        // Where the account folder is, and the note's folder name, from a first run.
        QUuid id;
        QString account;
        {
            StoreWithEngine notes(QStringLiteral("test-device"));
            PlumetStore &store = notes.store;
            store.activate(kAccount);
            id = store.createPlumet(QStringLiteral("kept"), QString()).id;
            store.finishPendingSaves();
            account = store.currentAccountFolder();
        }
        const QString path = account + u'/' + QString(file).replace(QStringLiteral("<ID>"), Plumet::idText(id));
        QDir().mkpath(QFileInfo(path).path());
        if (QFileInfo(path).isFile())
            QVERIFY(QFile::remove(path)); // the notes file: its notes are gone with it
        const QString linkTarget = file == u"Attachments/<ID>" ? outsideFolder : outside;
        switch (Planted(planted)) {
        case Planted::link: QVERIFY(QFile::link(linkTarget, path)); break;
        case Planted::danglingLink: QVERIFY(QFile::link(dangling, path)); break;
        case Planted::pipe: QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
        }

        {
            StoreWithEngine notes(QStringLiteral("test-device"));
            PlumetStore &store = notes.store;
            store.activate(kAccount);
            const std::optional<Plumet> kept = store.plumet(id);
            const Plumet note = kept ? *kept : store.createPlumet(QStringLiteral("new"), QString());
            store.updateTitle(note.id, QStringLiteral("edited"));
            store.attachFile(note.id, source);
            store.markAttachmentUploaded(note.id);
            store.finishPendingSaves();
            store.saveDownloadedAttachment(note.id, QStringLiteral("doc.txt"), "downloaded bytes");
            store.removeAttachment(note.id);
            store.deletePlumet(note.id);
            store.createPlumet(QStringLiteral("after"), QString());
            store.finishPendingSaves();
            QCOMPARE(store.plumets().size(), 1);
        }

        // Nothing reached the link's target, nothing was made at a dangling one.
        QCOMPARE(readFile(outside), kOutside);
        QCOMPARE(modeOf(outside), outsideMode);
        QCOMPARE(QDir(outsideFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{QStringLiteral("target")});
        // A file of the account folder is kept aside (one in a note's folder is cleared with the
        // leftovers or replaced in one step), and the store's own files are regular files again.
        if (!file.contains(u'/')) {
            const QStringList aside = QDir(account).entryList({file + QStringLiteral(".aside-*")},
                                                              QDir::AllEntries | QDir::System | QDir::Hidden);
            QCOMPARE(aside.size(), 1);
        }
        QVERIFY(isRegularFile(account + QStringLiteral("/plumets.json")));
        for (const char *name : {"pending-deletes.json", "pending-attachment-deletes.json"}) {
            const QString own = account + u'/' + QLatin1String(name);
            QVERIFY2(!QFileInfo(own).exists() || isRegularFile(own), name);
        }

        // The next launch reads the notes that were written.
        StoreWithEngine notes(QStringLiteral("test-device"));
        PlumetStore &store = notes.store;
        store.activate(kAccount);
        QCOMPARE(store.plumets().size(), 1);
        QCOMPARE(store.plumets().first().title, QStringLiteral("after"));
    }

    // A folder at a list of pending deletions: set aside whole, and the offline deletion made then
    // is written in its place and kept across a relaunch.
    void folderAtPendingListIsSetAside_data()
    {
        QTest::addColumn<bool>("attachment");
        QTest::newRow("deleted note") << false;
        QTest::newRow("removed uploaded file") << true;
    }

    void folderAtPendingListIsSetAside()
    {
        QFETCH(bool, attachment);
        TestEnvironment env;
        const QString source = writeFile(env.root() + QStringLiteral("/sources/doc.txt"), "the user's document");
        const QLatin1String name(attachment ? SyncPendingDeletes::attachmentsFileName : SyncPendingDeletes::fileName);
        QUuid id;
        QString account;
        {
            StoreWithEngine notes(QStringLiteral("test-device"));
            notes.store.activate(kAccount);
            account = notes.store.currentAccountFolder();
            const QString folder = account + u'/' + name;
            QVERIFY(QDir().mkpath(folder));
            writeFile(folder + QStringLiteral("/inside"), kOutside);

            id = notes.store.createPlumet(QStringLiteral("note"), QString()).id;
            if (attachment) {
                notes.store.attachFile(id, source);
                notes.store.markAttachmentUploaded(id);
                notes.store.removeAttachment(id);
            } else {
                notes.store.deletePlumet(id);
            }
            notes.store.finishPendingSaves();
        }
        QVERIFY(isRegularFile(account + u'/' + name));
        const QStringList aside
            = QDir(account).entryList({name + QStringLiteral(".aside-*")}, QDir::AllEntries | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(account + u'/' + aside.first() + QStringLiteral("/inside")), kOutside);

        StoreWithEngine notes(QStringLiteral("test-device"));
        notes.store.activate(kAccount);
        const QSet<QUuid> pending = attachment ? notes.sync.pendingAttachmentDeletes() : notes.sync.pendingDeletes();
        QCOMPARE(pending, QSet<QUuid>{id});
        QCOMPARE(bool(notes.store.plumet(id)), attachment);
    }
};

QTEST_GUILESS_MAIN(TestStoreLinks)
#include "tst_storelinks.moc"
