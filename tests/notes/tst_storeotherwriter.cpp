// The notes file changed behind the store by another writer: another copy of the program on a home
// shared by two computers (sync off), or a data folder that went away (an unmounted disk) and came
// back holding a file another copy changed. The store never writes over such a file unread: it
// reads it, keeps the notes only that file has and the later edit of each note, and says so in the
// log.

#include "notes/NotesFile.h"
#include "notes/PlumetStore.h"
#include "platform/SystemLog.h"
#include "support/CapturedLog.h"
#include "support/NotesFileTitles.h"
#include "support/StoreWithEngine.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QtTest>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6d");

QStringList titlesOf(const PlumetStore &store)
{
    QStringList titles;
    for (const Plumet &p : store.plumets())
        titles.append(p.title);
    titles.sort();
    return titles;
}

// A copy of the program that is signed in to the account with sync off.
struct Copy
{
    Copy()
        : notes(QStringLiteral("test-device"), SyncService::Timings(), PlumetStore::SaveRetry{50, 400})
    {
        notes.signInWithSyncOff(kAccount);
    }
    PlumetStore &store() { return notes.store; }
    StoreWithEngine notes;
};

} // namespace

class TestStoreOtherWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_logs.clear();
        captureLog(QStringLiteral("store"), m_logs);
    }
    void cleanup() { SystemLog::setSinkForTesting({}); }

    // Two copies on one home, each on its own computer: each one's saves keep the other's notes,
    // edits and deletes of its own included.
    void twoCopiesOnASharedHome()
    {
        TestEnvironment env;
        Copy first;
        Copy second;
        const QUuid kept = first.store().createPlumet(QStringLiteral("first copy's note"), QString()).id;
        const QUuid deleted = first.store().createPlumet(QStringLiteral("deleted by the first copy"), QString()).id;
        first.store().finishPendingSaves();
        // The second copy read the file before the first copy wrote these.
        const QUuid own = second.store().createPlumet(QStringLiteral("second copy's note"), QString()).id;
        second.store().finishPendingSaves();
        const QString file = first.store().storeURL();
        QCOMPARE(titlesInFile(file),
                 (QStringList{"deleted by the first copy", "first copy's note", "second copy's note"}));
        QVERIFY2(!m_logs.filter(QStringLiteral("changed by another writer")).isEmpty(), qPrintable(m_logs.join(u'\n')));

        first.store().updateTitle(kept, QStringLiteral("first copy's note, edited"));
        first.store().deletePlumet(deleted);
        first.store().finishPendingSaves();
        QCOMPARE(titlesInFile(file), (QStringList{"first copy's note, edited", "second copy's note"}));
        QCOMPARE(titlesOf(first.store()), titlesInFile(file));

        second.store().updateText(own, QStringLiteral("more"));
        second.store().finishPendingSaves();
        // The first copy's edit is later than the version the second copy holds, and wins.
        const QStringList after = titlesInFile(file);
        QVERIFY2(after.contains(QStringLiteral("first copy's note, edited")), qPrintable(after.join(u',')));
        QVERIFY2(after.contains(QStringLiteral("second copy's note")), qPrintable(after.join(u',')));
        QVERIFY2(!after.contains(QStringLiteral("first copy's note")), qPrintable(after.join(u',')));
    }

    // An edit while the data folder is gone (the save fails and is retried); meanwhile another copy
    // wrote the file with one more note; the folder comes back: the retry keeps that note.
    void folderBackWithAnotherCopysFile()
    {
        TestEnvironment env;
        Copy copy;
        const QUuid id = copy.store().createPlumet(QStringLiteral("note"), QString()).id;
        copy.store().finishPendingSaves();
        const QString folder = copy.store().currentAccountFolder();
        const QString away = folder + QStringLiteral(".away");
        QVERIFY(QDir().rename(folder, away));

        copy.store().updateTitle(id, QStringLiteral("note, edited while the folder was gone"));
        QTRY_VERIFY(!copy.store().saveProblem().isEmpty());

        // Another copy's save while the folder was elsewhere: its own note added.
        QList<Plumet> theirs = copy.store().plumets();
        theirs.first().title = QStringLiteral("note");
        theirs.first().updatedAt = theirs.first().updatedAt.addSecs(-60);
        Plumet added;
        added.id = QUuid::createUuid();
        added.title = QStringLiteral("another copy's note");
        added.createdAt = QDateTime::currentDateTimeUtc();
        added.updatedAt = added.createdAt;
        theirs.append(added);
        QVERIFY(!NotesFile::write(away + QStringLiteral("/plumets.json"), theirs));
        QVERIFY(QDir().rename(away, folder));

        const QString file = copy.store().storeURL();
        QTRY_VERIFY_WITH_TIMEOUT(
            titlesInFile(file) == (QStringList{"another copy's note", "note, edited while the folder was gone"}), 5000);
        QTRY_VERIFY(copy.store().saveProblem().isEmpty());
        QCOMPARE(titlesOf(copy.store()), titlesInFile(file));
        QVERIFY2(!m_logs.filter(QStringLiteral("changed by another writer")).isEmpty(), qPrintable(m_logs.join(u'\n')));
    }

private:
    QStringList m_logs;
};

QTEST_GUILESS_MAIN(TestStoreOtherWriter)

#include "tst_storeotherwriter.moc"
