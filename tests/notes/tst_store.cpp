/*
 * Exercises PlumetStore through a World fixture whose members used here are the store, a fake
 * clock, a fake sync engine with counters, captured analytics events and captured log lines. The
 * cases follow an account identifier as it becomes a folder scope, check where the notes file and
 * attachments live and with what permissions, and check which notes move or stay when accounts
 * switch. They also cover unreadable or duplicate file content, display order after edits, the
 * timestamps edits receive relative to server versions, and the note limit. Files the store writes
 * are read only after finishPendingSaves or through World helpers.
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

namespace {
// Takes the list by value and returns it sorted, so title comparisons do not depend on the store's
// display order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}
} // namespace

// Each private slot is one Qt Test case; a slot with a _data twin runs once per row the twin adds,
// reading the row's columns with QFETCH.
class TestStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- account folders and the notes file ----------------------------------------------------

    void normalizedScope_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("scope"); // empty: signed out

        // The rows trace the rule: white space around the identifier is trimmed, a character
        // outside the allowed set becomes one underscore (ca_a/b gives ca_a_b, while dots
        // survive), and anything without the lower-case ca_ prefix, blank text included, yields no
        // scope.
        QTest::newRow("plain") << kAccount << kAccount;
        QTest::newRow("white space around") << "  " + kAccount + "\n\t" << kAccount;
        QTest::newRow("slash") << "ca_a/b"
                               << "ca_a_b";
        QTest::newRow("dots kept") << "ca_../x"
                                   << "ca_.._x";
        // Each accented letter of ca_été becomes its own underscore while the plain t stays,
        // giving ca__t_.
        QTest::newRow("accent precomposed") << QString::fromUtf8("ca_\u00e9t\u00e9") << "ca__t_";
        // The expectation ca__ shows e plus a combining accent collapses to a single underscore,
        // the same result as one precomposed letter, rather than keeping the e.
        QTest::newRow("accent combining") << QString::fromUtf8("ca_e\u0301") << "ca__";
        QTest::newRow("prefix in capitals") << "CA_abc"
                                            << "";
        QTest::newRow("no prefix") << "0190a1b2"
                                   << "";
        QTest::newRow("blank") << "   "
                               << "";
    }

    void normalizedScope()
    {
        QFETCH(QString, id);
        QFETCH(QString, scope);
        const auto result = PlumetStore::normalizedScope(id);
        // value_or turns a signed-out nullopt into an empty string, matching the empty column.
        QCOMPARE(result.value_or(QString()), scope);
        // A missing identifier stays missing; it is not turned into an empty scope.
        QVERIFY(!PlumetStore::normalizedScope(std::nullopt));
    }

    void activationUsesPrivateAccountFolder()
    {
        World w;
        QSignalSpy scopeSpy(w.store.get(), &PlumetStore::currentAccountScopeChanged);
        QCOMPARE(w.store->baseDirectory(), Paths::dataDir());
        QCOMPARE(w.store->storeURL(), Paths::dataDir() + "/plumets.json");
        QVERIFY(w.store->currentAccountFolder().isEmpty());

        // The leading space and trailing newline are trimmed. The scope then places the notes file
        // and the Attachments root under Accounts/<scope>.
        w.store->activate(" " + kAccount + "\n");
        const QString folder = Paths::dataDir() + "/Accounts/" + kAccount;
        QCOMPARE(w.store->currentAccountScope(), kAccount);
        QCOMPARE(w.store->currentAccountFolder(), folder);
        QCOMPARE(w.store->storeURL(), folder + "/plumets.json");
        QCOMPARE(w.store->attachmentsRoot(), folder + "/Attachments");
        QCOMPARE(scopeSpy.size(), 1);
        QVERIFY(!QFile::exists(w.store->storeURL())); // activation writes nothing

        // The first note triggers folder creation. Afterwards the Accounts folder, the account
        // folder and its Attachments folder must each pass isPrivate with owner read, write and
        // execute.
        w.store->createPlumet("a", "b");
        for (const QString &dir : QStringList{Paths::dataDir() + "/Accounts", folder, folder + "/Attachments"})
            QVERIFY2(isPrivate(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner), qPrintable(dir));
        w.store->finishPendingSaves();
        QVERIFY(isPrivate(w.store->storeURL(), QFile::ReadOwner | QFile::WriteOwner));

        // A second activation of the same account keeps what is in memory.
        const Plumet p = w.store->plumets().first();
        // The file is removed before re-activating the same account. The note count stays at one,
        // which shows the store keeps its in-memory notes rather than re-reading disk. No scope
        // signal is emitted.
        QFile::remove(w.store->storeURL());
        w.store->activate(kAccount);
        QCOMPARE(w.store->plumets().size(), 1);
        QCOMPARE(scopeSpy.size(), 1);

        // Signing out drops the account's notes from memory and points storeURL back at the base
        // folder. The scope signal fires a second time.
        w.store->activate(std::nullopt);
        QVERIFY(w.store->plumets().isEmpty());
        QCOMPARE(w.store->storeURL(), Paths::dataDir() + "/plumets.json");
        QCOMPARE(scopeSpy.size(), 2);
    }

    void fallsBackToPrivateTemporaryFolder()
    {
        TestEnvironment env;
        // A data folder that cannot be created: its parent is a file.
        QFile blocker(env.root() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The store is built after the variable is set, so its base directory is resolved against
        // the unusable data folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
        PlumetStore store;
        QCOMPARE(store.baseDirectory(), Paths::privateTempDir());
        QVERIFY(isPrivate(store.baseDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void notesReadBackAfterRestart()
    {
        World w;
        w.store->activate(kAccount);
        // Each step sets an exact time, so the read-back below can check that milliseconds
        // survive; createdAt carries .750.
        w.clock.set(at(12, 0, 0, 750));
        const Plumet a = w.store->createPlumet("first", "x");
        w.clock.set(at(12, 0, 5));
        w.store->createPlumet("second", "y");
        w.clock.set(at(12, 0, 6));
        // Both colour edits fall in the same clock millisecond. The first stamps 12:00:06.000; the
        // second must be later than the version it edits, so it becomes 12:00:06.001.
        w.store->setColor(a.id, PlumetTheme::Paper::sky);
        w.store->setColor(a.id, std::nullopt);

        // Keys sorted, indented, the colour left out once cleared.
        w.store->finishPendingSaves();
        QFile f(w.store->storeURL());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(raw.contains("\n    {\n        \"createdAt\""));
        QVERIFY(!raw.contains("\"color\""));

        // A second store stands in for a relaunch and reads the same account folder from disk.
        PlumetStore again;
        again.activate(kAccount);
        QCOMPARE(again.plumets().size(), 2);
        // Milliseconds survive the file.
        const Plumet first = *again.plumet(a.id);
        QCOMPARE(first.createdAt, at(12, 0, 0, 750));
        QCOMPARE(first.updatedAt, at(12, 0, 6, 1)); // two edits in one millisecond: the second is 1 ms later
        // The stored text keeps three fractional digits and ends in Z.
        QVERIFY(raw.contains("\"createdAt\": \"2026-01-01T12:00:00.750Z\""));
        QCOMPARE(first.title, QStringLiteral("first"));
        QCOMPARE(again.plumets().first().id, a.id); // its later edit sorts it first on reading
    }

    void fileHoldsEachNotesJsonForm()
    {
        // Texts that need escaping, characters beyond ASCII, every optional member present or not.
        Plumet full = World::serverNote(QUuid::createUuid(), at(10, 0, 0, 999),
                                        QString::fromUtf8("\"q\" \\ \t\n\x01\x1f \u00e9 \U0001F600 /"));
        full.text = QStringLiteral("line1\r\nline2\u2028\u007f");
        full.attachment = Attachment{"a\"b.png", "image/png", 9007199254740993LL, "/p/a\"b.png", "synced"};
        full.color = QStringLiteral("not-a-paper");
        full.pinned = true;
        // A time just before the epoch with half a second exercises date writing at its edge.
        full.createdAt = QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC);
        Plumet bare = World::serverNote(QUuid::createUuid(), QDateTime(QDate(2028, 2, 29), QTime(0, 0, 1), Qt::UTC));
        // This attachment has neither localPath nor remoteKey, exercising the form with both
        // optionals absent.
        bare.attachment = Attachment{"x", "y", 0, std::nullopt, std::nullopt};
        const QList<Plumet> notes{full, bare, World::serverNote(QUuid::createUuid(), at(23, 59, 59))};

        // encode is checked two ways. Each parsed object must equal that note's toJson, and the
        // bytes must match QJsonDocument's indented output exactly.
        const QByteArray bytes = NotesFile::encode(notes);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.array().size(), notes.size());
        for (qsizetype i = 0; i < notes.size(); ++i)
            QCOMPARE(doc.array().at(i).toObject(), notes[i].toJson());
        // Laid out as the standard writer lays it out.
        QCOMPARE(bytes, QJsonDocument(doc.array()).toJson(QJsonDocument::Indented));
        // An empty list still yields an array, written as two bracket lines and a final newline.
        QCOMPARE(NotesFile::encode({}), QByteArray("[\n]\n"));
    }

    void unscopedFilesRemovedOncePerRun()
    {
        World w;
        const QString base = w.store->baseDirectory();
        // plant recreates a base-level layout with no account: a notes file holding an empty array
        // and an Attachments subfolder.
        auto plant = [&] {
            QDir().mkpath(base + "/Attachments/X");
            QFile f(base + "/plumets.json");
            return f.open(QIODevice::WriteOnly) && f.write("[]") == 2;
        };
        QVERIFY(plant());
        w.store->activate(std::nullopt); // signed out to signed out: nothing happens
        QVERIFY(QFile::exists(base + "/plumets.json"));
        QVERIFY(!w.store->didConsumeLegacyStore());

        // The first move into an account removes the base-level notes file and Attachments folder
        // and sets didConsumeLegacyStore.
        w.store->activate(kAccount);
        QVERIFY(w.store->didConsumeLegacyStore());
        QVERIFY(!QFile::exists(base + "/plumets.json"));
        QVERIFY(!QFileInfo::exists(base + "/Attachments"));

        // Planted again, the same files survive a later sign-in to another account on this store,
        // so the removal happens once per store.
        QVERIFY(plant());
        w.store->activate(std::nullopt);
        w.store->activate(QStringLiteral("ca_other"));
        QVERIFY(QFile::exists(base + "/plumets.json"));
        QVERIFY(QFileInfo::exists(base + "/Attachments/X"));
    }

    // Notes written while signed out move into the account signed in next, as notes of that account
    // still to be sent; an account's notes never move into another one.
    void switchingAccountsAndSignedOutNotes()
    {
        World w;
        w.store->activate(QStringLiteral("ca_a"));
        w.store->createPlumet("in a", "");
        w.store->activate(std::nullopt);
        QVERIFY(w.store->plumets().isEmpty()); // the account's notes stay in its folder
        // The note made while signed out is held in memory; no notes file appears at the base
        // path.
        const Plumet signedOut = w.store->createPlumet("signed out", "");
        QCOMPARE(w.store->plumets().size(), 1);
        QVERIFY(!QFile::exists(w.store->storeURL()));

        // The scheduled count is recorded here so the test can see that taking in the signed-out
        // note asks the engine for a pass.
        const int scheduled = w.engine.scheduled;
        w.store->activate(QStringLiteral("ca_a"));
        QCOMPARE(sorted(w.titles()), (QStringList{"in a", "signed out"}));
        // The moved note is marked localOnly, so the next pass uploads it to this account.
        QCOMPARE(w.store->plumet(signedOut.id)->syncState, Plumet::SyncState::localOnly);
        // Both notes, old and moved, are written to the account's file.
        QCOMPARE(w.file().size(), 2);
        QVERIFY(w.engine.scheduled > scheduled); // sent with the account's next pass
        const QString fileA = w.store->storeURL();
        const QJsonArray savedA = w.file();

        // From one account to another, directly or through the signed-out state: nothing moves.
        w.store->activate(QStringLiteral("ca_b"));
        QVERIFY(w.store->plumets().isEmpty());
        w.store->createPlumet("in b", "");
        w.store->activate(std::nullopt);
        QVERIFY(w.store->plumets().isEmpty());
        w.store->activate(QStringLiteral("ca_a"));
        QCOMPARE(sorted(w.titles()), (QStringList{"in a", "signed out"}));
        QFile f(fileA);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Visiting b and the signed-out state left a's saved array unchanged.
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).array(), savedA);
        w.store->activate(QStringLiteral("ca_b"));
        QCOMPARE(w.titles(), QStringList{"in b"});
        QCOMPARE(w.file().size(), 1);
    }

    // A note written while signed out keeps its file: it moves into the account's own folder.
    void signedOutNoteKeepsItsFileAtSignIn()
    {
        World w;
        // noteWithFile makes a signed-out note with an attachment whose file content is its own
        // name, which the read-back below relies on.
        const Plumet p = w.noteWithFile("signed out", "photo.png");
        const QString signedOutPath = *p.attachment->localPath;
        QVERIFY(QFile::exists(signedOutPath));

        // Signing in moves the file under the attachment folder of this note in the account and
        // deletes the signed-out copy. No remoteKey is set, since nothing was uploaded.
        w.store->activate(kAccount);
        QVERIFY2(w.store->plumet(p.id), "the note written while signed out is gone");
        const Plumet kept = *w.store->plumet(p.id);
        QVERIFY(kept.attachment);
        QCOMPARE(kept.attachment->filename, QStringLiteral("photo.png"));
        QVERIFY(!kept.attachment->remoteKey);
        const QString path = *kept.attachment->localPath;
        QCOMPARE(QFileInfo(path).path(), w.store->attachmentFolder(p.id));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("photo.png"));
        QVERIFY(!QFile::exists(signedOutPath));
        QCOMPARE(w.file().size(), 1);

        // Read back after a relaunch, the file is still there.
        w.restartStore();
        w.store->activate(kAccount);
        QCOMPARE(*w.store->plumet(p.id)->attachment->localPath, path);
        QVERIFY(QFile::exists(path));
    }

    void unreadableFileIsSetAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Each row is one way loading can fail. In the third row one note is valid and one has an
        // unknown syncState; the whole file is rejected, not only the bad note.
        QTest::newRow("invalid JSON") << QByteArray("[{\"id\": ");
        QTest::newRow("not a list") << QByteArray("{\"notes\": []}");
        QTest::newRow("one bad note") << QByteArray(R"([
            {"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"ok","text":"","createdAt":"2026-01-01T10:00:00Z","updatedAt":"2026-01-01T10:00:00Z","syncState":"synced"},
            {"id":"0F8FAD5B-D9CB-469F-A165-70867728950F","title":"bad","text":"","createdAt":"2026-01-01T10:00:00Z","updatedAt":"2026-01-01T10:00:00Z","syncState":"queued"}])");
        QTest::newRow("empty file") << QByteArray();
    }

    void unreadableFileIsSetAsideNotOverwritten()
    {
        QFETCH(QByteArray, content);
        World w;
        const QString folder = Paths::dataDir() + "/Accounts/ca_x";
        QVERIFY(QDir().mkpath(folder));
        {
            QFile f(folder + "/plumets.json");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // Loading fails, the account starts empty, and exactly one load error line is logged.
        w.store->activate(QStringLiteral("ca_x"));
        QVERIFY(w.store->plumets().isEmpty());
        QCOMPARE(w.logs.filter(QRegularExpression("^load error: ")).size(), 1);

        // The set-aside name is the file name plus .corrupt- and a UTC timestamp taken from the
        // fake clock, so it is known in advance.
        const QString aside = folder + "/plumets.json.corrupt-20260101T120000Z";
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
        // The log, redacted as every line, names the file so the user can find it.
        QVERIFY2(w.logs.contains("unreadable notes file moved aside as plumets.json.corrupt-20260101T120000Z"),
                 qPrintable(w.logs.join(u'\n')));

        // The next save writes a fresh file and leaves the old content alone.
        w.store->createPlumet("new", "");
        QCOMPARE(w.file().size(), 1);
        QVERIFY(QFile::exists(aside));
    }

    void fileThatCannotBeSetAsideIsNeverOverwritten()
    {
        World w;
        // A data folder so deep that the notes file still fits in a path but its set-aside name
        // does not: the move fails whatever the privileges.
        const QString tail = QStringLiteral("/Plumetta/Accounts/ca_x/plumets.json");
        QString data = w.env.root();
        // Appends segments of up to 200 d letters. The last segment is sized so data plus tail
        // reaches exactly 4080 characters: with 100 characters left, it appends a slash and 99
        // letters.
        while (data.size() + tail.size() < 4080)
            data += u'/' + QString(qMin<qsizetype>(200, 4080 - tail.size() - data.size() - 1), u'd');
        QVERIFY(QDir().mkpath(data));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        const QString folder = data + "/Plumetta/Accounts/ca_x";
        QVERIFY(QDir().mkpath(folder));
        {
            QFile f(folder + "/plumets.json");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("garbage");
        }
        // The store is rebuilt after XDG_DATA_HOME changes so its base becomes the deep folder, as
        // the next check confirms.
        w.restartStore();
        QCOMPARE(w.store->baseDirectory(), data + "/Plumetta");
        w.store->activate(QStringLiteral("ca_x"));
        // The note exists only in memory. The garbage file keeps its bytes and a save error is
        // logged.
        w.store->createPlumet("in memory", "");
        QCOMPARE(w.store->plumets().size(), 1);
        QFile f(folder + "/plumets.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("garbage"));
        QVERIFY(!w.logs.filter(QRegularExpression("^save error: ")).isEmpty());

        // Another account is written normally again.
        w.store->activate(QStringLiteral("ca_y"));
        w.store->createPlumet("saved", "");
        QCOMPARE(w.file().size(), 1);
    }

    void duplicateIdsInFileKeepLatest()
    {
        World w;
        const QString folder = Paths::dataDir() + "/Accounts/ca_x";
        QVERIFY(QDir().mkpath(folder));
        const QByteArray note
            = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"%1","text":"","createdAt":"2026-01-01T10:00:00Z","updatedAt":"%2","syncState":"synced"})";
        QFile f(folder + "/plumets.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Both entries share one id. The one whose updatedAt is an hour later wins, so only the
        // title new is loaded.
        f.write("[" + QByteArray(note).replace("%1", "old").replace("%2", "2026-01-01T10:00:00Z") + ","
                + QByteArray(note).replace("%1", "new").replace("%2", "2026-01-01T11:00:00Z") + "]");
        f.close();
        w.store->activate(QStringLiteral("ca_x"));
        QCOMPARE(w.titles(), QStringList{"new"});
    }

    // --- edits, display order and limits --------------------------------------------------------

    void displayOrderAfterEdits()
    {
        World w;
        w.store->activate(kAccount);
        QSignalSpy changed(w.store.get(), &PlumetStore::plumetsChanged);
        const Plumet a = w.store->createPlumet("a", "");
        w.clock.advance(1000);
        const Plumet b = w.store->createPlumet("b", "");
        w.clock.advance(1000);
        const Plumet c = w.store->createPlumet("c", "");
        // Each note is one second newer than the last, so newest first gives c, b, a; one
        // plumetsChanged fires per create.
        QCOMPARE(w.titles(), (QStringList{"c", "b", "a"}));
        QCOMPARE(changed.size(), 3);

        // Edits that do not re-sort: the edited note keeps its place.
        w.clock.advance(1000);
        // a's updatedAt becomes the newest, yet it stays last. setSyncState on c leaves updatedAt
        // as it was.
        w.store->updateText(a.id, "newest now");
        w.store->setColor(b.id, PlumetTheme::Paper::mint);
        w.store->setSyncState(c.id, SyncState::uploading);
        QCOMPARE(w.titles(), (QStringList{"c", "b", "a"}));
        QCOMPARE(w.store->plumet(c.id)->updatedAt, c.updatedAt);

        // Pinning sorts: pinned first, then the later change.
        w.clock.advance(1000);
        // Pinning re-sorts: b goes first, then a (updated at +3 s) ahead of c (created at +2 s).
        w.store->setPinned(b.id, true);
        QCOMPARE(w.titles(), (QStringList{"b", "a", "c"}));
        // A new note goes after the pinned ones and before every older unpinned one.
        w.clock.advance(1000);
        w.store->createPlumet("d", "");
        // d is created at +5 s, so it is newer than every unpinned note.
        QCOMPARE(w.titles(), (QStringList{"b", "d", "a", "c"}));
        // Unpinning sets the time too, so the note comes first among the unpinned.
        w.clock.advance(1000);
        w.store->togglePin(b.id);
        QCOMPARE(w.titles(), (QStringList{"b", "d", "a", "c"}));
        QVERIFY(!w.store->plumet(b.id)->pinned);

        // The file keeps the list's order.
        QCOMPARE(w.file().at(0).toObject().value("title").toString(), QStringLiteral("b"));
    }

    void equalTimesOrderByIdText()
    {
        World w;
        QList<Plumet> server;
        // All three share one time, so only the id decides. idText shows the lower-case id in
        // upper case, and the order is ascending by that text: 0A, A0, B0.
        for (const char *id : {"B0000000-0000-0000-0000-000000000000", "0A000000-0000-0000-0000-000000000000",
                               "a0000000-0000-0000-0000-000000000000"})
            server.append(
                World::serverNote(QUuid::fromString(QLatin1StringView(id)), at(10, 0, 0), QLatin1StringView(id)));
        w.store->mergeFromServer(server, {}, {});
        QStringList ids;
        for (const Plumet &p : w.store->plumets())
            ids.append(p.idText());
        QCOMPARE(ids,
                 (QStringList{"0A000000-0000-0000-0000-000000000000", "A0000000-0000-0000-0000-000000000000",
                              "B0000000-0000-0000-0000-000000000000"}));
    }

    void editsMarkLocalSaveAndSchedule()
    {
        World w;
        w.store->activate(kAccount);
        // The World clock starts at 12:00:00, as the 2000 ms advance giving 12:00:02 shows.
        const Plumet p = w.store->createPlumet("same", "t");
        // The note is marked synced first so the switch back to localOnly is observable.
        w.store->setSyncState(p.id, SyncState::synced);
        w.clock.advance(2000);
        const int scheduledBefore = w.engine.scheduled;
        w.store->updateTitle(p.id, "same"); // the same title still counts as an edit
        const Plumet after = *w.store->plumet(p.id);
        QCOMPARE(after.updatedAt, at(12, 0, 2));
        QCOMPARE(after.syncState, SyncState::localOnly);
        QCOMPARE(after.createdAt, p.createdAt);
        QCOMPARE(w.engine.scheduled, scheduledBefore + 1);
        // The file stores the new time with three millisecond digits.
        QCOMPARE(w.file().at(0).toObject().value("updatedAt").toString(), QStringLiteral("2026-01-01T12:00:02.000Z"));

        // Setting the pin it already has changes nothing.
        QSignalSpy changed(w.store.get(), &PlumetStore::plumetsChanged);
        w.events.clear();
        // p was never pinned, so setting false emits no signal, records no event and schedules
        // nothing.
        w.store->setPinned(p.id, false);
        QCOMPARE(changed.size(), 0);
        QVERIFY(w.events.isEmpty());
        QCOMPARE(w.engine.scheduled, scheduledBefore + 1);

        // Unknown identifiers: nothing at all.
        const QUuid unknown = QUuid::createUuid();
        // None of these calls throws; each leaves signals, events, engine deletions and schedules
        // untouched.
        w.store->updateText(unknown, "x");
        w.store->setColor(unknown, PlumetTheme::Paper::sky);
        w.store->togglePin(unknown);
        w.store->deletePlumet(unknown);
        w.store->removeAttachment(unknown);
        w.store->setSyncState(unknown, SyncState::failed);
        w.store->markAttachmentUploaded(unknown);
        QCOMPARE(changed.size(), 0);
        QVERIFY(w.events.isEmpty());
        QVERIFY(w.engine.deleted.isEmpty());
        QCOMPARE(w.engine.scheduled, scheduledBefore + 1);
    }

    // An edit is always dated after the version it edits, also when that version came from a
    // device whose clock runs ahead of this one: otherwise the next pull would undo the edit.
    void editsAreNewerThanTheVersionTheyEdit_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("aheadMs"); // how far the note's time is ahead of this clock
        // Each of six edits runs three times: note time 5 minutes ahead of the clock, equal to it,
        // and 3 s behind.
        for (const char *edit : {"title", "text", "colour", "pin", "attach", "remove attachment"}) {
            QTest::addRow("%s, 5 minutes ahead", edit) << QString::fromLatin1(edit) << 5 * 60 * 1000;
            QTest::addRow("%s, same millisecond", edit) << QString::fromLatin1(edit) << 0;
            QTest::addRow("%s, behind", edit) << QString::fromLatin1(edit) << -3000;
        }
    }

    void editsAreNewerThanTheVersionTheyEdit()
    {
        QFETCH(QString, edit);
        QFETCH(int, aheadMs);
        World w;
        w.store->activate(kAccount);
        const QDateTime theirs = w.clock.now().addMSecs(aheadMs);
        const Plumet s = World::serverNote(QUuid::createUuid(), theirs);
        w.store->mergeFromServer({s}, {}, {});
        if (edit == u"title")
            w.store->updateTitle(s.id, "mine");
        else if (edit == u"text")
            w.store->updateText(s.id, "mine");
        else if (edit == u"colour")
            w.store->setColor(s.id, PlumetTheme::Paper::mint);
        else if (edit == u"pin")
            w.store->togglePin(s.id);
        else if (edit == u"attach")
            w.store->attachFile(s.id, w.writeFile("a.txt", "abc"));
        else
            w.store->removeAttachment(s.id);
        const Plumet mine = *w.store->plumet(s.id);
        // The new time is the later of now and their time plus 1 ms. Ahead or equal gives theirs +
        // 1 ms; 3 s behind gives now.
        QCOMPARE(mine.updatedAt, aheadMs >= 0 ? theirs.addMSecs(1) : w.clock.now());
        QCOMPARE(mine.syncState, SyncState::localOnly);

        // The next pull that still lists their version leaves the edit alone.
        w.store->mergeFromServer({s}, {}, {});
        // The local version is newer than the listed one, so the merge leaves the whole note
        // unchanged.
        QCOMPARE(*w.store->plumet(s.id), mine);
    }

    void analyticsAndRemoteDeletion()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet p = w.store->createPlumet("a", "");
        w.store->createPlumet("b", "");
        w.store->setPinned(p.id, true);
        QDir().mkpath(w.store->attachmentFolder(p.id) + "/sub");
        // Deleting hands the id to the engine's deleted and recorded lists. Once saves finish, the
        // note's attachment folder is removed, subfolder included.
        w.store->deletePlumet(p.id);

        QCOMPARE(w.eventNames(), (QStringList{"plumet_created", "plumet_created", "plumet_pinned", "plumet_deleted"}));
        // count_after on the second creation is 2, the number of notes after it.
        QCOMPARE(w.events[1].properties.value("count_after").toInt(), 2);
        QCOMPARE(w.events[2].properties.value("pinned").toBool(), true);
        QVERIFY(w.events[3].properties.isEmpty());
        QCOMPARE(w.engine.deleted, QList<QUuid>{p.id});
        QCOMPARE(w.engine.recorded, QList<QUuid>{p.id});
        w.store->finishPendingSaves();
        QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(p.id)));
        QCOMPARE(w.titles(), QStringList{"b"});
        QCOMPARE(w.file().size(), 1);

        // Without an engine the store still works and calls nothing.
        w.store->setSyncService(nullptr);
        w.store->deletePlumet(w.store->plumets().first().id);
        QCOMPARE(w.engine.deleted.size(), 1);
        w.store->refreshFromServer(&w.engine);
        QCOMPARE(w.engine.lists, 1);
    }

    void noteLimit()
    {
        World w;
        QList<Plumet> many;
        // 9998 merged notes plus one created reach 9999, the value of plumetLimit, so the next
        // create must throw.
        for (int i = 0; i < PlumetStore::plumetLimit - 1; ++i)
            many.append(World::serverNote(QUuid::createUuid(), at(10, 0, 0)));
        w.store->mergeFromServer(many, {}, {});
        w.store->createPlumet("last", "");
        QCOMPARE(w.store->plumets().size(), 9999);
        w.events.clear();
        try {
            // The refused create throws PlumetStoreError with current and limit both 9999. It adds
            // no note and records no event.
            w.store->createPlumet("one too many", "");
            QFAIL("the limit was not enforced");
        } catch (const PlumetStoreError &e) {
            QCOMPARE(e.kind(), PlumetStoreError::Kind::plumetLimitReached);
            QCOMPARE(e.current(), 9999);
            QCOMPARE(e.limit(), 9999);
            QVERIFY(e.description().startsWith("You've reached the maximum of 9999 "));
        }
        QCOMPARE(w.store->plumets().size(), 9999);
        QVERIFY(w.events.isEmpty());
        // The merge does not apply the limit.
        w.store->mergeFromServer({World::serverNote(QUuid::createUuid(), at(10, 0, 0))}, {}, {});
        QCOMPARE(w.store->plumets().size(), 10000);
    }
};

// QTEST_GUILESS_MAIN runs the cases without a GUI application. The moc include provides the
// meta-object for the Q_OBJECT class defined in this source file.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
