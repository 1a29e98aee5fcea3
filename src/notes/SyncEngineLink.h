#pragma once

#include "notes/SaveFailure.h"

#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

// What the note store asks of the sync engine. SyncService implements it; the application entry
// hands the engine to the store after both exist. None of these report failures to the caller.
class SyncEngineLink
{
public:
    virtual ~SyncEngineLink() = default;

    // A pass 1.2 s after the last call.
    virtual void scheduleSyncSoon() = 0;
    // Pull the server list and merge it into the store.
    virtual QCoro::Task<void> listPlumets() = 0;
    // Delete a note, or only its uploaded file, on the notes service.
    virtual QCoro::Task<void> deleteRemote(QUuid id) = 0;
    virtual QCoro::Task<void> deleteRemoteAttachment(QUuid id) = 0;

    // Keeps the note's remote delete pending for the store's current account, at once and on disk.
    // The store calls it before the note leaves the notes file, so that no moment exists in which
    // the note is gone locally and its delete is not yet recorded. deleteRemote() records it too.
    virtual void recordPendingDelete(QUuid id) { Q_UNUSED(id); }
    // The notes of the store's current account whose remote delete is still pending.
    virtual QSet<QUuid> pendingDeletes() const { return {}; }
    // The same for the note's uploaded file: the store calls it before the notes file drops the
    // file, and repairs the pair at load when a kill came between (see below).
    virtual void recordPendingAttachmentDelete(QUuid id) { Q_UNUSED(id); }
    // The notes of the store's current account whose uploaded file's remote delete is pending, and
    // dropping one of them (the store's repair of a removal that a kill kept from the notes file).
    virtual QSet<QUuid> pendingAttachmentDeletes() const { return {}; }
    virtual void forgetPendingAttachmentDelete(QUuid id) { Q_UNUSED(id); }
    // Writes the pending deletes that a failed write (a full disk) keeps in memory only. The store
    // calls it before each save of the notes file, so that a file written once there is room again
    // does not drop a note whose delete is not on disk, and while it retries a failed save. Why
    // some are still not on disk, or none.
    virtual std::optional<SaveFailure> savePendingDeletes() { return std::nullopt; }
};
