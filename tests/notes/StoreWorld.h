#pragma once

// The store tests' shared world: one isolated set of folders, clock, hooks and sync engine per test.

#include "notes/PlumetStore.h"
#include "platform/SystemLog.h"
#include "support/FakeClock.h"
#include "support/FakeSyncEngine.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

inline const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");

inline QDateTime at(int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(2026, 1, 1), QTime(h, m, s, ms), Qt::UTC);
}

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

inline bool isPrivate(const QString &path, QFile::Permissions owner)
{
    const auto perms = QFileInfo(path).permissions();
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
        | QFile::ExeOther;
    return (perms & others) == QFile::Permissions{} && perms.testFlags(owner);
}
