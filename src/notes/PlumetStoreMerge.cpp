#include "notes/PlumetStore.h"

#include "foundation/Tasks.h"
#include "notes/NotesFile.h"
#include "notes/PlumetOrder.h"
#include "notes/SyncEngineLink.h"
#include "platform/HeapTrim.h"

#include <utility>

using namespace PlumetOrder;

namespace {

// A server note about to replace the local one keeps what only this device knows of its
// attachment; an attachment removed on another device leaves its folder to be removed.
void carryLocalAttachment(Plumet &server, Plumet &local, QList<QUuid> &foldersToRemove)
{
    if (!server.attachment) {
        if (local.attachment && !local.attachment->remoteKey)
            server.attachment = std::move(local.attachment); // never uploaded: the next push sends it
        else if (local.attachment)
            foldersToRemove.append(server.id); // removed on another device
    } else if (local.attachment && local.attachment->filename == server.attachment->filename
               && local.attachment->sizeBytes == server.attachment->sizeBytes) {
        server.attachment->localPath = std::move(local.attachment->localPath);
        if (local.attachment->remoteKey)
            server.attachment->remoteKey = std::move(local.attachment->remoteKey);
    }
}

} // namespace

// --- server state ------------------------------------------------------------------------------

// A server note replaces the local one only when it is strictly newer. Both times carry
// milliseconds (the notes file keeps them), and a local edit is always dated after the version it
// edited, so an unsent edit loses only to a version made after it.
bool PlumetStore::serverWins(const Plumet &server, const Plumet &local) { return server.updatedAt > local.updatedAt; }

void PlumetStore::mergeFromServer(QList<Plumet> serverPlumets, const QSet<QUuid> &skippingIDs,
                                  const QSet<QUuid> &serverDeletedIDs)
{
    // The list is taken out and put back: when the pull brings nothing new no note is copied.
    applyMerge(planMerge(std::exchange(m_plumets, {}), std::move(serverPlumets), skippingIDs, serverDeletedIDs));
}

PlumetStore::MergePlan PlumetStore::planMerge(QList<Plumet> local, QList<Plumet> serverPlumets,
                                              const QSet<QUuid> &skippingIDs, const QSet<QUuid> &serverDeletedIDs)
{
    MergePlan plan;
    // Nothing below writes to `local` unless the merge changes it: a list shared with the store is
    // then never copied.
    const qsizetype before = local.size();
    QList<Plumet> list = withoutDuplicates(std::move(local));
    bool changed = list.size() != before;
    QList<bool> removed(list.size(), false);
    QHash<QUuid, qsizetype> index;
    index.reserve(list.size() + serverPlumets.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        index.insert(std::as_const(list)[i].id, i);

    for (const QUuid &id : serverDeletedIDs) {
        const auto it = index.constFind(id);
        if (it == index.constEnd())
            continue;
        plan.foldersToRemove.append(id);
        removed[*it] = true;
        index.erase(it);
        changed = true;
    }

    const auto taken = [&](const Plumet &s) { return !skippingIDs.contains(s.id) && !serverDeletedIDs.contains(s.id); };
    qsizetype arriving = 0;
    for (const Plumet &s : std::as_const(serverPlumets))
        arriving += taken(s) && !index.contains(s.id) ? 1 : 0;
    if (arriving > 0) {
        list.reserve(list.size() + arriving);
        removed.reserve(list.size() + arriving);
    }

    for (Plumet &s : serverPlumets) {
        if (!taken(s))
            continue;
        // The store keeps only what it can read back.
        if (!NotesFile::canHold(s.createdAt) || !NotesFile::canHold(s.updatedAt)) {
            ++plan.unstorable;
            continue;
        }
        const auto it = index.constFind(s.id);
        if (it == index.constEnd()) {
            index.insert(s.id, list.size());
            list.append(std::move(s));
            removed.append(false);
            changed = true;
            continue;
        }
        if (!serverWins(s, std::as_const(list)[*it])) {
            const auto &kept = std::as_const(list)[*it].attachment;
            if (s.attachment && kept && !kept->remoteKey)
                plan.earlierFileOnService.append(s.id);
            continue;
        }
        Plumet &l = list[*it];
        carryLocalAttachment(s, l, plan.foldersToRemove);
        l = std::move(s);
        changed = true;
    }
    plan.largeServerList = serverPlumets.size() >= kLargeList;
    serverPlumets = QList<Plumet>();

    plan.changed = changed || !isInDisplayOrder(list);
    plan.plumets = plan.changed ? keptInDisplayOrder(std::move(list), removed) : std::move(list);
    return plan;
}

void PlumetStore::applyMerge(MergePlan plan)
{
    if (plan.unstorable > 0)
        m_log.error(QStringLiteral("merge: left out %1 server notes with a date outside the years 1-9999")
                        .arg(plan.unstorable));
    if (plan.largeServerList)
        HeapTrim::soon(); // the pulled document and the lists built for the merge are freed by then
    for (const QUuid &id : std::as_const(plan.earlierFileOnService))
        m_earlierFileOnService.insert(id);
    // The notes file already holds an unchanged list, unless its last write failed: a pull that
    // brings nothing new writes nothing (with 9,999 notes the file is several megabytes).
    if (!plan.changed) {
        m_plumets = std::move(plan.plumets); // the same list (put back, or shared with it)
        if (m_lastSaveFailed)
            save();
        return;
    }
    m_plumets = std::move(plan.plumets);
    Q_EMIT plumetsChanged();
    if (save()) {
        for (const QUuid &id : std::as_const(plan.foldersToRemove))
            removeNoteFolder(id);
    }
}

bool PlumetStore::applyMergeOf(const QList<Plumet> &basis, MergePlan plan)
{
    // Planned against this very list (shared, so any change since gave the store another one).
    if (m_plumets.constData() != basis.constData() || m_plumets.size() != basis.size())
        return false;
    applyMerge(std::move(plan));
    return true;
}

void PlumetStore::setSyncState(const QUuid &id, Plumet::SyncState state)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    if (m_plumets[i].syncState != state) {
        m_plumets[i].syncState = state;
        Q_EMIT plumetsChanged();
    }
    saveSyncMark();
}

void PlumetStore::markAttachmentUploaded(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || !m_plumets.at(i).attachment)
        return;
    auto &attachment = *m_plumets[i].attachment;
    // The service's file of the note is this one now.
    m_earlierFileOnService.remove(id);
    if (attachment.remoteKey == QStringLiteral("synced"))
        return;
    attachment.remoteKey = QStringLiteral("synced");
    Q_EMIT plumetsChanged();
    saveSyncMark();
}

void PlumetStore::saveSyncMark()
{
    if (m_syncMarkDeferrals > 0)
        m_syncMarksPending = true;
    else
        save();
}

void PlumetStore::beginDeferringSyncMarks() { ++m_syncMarkDeferrals; }

void PlumetStore::endDeferringSyncMarks()
{
    if (m_syncMarkDeferrals > 0)
        --m_syncMarkDeferrals;
    if (m_syncMarkDeferrals == 0)
        flushSyncMarks();
}

void PlumetStore::flushSyncMarks()
{
    if (m_syncMarksPending)
        save();
}

void PlumetStore::refreshFromServer(SyncEngineLink *sync)
{
    if (!sync)
        return;
    Tasks::start(this, sync->listPlumets(), QStringLiteral("Pull"));
}
