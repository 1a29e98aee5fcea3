#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "notes/NotesFile.h"
#include "notes/NotesServiceWire.h"
#include "support/StandInNotesService.h"

#include <QtTest>

#include <sys/stat.h>

// The real program, signed in, is started again over a notes file restored from elsewhere: one
// note names a private file of the user's outside its folder, one has a link to that file at its
// own file, one a pipe, and one's folder is a link to a folder of the user's that holds a file of
// the note's file name. The launch pushes the four notes, and no byte of the private file reaches
// the (stand-in) notes service; the pipe holds nothing, and the program still ends when asked.
// The copy has its own home, XDG and runtime folders, its own bus and unlocked keyring, and runs on
// the X display that scripts/test provides, with the service addresses on the stand-ins of this
// process.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a7d");
const QByteArray kSecret = "a private file of the user's, never attached to a note";

struct Copy : ProgramCopy
{
    Copy() { ownAccount = kAccount; }
};

// A note of this device, never sent, whose file is at `localPath`.
Plumet noteWithFile(const QString &title, const QString &filename, const QString &localPath)
{
    Plumet p;
    p.id = QUuid::createUuid();
    p.title = title;
    p.createdAt = QDateTime::currentDateTimeUtc();
    p.updatedAt = p.createdAt;
    p.syncState = Plumet::SyncState::localOnly;
    p.attachment = Plumet::Attachment{filename, QStringLiteral("text/plain"), kSecret.size(), localPath, std::nullopt};
    return p;
}

} // namespace

class TestPlantedNoteFiles : public SignInStandIns
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        offerAccountWithANote(kAccount);
    }

    void restoredNotesFileSendsNoFileOfTheUsers()
    {
        Copy copy;
        QVERIFY2(copy.start(services()), qPrintable(copy.session.error()));
        signInAtTheGate(copy);
        if (QTest::currentTestFailed())
            return;
        copy.stop();

        // The user's private file, and the notes file as restored from elsewhere.
        const QString secret = copy.session.root() + QStringLiteral("/home/private/secret.txt");
        QVERIFY(QDir().mkpath(QFileInfo(secret).path()));
        {
            QFile f(secret);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(kSecret), kSecret.size());
        }
        QFile notesFile(copy.notesFile());
        QVERIFY(notesFile.open(QIODevice::ReadOnly));
        QString error;
        std::optional<QList<Plumet>> notes = NotesFile::decode(notesFile.readAll(), &error);
        notesFile.close();
        QVERIFY2(notes, qPrintable(error));
        const Plumet outside
            = noteWithFile(QStringLiteral("names a file elsewhere"), QStringLiteral("secret.txt"), secret);
        const QString attachments = copy.accountFolder() + QStringLiteral("/Attachments/");
        Plumet linked = noteWithFile(QStringLiteral("a link at its file"), QStringLiteral("doc.txt"), QString());
        linked.attachment->localPath = attachments + Plumet::idText(linked.id) + QStringLiteral("/doc.txt");
        Plumet piped = noteWithFile(QStringLiteral("a pipe at its file"), QStringLiteral("pipe.txt"), QString());
        piped.attachment->localPath = attachments + Plumet::idText(piped.id) + QStringLiteral("/pipe.txt");
        QVERIFY(QDir().mkpath(QFileInfo(*linked.attachment->localPath).path()));
        QVERIFY(QFile::link(secret, *linked.attachment->localPath));
        QVERIFY(QDir().mkpath(QFileInfo(*piped.attachment->localPath).path()));
        QCOMPARE(::mkfifo(QFile::encodeName(*piped.attachment->localPath).constData(), 0600), 0);
        Plumet linkedFolder
            = noteWithFile(QStringLiteral("a link at its folder"), QStringLiteral("secret.txt"), QString());
        linkedFolder.attachment->localPath
            = attachments + Plumet::idText(linkedFolder.id) + QStringLiteral("/secret.txt");
        QVERIFY(QFile::link(QFileInfo(secret).path(), QFileInfo(*linkedFolder.attachment->localPath).path()));
        notes->append({outside, linked, piped, linkedFolder});
        QVERIFY(QFile::remove(copy.notesFile()));
        QVERIFY(!NotesFile::write(copy.notesFile(), *notes));

        // The launch pushes the four notes.
        QVERIFY(copy.launch(services()));
        for (const Plumet &note : {outside, linked, piped, linkedFolder}) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_notes.note(kAccount, NotesServiceWire::idForWire(note.id)).isEmpty(), 30000);
        }
        // Time for any upload of their files that would follow.
        QTest::qWait(3000);

        for (const auto &request : m_notes.requests(StandInNotesService::Endpoint::UploadAttachment))
            QVERIFY2(!request.body.contains(kSecret), "the user's private file reached the service");
        for (const Plumet &note : {outside, linked, piped, linkedFolder})
            QVERIFY(!m_notes.attachment(kAccount, NotesServiceWire::idForWire(note.id)));
        // Not held by the pipe: it still ends when asked.
        copy.process.terminate();
        QVERIFY2(copy.process.waitForFinished(20000), "the program did not end: its main thread is held");
    }
};

QTEST_GUILESS_MAIN(TestPlantedNoteFiles)
#include "tst_plantednotefiles.moc"
