// The merge of a pull into the store: what it does with the caller's list and with a list that an
// edit left out of display order while the pull brought nothing new.
#include "notes/PlumetStore.h"
#include "support/FakeClock.h"
#include "support/FakeSyncEngine.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");

QDateTime at(int h, int m, int s = 0) { return QDateTime(QDate(2026, 1, 1), QTime(h, m, s), Qt::UTC); }

Plumet serverNote(const QString &title, const QDateTime &updated, const QUuid &id = QUuid::createUuid())
{
    Plumet p;
    p.id = id;
    p.title = title;
    p.text = title + QStringLiteral(" text");
    p.createdAt = at(9, 0);
    p.updatedAt = updated;
    p.syncState = SyncState::synced;
    return p;
}

QStringList titles(const QList<Plumet> &plumets)
{
    QStringList t;
    for (const Plumet &p : plumets)
        t.append(p.title);
    return t;
}

QStringList fileTitles(PlumetStore &store)
{
    store.finishPendingSaves();
    QFile f(store.storeURL());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList t;
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array())
        t.append(v.toObject().value(QStringLiteral("title")).toString());
    return t;
}

} // namespace

class TestStorePullMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An edit keeps its card in place; a pull with nothing new still puts the list in display
    // order and writes it, as a pull that changed something would.
    void pullWithNothingNewSortsAnEditedList()
    {
        TestEnvironment env;
        FakeClock clock(at(12, 0));
        ScopedClock scoped(&clock);
        FakeSyncEngine engine;
        PlumetStore store;
        store.setSyncService(&engine);
        store.activate(kAccount);
        const Plumet older = serverNote(QStringLiteral("older"), at(10, 0));
        const Plumet newer = serverNote(QStringLiteral("newer"), at(11, 0));
        store.mergeFromServer({older, newer}, {}, {});
        QCOMPARE(titles(store.plumets()), (QStringList{"newer", "older"}));

        store.updateText(older.id, QStringLiteral("edited")); // now the latest change, still second
        QCOMPARE(titles(store.plumets()), (QStringList{"newer", "older"}));
        QCOMPARE(fileTitles(store), (QStringList{"newer", "older"}));

        QSignalSpy changed(&store, &PlumetStore::plumetsChanged);
        store.mergeFromServer({older, newer}, {}, {}); // the service still has the versions before
        QCOMPARE(titles(store.plumets()), (QStringList{"older", "newer"}));
        QCOMPARE(store.plumet(older.id)->text, QStringLiteral("edited"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(fileTitles(store), (QStringList{"older", "newer"}));

        // In order now: the same pull again changes and writes nothing.
        store.finishPendingSaves();
        QVERIFY(QFile::remove(store.storeURL()));
        store.mergeFromServer({older, newer}, {}, {});
        QCOMPARE(changed.size(), 1);
        store.finishPendingSaves();
        QVERIFY(!QFile::exists(store.storeURL()));
    }

    // The merge takes the server's notes over (moves them) only from a list given to it: a list
    // the caller keeps is left as it was, whatever the merge did with each note.
    void mergeLeavesTheCallersListAsItWas()
    {
        TestEnvironment env;
        FakeClock clock(at(12, 0));
        ScopedClock scoped(&clock);
        FakeSyncEngine engine;
        PlumetStore store;
        store.setSyncService(&engine);
        store.activate(kAccount);
        const Plumet kept = serverNote(QStringLiteral("kept"), at(10, 0));
        const Plumet replaced = serverNote(QStringLiteral("replaced"), at(10, 0));
        store.mergeFromServer({kept, replaced}, {}, {});
        const QString source = env.root() + QStringLiteral("/unsent.txt");
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("never uploaded");
        }
        store.attachFile(replaced.id, source); // never uploaded: it stays on the newer version

        const QList<Plumet> expected{serverNote(QStringLiteral("arriving"), at(11, 0)), kept,
                                     serverNote(QStringLiteral("replacing"), at(13, 0), replaced.id)};
        QList<Plumet> pulled;
        for (const Plumet &p : expected)
            pulled.append(Plumet(p)); // each note a copy of its own, nothing shared with `expected`
        store.mergeFromServer(pulled, {}, {});

        QCOMPARE(pulled, expected);
        QCOMPARE(titles(store.plumets()), (QStringList{"replacing", "arriving", "kept"}));
        QVERIFY(store.plumet(replaced.id)->attachment);
        QCOMPARE(store.plumet(replaced.id)->attachment->filename, QStringLiteral("unsent.txt"));
        QVERIFY(!expected[2].attachment);
    }
};

QTEST_GUILESS_MAIN(TestStorePullMerge)
#include "tst_storepullmerge.moc"
