/*
 * Stands in for the sync engine: each call only bumps a counter or appends the id it was given, so
 * a test reads afterwards what was asked and in what order. The coroutines finish without
 * suspending.
 */
#pragma once

#include "notes/SyncEngineLink.h"

#include <QList>
#include <QSet>

#include <functional>

// A sync engine that only counts what the store and the views ask of it.
class FakeSyncEngine : public SyncEngineLink
{
public:
    void scheduleSyncSoon() override { ++scheduled; }
    QCoro::Task<void> listPlumets() override
    {
        ++lists;
        co_return;
    }
    QCoro::Task<void> deleteRemote(QUuid id) override
    {
        deleted.append(id);
        co_return;
    }
    QCoro::Task<void> deleteRemoteAttachment(QUuid id) override
    {
        deletedAttachments.append(id);
        co_return;
    }
    void recordPendingDelete(QUuid id) override
    {
        recorded.append(id);
        // The hook runs after the id is appended, so it already sees it in recorded;
        // pendingDeletes reports only what the test put in pending.
        if (onRecord)
            onRecord(id);
    }
    QSet<QUuid> pendingDeletes() const override { return pending; }

    int scheduled = 0;
    int lists = 0;
    QList<QUuid> deleted;
    QList<QUuid> deletedAttachments;
    QList<QUuid> recorded;
    std::function<void(QUuid)> onRecord;
    QSet<QUuid> pending;
};
