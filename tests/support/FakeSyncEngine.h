#pragma once

#include "notes/SyncEngineLink.h"

#include <QList>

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

    int scheduled = 0;
    int lists = 0;
    QList<QUuid> deleted;
    QList<QUuid> deletedAttachments;
};
