#include "foundation/AnalyticsHook.h"
#include "notes/NotesService.h"
#include "notes/PlumetStore.h"
#include "notes/SyncAnswer.h"
#include "notes/SyncError.h"
#include "notes/SyncPendingDeletes.h"
#include "notes/SyncService.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

// The sync engine's deletions of notes and of their files: sent at once when the engine is bound
// to the store's account, kept in the ledger until the service confirms them, and retried by every
// push.

QSet<QUuid> SyncService::pendingDeletes() const
{
    if (!m_store || !m_store->currentAccountScope())
        return {};
    return m_pendingDeleteLedger.ids(m_store, *m_store->currentAccountScope(), SyncPendingDeletes::fileName);
}

QSet<QUuid> SyncService::pendingAttachmentDeletes() const
{
    if (!m_store || !m_store->currentAccountScope())
        return {};
    return m_pendingDeleteLedger.ids(m_store, *m_store->currentAccountScope(), SyncPendingDeletes::attachmentsFileName);
}

void SyncService::forgetPendingAttachmentDelete(QUuid id)
{
    if (m_store && m_store->currentAccountScope())
        m_pendingDeleteLedger.remove(m_store, *m_store->currentAccountScope(), SyncPendingDeletes::attachmentsFileName,
                                     id);
}

QCoro::Task<bool> SyncService::waitWhileUploading(QUuid id)
{
    const QPointer<SyncService> self(this);
    while (m_uploadsInFlight.contains(id)) {
        const QUuid settled = co_await qCoro(this, &SyncService::uploadSettled);
        if (!self || settled.isNull())
            co_return false;
    }
    co_return true;
}

QCoro::Task<bool> SyncService::sendDelete(QUuid id, Binding binding)
{
    const QPointer<SyncService> self(this);
    // An upsert answered after the delete would bring the note back on the service.
    if (!co_await waitWhileUploading(id))
        co_return false;
    const NotesService::Answer a = co_await m_notes.remove(id, binding.token, binding.deviceId);
    if (!self)
        co_return false;
    if (a.isHttp() && (a.isSuccess() || a.status == 404)) {
        m_pendingDeleteLedger.remove(m_store, binding.scope, SyncPendingDeletes::fileName, id);
        AnalyticsHook::track(QStringLiteral("sync_deleted"), {{QStringLiteral("remote_status"), a.status}});
        co_return true;
    }
    switch (a.kind) {
    case NotesService::Answer::Kind::http:
        setLastError(SyncError::serverError(SyncAnswer::messageOf(a)).errorDescription());
        break;
    case NotesService::Answer::Kind::notHttp: setLastError(QStringLiteral("Network error during delete.")); break;
    case NotesService::Answer::Kind::transferFailed: setLastError(a.errorText); break;
    }
    co_return false;
}

QCoro::Task<bool> SyncService::sendAttachmentDelete(QUuid id, Binding binding)
{
    const QPointer<SyncService> self(this);
    // The same for a file: an upload answered after its delete would put it back.
    if (!co_await waitWhileUploading(id))
        co_return false;
    const NotesService::Answer a = co_await m_notes.removeAttachment(id, binding.token, binding.deviceId);
    if (!self)
        co_return false;
    if (a.isHttp() && (a.isSuccess() || a.status == 404 || a.status == 405)) {
        m_pendingDeleteLedger.remove(m_store, binding.scope, SyncPendingDeletes::attachmentsFileName, id);
        AnalyticsHook::track(QStringLiteral("attachment_remote_cleared"),
                             {{QStringLiteral("remote_status"), a.status}});
        co_return true;
    }
    // Anything else shows nowhere: the removal stays pending for the next push.
    co_return false;
}

QCoro::Task<bool> SyncService::retryPendingDeletes(Binding *binding)
{
    const QPointer<SyncService> self(this);
    if (binding->deviceId.isEmpty())
        co_return true;
    const QList<QUuid> notes
        = m_pendingDeleteLedger.ids(m_store, binding->scope, SyncPendingDeletes::fileName).values();
    for (const QUuid &id : notes) {
        co_await sendDelete(id, *binding);
        if (!self)
            co_return false;
        if (!stillBound(*binding))
            co_return false;
    }
    const QList<QUuid> files
        = m_pendingDeleteLedger.ids(m_store, binding->scope, SyncPendingDeletes::attachmentsFileName).values();
    for (const QUuid &id : files) {
        co_await sendAttachmentDelete(id, *binding);
        if (!self)
            co_return false;
        if (!stillBound(*binding))
            co_return false;
    }
    co_return true;
}

void SyncService::recordPendingDelete(QUuid id)
{
    m_recentlyDeleted.record(id);
    m_recentlyDeleted.purgeExpired();
    // Kept until the service confirms, so the note stays out of merges even after a restart.
    if (const auto scope = m_store ? m_store->currentAccountScope() : std::nullopt)
        m_pendingDeleteLedger.add(m_store, *scope, SyncPendingDeletes::fileName, id);
}

QCoro::Task<void> SyncService::deleteRemote(QUuid id)
{
    recordPendingDelete(id);
    const auto scope = m_store ? m_store->currentAccountScope() : std::nullopt;

    const QPointer<SyncService> self(this);
    const Bound bound = co_await bind();
    if (!self || !bound.binding || bound.binding->deviceId.isEmpty() || !scope || bound.binding->scope != *scope)
        co_return; // retried by a later push
    co_await sendDelete(id, *bound.binding);
}

void SyncService::recordPendingAttachmentDelete(QUuid id)
{
    // Kept until the service confirms, like a note's deletion.
    if (const auto scope = m_store ? m_store->currentAccountScope() : std::nullopt)
        m_pendingDeleteLedger.add(m_store, *scope, SyncPendingDeletes::attachmentsFileName, id);
}

QCoro::Task<void> SyncService::deleteRemoteAttachment(QUuid id)
{
    recordPendingAttachmentDelete(id);
    const auto scope = m_store ? m_store->currentAccountScope() : std::nullopt;

    const QPointer<SyncService> self(this);
    const Bound bound = co_await bind();
    if (!self || !bound.binding || bound.binding->deviceId.isEmpty() || !scope || bound.binding->scope != *scope)
        co_return; // retried by a later push
    co_await sendAttachmentDelete(id, *bound.binding);
}

// --- download --------------------------------------------------------------------------------------
