#include "notes/SyncPullPlan.h"

#include "notes/NotesServiceWire.h"

#include <QThreadPool>

#include <memory>

SyncPullPlan::Outcome SyncPullPlan::run(const QByteArray &body, QList<Plumet> basis, const QSet<QUuid> &removedFiles,
                                        const QSet<QUuid> &skipping)
{
    Outcome out;
    PlumetListWireResponse list;
    try {
        list = PlumetListWireResponse::decode(body);
    } catch (const NotesServiceDecodeError &e) {
        out.decodeError = e.description();
        return out;
    }
    out.skipped = std::move(list.skipped);
    QList<Plumet> live;
    live.reserve(list.plumets.size());
    QSet<QUuid> deleted;
    // The texts move from the list into the notes: a long list is not held twice.
    for (WirePlumet &w : list.plumets) {
        if (w.deleted.value_or(false)) {
            deleted.insert(w.id);
            continue;
        }
        live.append(std::move(w).toPlumet());
        // A file removed here whose removal the service has not confirmed is not taken back from it.
        if (removedFiles.contains(w.id))
            live.last().attachment.reset();
    }
    list = PlumetListWireResponse();
    out.merge = PlumetStore::planMerge(std::move(basis), std::move(live), skipping, deleted);
    return out;
}

void SyncPullPlan::start(QByteArray body, QList<Plumet> basis, QSet<QUuid> removedFiles, QSet<QUuid> skipping)
{
    QThreadPool::globalInstance()->start([this, out = m_outcome, body = std::move(body), basis = std::move(basis),
                                          removedFiles = std::move(removedFiles),
                                          skipping = std::move(skipping)]() mutable {
        *out = run(body, std::move(basis), removedFiles, skipping);
        // Queued: delivered on this object's thread, after its owner started waiting for it.
        QMetaObject::invokeMethod(this, &SyncPullPlan::finished, Qt::QueuedConnection);
    });
}
