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

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");

QDateTime at(int h, int m, int s, int ms = 0) { return QDateTime(QDate(2026, 1, 1), QTime(h, m, s, ms), Qt::UTC); }

struct Event
{
    QString name;
    QVariantMap properties;
};

// One isolated world per test: XDG folders, a clock that stands still, the analytics and log
// hooks captured, a sync engine that records its calls.
struct World
{
    World()
        : clock(at(12, 0, 0))
        , scopedClock(&clock)
    {
        TestAnalytics::setTrack([this](const QString &name, const QVariantMap &props) {
            events.append({name, props});
        });
        SystemLog::setSinkForTesting([this](SystemLog::Type, const QString &category, const QString &message) {
            // The journal line carries the message after a "message=" field.
            const qsizetype field = message.indexOf(QStringLiteral("message="));
            if (category == u"store")
                logs.append(field < 0 ? message : message.mid(field + 8));
        });
        restartStore();
    }
    // A new store, as after a relaunch.
    void restartStore()
    {
        store = std::make_unique<PlumetStore>();
        store->setSyncService(&engine);
    }
    ~World()
    {
        store.reset();
        TestAnalytics::setTrack({});
        SystemLog::setSinkForTesting({});
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const Event &e : events)
            names.append(e.name);
        return names;
    }
    QStringList titles() const
    {
        QStringList t;
        for (const Plumet &p : store->plumets())
            t.append(p.title);
        return t;
    }
    QJsonArray file() const
    {
        store->finishPendingSaves();
        QFile f(store->storeURL());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).array();
    }
    // A note in the state the sync engine hands to the merge.
    static Plumet serverNote(const QUuid &id, const QDateTime &updated, const QString &title = QStringLiteral("server"))
    {
        Plumet p;
        p.id = id;
        p.title = title;
        p.createdAt = at(9, 0, 0);
        p.updatedAt = updated;
        p.syncState = SyncState::synced;
        return p;
    }
    QString writeFile(const QString &name, const QByteArray &bytes) const
    {
        const QString path = env.root() + u'/' + name;
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return path;
    }
    // A new note with a file of that name attached, as the store then holds it.
    Plumet noteWithFile(const QString &title, const QString &fileName)
    {
        const Plumet p = store->createPlumet(title, QString());
        store->attachFile(p.id, writeFile(fileName, fileName.toUtf8()));
        return *store->plumet(p.id);
    }

    TestEnvironment env;
    FakeClock clock;
    ScopedClock scopedClock;
    FakeSyncEngine engine;
    QList<Event> events;
    QStringList logs;
    std::unique_ptr<PlumetStore> store;
};

bool isPrivate(const QString &path, QFile::Permissions owner)
{
    const auto perms = QFileInfo(path).permissions();
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
        | QFile::ExeOther;
    return (perms & others) == QFile::Permissions{} && perms.testFlags(owner);
}

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- account folders and the notes file ----------------------------------------------------

    void normalizedScope_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("scope"); // empty: signed out

        QTest::newRow("plain") << kAccount << kAccount;
        QTest::newRow("white space around") << "  " + kAccount + "\n\t" << kAccount;
        QTest::newRow("slash") << "ca_a/b"
                               << "ca_a_b";
        QTest::newRow("dots kept") << "ca_../x"
                                   << "ca_.._x";
        QTest::newRow("accent precomposed") << QString::fromUtf8("ca_\u00e9t\u00e9") << "ca__t_";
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
        QCOMPARE(result.value_or(QString()), scope);
        QVERIFY(!PlumetStore::normalizedScope(std::nullopt));
    }

    void activationUsesPrivateAccountFolder()
    {
        World w;
        QSignalSpy scopeSpy(w.store.get(), &PlumetStore::currentAccountScopeChanged);
        QCOMPARE(w.store->baseDirectory(), Paths::dataDir());
        QCOMPARE(w.store->storeURL(), Paths::dataDir() + "/plumets.json");
        QVERIFY(w.store->currentAccountFolder().isEmpty());

        w.store->activate(" " + kAccount + "\n");
        const QString folder = Paths::dataDir() + "/Accounts/" + kAccount;
        QCOMPARE(w.store->currentAccountScope(), kAccount);
        QCOMPARE(w.store->currentAccountFolder(), folder);
        QCOMPARE(w.store->storeURL(), folder + "/plumets.json");
        QCOMPARE(w.store->attachmentsRoot(), folder + "/Attachments");
        QCOMPARE(scopeSpy.size(), 1);
        QVERIFY(!QFile::exists(w.store->storeURL())); // activation writes nothing

        w.store->createPlumet("a", "b");
        for (const QString &dir : QStringList{Paths::dataDir() + "/Accounts", folder, folder + "/Attachments"})
            QVERIFY2(isPrivate(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner), qPrintable(dir));
        w.store->finishPendingSaves();
        QVERIFY(isPrivate(w.store->storeURL(), QFile::ReadOwner | QFile::WriteOwner));

        // A second activation of the same account keeps what is in memory.
        const Plumet p = w.store->plumets().first();
        QFile::remove(w.store->storeURL());
        w.store->activate(kAccount);
        QCOMPARE(w.store->plumets().size(), 1);
        QCOMPARE(scopeSpy.size(), 1);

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
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
        PlumetStore store;
        QCOMPARE(store.baseDirectory(), Paths::privateTempDir());
        QVERIFY(isPrivate(store.baseDirectory(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void notesReadBackAfterRestart()
    {
        World w;
        w.store->activate(kAccount);
        w.clock.set(at(12, 0, 0, 750));
        const Plumet a = w.store->createPlumet("first", "x");
        w.clock.set(at(12, 0, 5));
        w.store->createPlumet("second", "y");
        w.clock.set(at(12, 0, 6));
        w.store->setColor(a.id, PlumetTheme::Paper::sky);
        w.store->setColor(a.id, std::nullopt);

        // Keys sorted, indented, the colour left out once cleared.
        w.store->finishPendingSaves();
        QFile f(w.store->storeURL());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        QVERIFY(raw.contains("\n    {\n        \"createdAt\""));
        QVERIFY(!raw.contains("\"color\""));

        PlumetStore again;
        again.activate(kAccount);
        QCOMPARE(again.plumets().size(), 2);
        // Milliseconds survive the file.
        const Plumet first = *again.plumet(a.id);
        QCOMPARE(first.createdAt, at(12, 0, 0, 750));
        QCOMPARE(first.updatedAt, at(12, 0, 6, 1)); // two edits in one millisecond: the second is 1 ms later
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
        full.createdAt = QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC);
        Plumet bare = World::serverNote(QUuid::createUuid(), QDateTime(QDate(2028, 2, 29), QTime(0, 0, 1), Qt::UTC));
        bare.attachment = Attachment{"x", "y", 0, std::nullopt, std::nullopt};
        const QList<Plumet> notes{full, bare, World::serverNote(QUuid::createUuid(), at(23, 59, 59))};

        const QByteArray bytes = NotesFile::encode(notes);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.array().size(), notes.size());
        for (qsizetype i = 0; i < notes.size(); ++i)
            QCOMPARE(doc.array().at(i).toObject(), notes[i].toJson());
        // Laid out as the standard writer lays it out.
        QCOMPARE(bytes, QJsonDocument(doc.array()).toJson(QJsonDocument::Indented));
        QCOMPARE(NotesFile::encode({}), QByteArray("[\n]\n"));
    }

    void unscopedFilesRemovedOncePerRun()
    {
        World w;
        const QString base = w.store->baseDirectory();
        auto plant = [&] {
            QDir().mkpath(base + "/Attachments/X");
            QFile f(base + "/plumets.json");
            return f.open(QIODevice::WriteOnly) && f.write("[]") == 2;
        };
        QVERIFY(plant());
        w.store->activate(std::nullopt); // signed out to signed out: nothing happens
        QVERIFY(QFile::exists(base + "/plumets.json"));
        QVERIFY(!w.store->didConsumeLegacyStore());

        w.store->activate(kAccount);
        QVERIFY(w.store->didConsumeLegacyStore());
        QVERIFY(!QFile::exists(base + "/plumets.json"));
        QVERIFY(!QFileInfo::exists(base + "/Attachments"));

        QVERIFY(plant());
        w.store->activate(std::nullopt);
        w.store->activate(QStringLiteral("ca_other"));
        QVERIFY(QFile::exists(base + "/plumets.json"));
        QVERIFY(QFileInfo::exists(base + "/Attachments/X"));
    }

    void switchingAccountsAndSignedOutNotes()
    {
        World w;
        w.store->createPlumet("signed out", "");
        QCOMPARE(w.store->plumets().size(), 1);
        QVERIFY(!QFile::exists(w.store->storeURL()));

        w.store->activate(QStringLiteral("ca_a"));
        QVERIFY(w.store->plumets().isEmpty()); // memory-only notes are gone
        w.store->createPlumet("in a", "");
        const QString fileA = w.store->storeURL();
        const QJsonArray savedA = w.file();

        w.store->activate(QStringLiteral("ca_b"));
        QVERIFY(w.store->plumets().isEmpty());
        w.store->createPlumet("in b", "");
        QCOMPARE(w.file().size(), 1);
        QFile f(fileA);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).array(), savedA);

        w.store->activate(QStringLiteral("ca_a"));
        QCOMPARE(w.titles(), QStringList{"in a"});
    }

    void unreadableFileIsSetAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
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
        w.store->activate(QStringLiteral("ca_x"));
        QVERIFY(w.store->plumets().isEmpty());
        QCOMPARE(w.logs.filter(QRegularExpression("^load error: ")).size(), 1);

        const QString aside = folder + "/plumets.json.corrupt-20260101T120000Z";
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);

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
        w.restartStore();
        QCOMPARE(w.store->baseDirectory(), data + "/Plumetta");
        w.store->activate(QStringLiteral("ca_x"));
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
        QCOMPARE(w.titles(), (QStringList{"c", "b", "a"}));
        QCOMPARE(changed.size(), 3);

        // Edits that do not re-sort: the edited note keeps its place.
        w.clock.advance(1000);
        w.store->updateText(a.id, "newest now");
        w.store->setColor(b.id, PlumetTheme::Paper::mint);
        w.store->setSyncState(c.id, SyncState::uploading);
        QCOMPARE(w.titles(), (QStringList{"c", "b", "a"}));
        QCOMPARE(w.store->plumet(c.id)->updatedAt, c.updatedAt);

        // Pinning sorts: pinned first, then the later change.
        w.clock.advance(1000);
        w.store->setPinned(b.id, true);
        QCOMPARE(w.titles(), (QStringList{"b", "a", "c"}));
        // A new note goes after the pinned ones and before every older unpinned one.
        w.clock.advance(1000);
        w.store->createPlumet("d", "");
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
        const Plumet p = w.store->createPlumet("same", "t");
        w.store->setSyncState(p.id, SyncState::synced);
        w.clock.advance(2000);
        const int scheduledBefore = w.engine.scheduled;
        w.store->updateTitle(p.id, "same"); // the same title still counts as an edit
        const Plumet after = *w.store->plumet(p.id);
        QCOMPARE(after.updatedAt, at(12, 0, 2));
        QCOMPARE(after.syncState, SyncState::localOnly);
        QCOMPARE(after.createdAt, p.createdAt);
        QCOMPARE(w.engine.scheduled, scheduledBefore + 1);
        QCOMPARE(w.file().at(0).toObject().value("updatedAt").toString(), QStringLiteral("2026-01-01T12:00:02.000Z"));

        // Setting the pin it already has changes nothing.
        QSignalSpy changed(w.store.get(), &PlumetStore::plumetsChanged);
        w.events.clear();
        w.store->setPinned(p.id, false);
        QCOMPARE(changed.size(), 0);
        QVERIFY(w.events.isEmpty());
        QCOMPARE(w.engine.scheduled, scheduledBefore + 1);

        // Unknown identifiers: nothing at all.
        const QUuid unknown = QUuid::createUuid();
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
        QCOMPARE(mine.updatedAt, aheadMs >= 0 ? theirs.addMSecs(1) : w.clock.now());
        QCOMPARE(mine.syncState, SyncState::localOnly);

        // The next pull that still lists their version leaves the edit alone.
        w.store->mergeFromServer({s}, {}, {});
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
        w.store->deletePlumet(p.id);

        QCOMPARE(w.eventNames(), (QStringList{"plumet_created", "plumet_created", "plumet_pinned", "plumet_deleted"}));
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
        for (int i = 0; i < PlumetStore::plumetLimit - 1; ++i)
            many.append(World::serverNote(QUuid::createUuid(), at(10, 0, 0)));
        w.store->mergeFromServer(many, {}, {});
        w.store->createPlumet("last", "");
        QCOMPARE(w.store->plumets().size(), 9999);
        w.events.clear();
        try {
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

    // --- attachments ----------------------------------------------------------------------------

    void mimeTypes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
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
        const qint64 GiB = 1024LL * 1024 * 1024;
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("replaced");
        QTest::addColumn<qint64>("adding");
        QTest::addColumn<int>("error"); // -1: accepted, else PlumetStoreError::Kind
        QTest::newRow("exactly the limit") << 0LL << 0LL << 10 * GiB << -1;
        QTest::newRow("one byte over") << 0LL << 0LL << 10 * GiB + 1 << int(PlumetStoreError::Kind::fileTooLarge);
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
            PlumetStore::checkStorageLimits(used, replaced, adding);
            QCOMPARE(error, -1);
        } catch (const PlumetStoreError &e) {
            QCOMPARE(int(e.kind()), error);
            QCOMPARE(e.limit(), 10737418240LL);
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
        QVERIFY(QFile::link(target, w.env.root() + "/link.png"));
        w.store->attachFile(p.id, target);
        w.store->attachFile(p.id, w.env.root() + "/link.png");
        QCOMPARE(*w.store->plumet(p.id), after);
        QVERIFY(w.events.isEmpty());

        // Another file with the same name replaces it in place.
        QDir().mkpath(w.env.root() + "/other");
        w.store->attachFile(p.id, w.writeFile("other/Photo.PNG", "second!"));
        QCOMPARE(w.store->plumet(p.id)->attachment->sizeBytes, 7);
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
        w.store->setSyncState(p.id, SyncState::synced);
        w.clock.advance(5000);
        w.events.clear();
        const int scheduled = w.engine.scheduled;

        w.store->removeAttachment(p.id);
        const Plumet after = *w.store->plumet(p.id);
        QVERIFY(!after.attachment);
        QCOMPARE(after.updatedAt, at(12, 0, 5));
        QCOMPARE(after.syncState, SyncState::localOnly);
        QCOMPARE(w.engine.scheduled, scheduled + 1);
        QCOMPARE(w.eventNames(), QStringList{"attachment_removed"});
        QCOMPARE(w.engine.deletedAttachments, uploaded ? QList<QUuid>{p.id} : QList<QUuid>{});
        if (hasAttachment) {
            w.store->finishPendingSaves();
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
        w.store->removeAttachment(p.id);
        QVERIFY(!w.store->plumet(p.id)->attachment);
        QVERIFY(QFile::exists(outside));
    }

    void saveDownloadedAttachment_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("stored"); // empty: refused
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

        if (stored.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(PlumetStoreError, w.store->saveDownloadedAttachment(p.id, filename, "abc"));
            QCOMPARE(*w.store->plumet(p.id), p);
            return;
        }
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
        QVERIFY(QDir().mkpath(w.store->attachmentFolder(p.id) + "/a.txt/inside"));
        QVERIFY_THROWS_EXCEPTION(PlumetFileError, w.store->saveDownloadedAttachment(p.id, {}, "abc"));
        QCOMPARE(*w.store->plumet(p.id), p);
        QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(p.id) + "/a.txt.part"));

        QVERIFY_THROWS_EXCEPTION(PlumetStoreError, w.store->saveDownloadedAttachment(QUuid::createUuid(), "x", "abc"));
        const Plumet bare = w.store->createPlumet("no file", "");
        QVERIFY_THROWS_EXCEPTION(PlumetStoreError, w.store->saveDownloadedAttachment(bare.id, "x", "abc"));
    }

    // --- merge of server state ------------------------------------------------------------------

    void merge_data()
    {
        QTest::addColumn<QDateTime>("localTime");
        QTest::addColumn<int>("localState");
        QTest::addColumn<bool>("readBack"); // the local note was read back from the notes file
        QTest::addColumn<QDateTime>("serverTime");
        QTest::addColumn<int>("listing");    // 0 live, 1 skipped, 2 server-deleted, 3 not mentioned
        QTest::addColumn<QString>("result"); // "local", "server" or "gone"

        const int localOnly = int(SyncState::localOnly);
        const int synced = int(SyncState::synced);
        const int failed = int(SyncState::failed);
        QTest::newRow("server newer") << at(10, 0, 0) << synced << false << at(11, 0, 0) << 0 << "server";
        QTest::newRow("server newer replaces unsent edit")
            << at(10, 0, 0) << localOnly << false << at(11, 0, 0) << 0 << "server";
        QTest::newRow("server older") << at(11, 0, 0) << localOnly << false << at(10, 0, 0) << 0 << "local";
        QTest::newRow("equal time") << at(11, 0, 0) << synced << false << at(11, 0, 0) << 0 << "local";
        // Milliseconds on both sides decide, also within one second.
        QTest::newRow("same second, older unsent edit loses")
            << at(11, 0, 0, 100) << localOnly << false << at(11, 0, 0, 800) << 0 << "server";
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
        QTest::newRow("skipped") << at(10, 0, 0) << synced << false << at(11, 0, 0) << 1 << "local";
        QTest::newRow("server-deleted unsent edit")
            << at(12, 0, 0) << localOnly << false << at(11, 0, 0) << 2 << "gone";
        QTest::newRow("not mentioned") << at(10, 0, 0) << localOnly << false << at(11, 0, 0) << 3 << "local";
    }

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
        if (readBack) {
            w.restartStore();
            w.store->activate(kAccount);
        }
        local = *w.store->plumet(local.id);
        QDir().mkpath(w.store->attachmentFolder(local.id));

        const Plumet server = World::serverNote(local.id, serverTime);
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
        QCOMPARE(w.file().size(), w.store->plumets().size());
    }

    void unsentEditSurvivesRelaunchAgainstOlderServerCopy()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet p = w.store->createPlumet("v1", "");
        w.store->setSyncState(p.id, SyncState::synced); // pushed at 12:00:00.000
        const Plumet pushed = *w.store->plumet(p.id);
        w.clock.set(at(12, 0, 0, 700));
        w.store->updateText(p.id, "unsent edit");

        w.store->finishPendingSaves(); // as when the program quits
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

        QTest::newRow("none / never uploaded") << 0 << 1 << 1 << true;
        QTest::newRow("none / uploaded") << 0 << 2 << 0 << false;
        QTest::newRow("none / none") << 0 << 0 << 0 << true;
        QTest::newRow("same / never uploaded") << 1 << 1 << 2 << true;
        QTest::newRow("same / uploaded") << 1 << 2 << 2 << true;
        QTest::newRow("different / uploaded") << 2 << 2 << 3 << true;
        QTest::newRow("present / none") << 1 << 0 << 3 << true;
    }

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
            if (l.attachment->remoteKey)
                want->remoteKey = l.attachment->remoteKey;
        } else if (expected == 3) {
            want = s.attachment;
        }
        const Plumet merged = *w.store->plumet(p.id);
        QCOMPARE(merged.attachment, want);
        QCOMPARE(merged.title, s.title);
        QCOMPARE(merged.syncState, SyncState::synced);
        w.store->finishPendingSaves();
        QCOMPARE(QFileInfo(w.store->attachmentFolder(p.id)).isDir(), folderStays && local != 0);
        if (local && folderStays)
            QVERIFY(QFile::exists(*l.attachment->localPath)); // an old file stays beside the new record
    }

    // A notes file written before milliseconds were kept reads as it did.
    void wholeSecondFileReadsAsBefore()
    {
        World w;
        w.store->activate(kAccount);
        const QString id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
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
        QVERIFY(QFile::remove(w.store->storeURL()));
        w.store->mergeFromServer({s}, {}, {});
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
        QVERIFY(QDir().mkdir(w.store->storeURL()));
        w.store->updateText(s.id, "edit");
        w.store->finishPendingSaves();
        QVERIFY(!w.logs.filter(QRegularExpression("^save error: ")).isEmpty());
        QVERIFY(QDir().rmdir(w.store->storeURL()));
        w.store->mergeFromServer({s, other}, {}, {});
        QCOMPARE(w.file().size(), 2);
        QVERIFY(QFile::remove(w.store->storeURL()));
        w.store->mergeFromServer({s, other}, {}, {});
        w.store->finishPendingSaves();
        QVERIFY(!QFile::exists(w.store->storeURL()));

        // Server lists may repeat an id: one note per id remains.
        Plumet newer = s;
        newer.updatedAt = at(13, 0, 0);
        newer.title = QStringLiteral("newer");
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
        w.engine.onRecord = [&](QUuid id) {
            for (const QJsonValue &v : w.file())
                inFileWhenRecorded |= Plumet::parseId(v.toObject().value("id").toString()) == id;
            folderWhenRecorded = QFileInfo::exists(w.store->attachmentFolder(id));
        };
        w.store->deletePlumet(p.id);
        QCOMPARE(w.engine.recorded, QList<QUuid>{p.id});
        QVERIFY(inFileWhenRecorded);
        QVERIFY(folderWhenRecorded);
        QCOMPARE(w.engine.deleted, QList<QUuid>{p.id});

        // A kill after the record but before the save leaves the note in the file: the next load
        // finishes the delete (the note and its folder go, the file is written without it).
        const Plumet interrupted = w.noteWithFile("interrupted", "g.txt");
        w.engine.pending = {interrupted.id, QUuid::createUuid()};
        w.restartStore();
        w.store->activate(kAccount);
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
        Plumet remote = World::serverNote(QUuid::createUuid(), at(11, 0, 0));
        remote.attachment = Attachment{"remote.pdf", "application/pdf", 3, std::nullopt, "synced"};
        w.store->mergeFromServer({remote}, {}, {});

        const QString account = w.store->currentAccountFolder();
        const QString kept = *withFile.attachment->localPath;
        const QString folder = w.store->attachmentFolder(withFile.id);
        const QString remoteFolder = w.store->attachmentFolder(remote.id);
        const QString deadFolder = w.store->attachmentFolder(QUuid::createUuid());
        auto plant = [](const QString &path) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
        };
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
            f.write("[{");
        } else if (notesFile == u"missing") {
            QVERIFY(QFile::remove(w.store->storeURL()));
        }
        w.restartStore();
        w.store->activate(kAccount);

        for (const QString &path : strangers)
            QVERIFY2(QFile::exists(path), qPrintable(path));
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
        QVERIFY(!QFileInfo::exists(w.store->attachmentFolder(emptied.id)));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.txt"});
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
        QVERIFY(QDir().mkdir(w.store->storeURL()));
        w.store->removeAttachment(a.id);
        w.store->attachFile(b.id, w.writeFile("b2.txt", "b2"));
        w.store->deletePlumet(c.id);
        w.store->mergeFromServer({}, {}, {d.id});
        w.store->finishPendingSaves();
        QVERIFY(!w.logs.filter(QRegularExpression("^save error: ")).isEmpty());
        QVERIFY(QFile::exists(fileA));
        QVERIFY(QFile::exists(fileB));
        QVERIFY(QFileInfo::exists(w.store->attachmentFolder(c.id)));
        QVERIFY(QFileInfo::exists(w.store->attachmentFolder(d.id)));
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
        for (int i = 0; i < 50; ++i)
            w.store->updateTitle(a.id, QString::number(i));
        w.store->removeAttachment(a.id);
        QVERIFY(QFile::exists(fileA)); // the save that drops it has not been reported yet
        w.store->attachFile(a.id, w.writeFile("a.txt", "again"));
        QCOMPARE(*w.store->plumet(a.id)->attachment->localPath, fileA);
        w.store->finishPendingSaves();
        QFile kept(fileA);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("again"));
        const QJsonObject saved = w.file().at(0).toObject();
        QCOMPARE(saved.value("title").toString(), QStringLiteral("49"));
        QCOMPARE(saved.value("attachment").toObject().value("localPath").toString(), fileA);

        // Left to the event loop, the removal follows its save.
        w.store->removeAttachment(a.id);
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
        const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
        const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        QTest::newRow("last millisecond") << last.addMSecs(999) << true << last.addMSecs(999);
        QTest::newRow("first second") << first << true << first;
        QTest::newRow("year 10000") << last.addSecs(1) << false << last.addMSecs(999);
        QTest::newRow("microseconds read as milliseconds")
            << QDateTime::fromMSecsSinceEpoch(1767225600000000LL, Qt::UTC) << false << last.addMSecs(999);
        QTest::newRow("before year 1") << first.addMSecs(-1) << false << first;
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
        const auto decoded = NotesFile::decode(NotesFile::encode({odd}), &error);
        QVERIFY2(decoded, qPrintable(error));
        QCOMPARE(decoded->first().updatedAt, written);
        QCOMPARE(decoded->first().createdAt, written);

        // A server note with such a date is not taken in: neither as a new note nor over an unsent one.
        World w;
        w.store->activate(kAccount);
        const Plumet local = w.store->createPlumet("unsent", "");
        Plumet over = World::serverNote(local.id, date, QStringLiteral("server"));
        w.store->mergeFromServer({odd, over}, {}, {});
        QCOMPARE(w.store->plumets().size(), holds ? 2 : 1);
        QCOMPARE(w.logs.filter(QRegularExpression("^merge: left out 2 server notes")).size(), holds ? 0 : 1);
        w.restartStore();
        w.store->activate(kAccount);
        QVERIFY(w.logs.filter(QRegularExpression("^load error: ")).isEmpty());
        QCOMPARE(w.store->plumets().size(), holds ? 2 : 1);
        QVERIFY(w.store->plumet(local.id));
    }

    void syncProgressMarks()
    {
        World w;
        w.store->activate(kAccount);
        const Plumet a = w.store->createPlumet("a", "");
        w.clock.advance(1000);
        w.store->createPlumet("b", "");
        w.store->attachFile(a.id, w.writeFile("f.txt", "f"));
        w.events.clear();
        const int scheduled = w.engine.scheduled;

        w.store->setSyncState(a.id, SyncState::uploading);
        w.store->markAttachmentUploaded(a.id);
        QCOMPARE(w.titles(), (QStringList{"b", "a"})); // no re-sort
        Plumet after = *w.store->plumet(a.id);
        QCOMPARE(after.syncState, SyncState::uploading);
        QCOMPARE(after.attachment->remoteKey, QStringLiteral("synced"));
        QCOMPARE(after.updatedAt, at(12, 0, 1));
        QCOMPARE(w.file().at(1).toObject().value("syncState").toString(), QStringLiteral("uploading"));

        // Already marked: the file is not written again.
        QFile::remove(w.store->storeURL());
        w.store->markAttachmentUploaded(a.id);
        w.store->finishPendingSaves();
        QVERIFY(!QFile::exists(w.store->storeURL()));
        // The state is saved even when it does not change.
        w.store->setSyncState(a.id, SyncState::uploading);
        w.store->finishPendingSaves();
        QVERIFY(QFile::exists(w.store->storeURL()));
        QCOMPARE(w.engine.scheduled, scheduled);
        QVERIFY(w.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
