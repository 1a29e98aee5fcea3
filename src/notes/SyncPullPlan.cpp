#include "notes/SyncPullPlan.h"

#include "notes/NotesServiceWire.h"

#include <QThreadPool>

#include <memory>
#include <utility>

SyncPullPlan::Outcome SyncPullPlan::run(Source source, QList<Plumet> basis, const QSet<QUuid> &removedFiles,
                                        const QSet<QUuid> &skipping)
{
    Outcome out;
    if (auto *body = std::get_if<QByteArray>(&source)) {
        try {
            auto read = std::make_shared<PlumetListWireResponse>(
                PlumetListWireResponse::decode(std::exchange(*body, QByteArray())));
            out.skipped = std::exchange(read->skipped, QStringList());
            out.list = std::move(read);
        } catch (const NotesServiceDecodeError &e) {
            out.decodeError = e.description();
            return out;
        }
    } else {
        out.list = std::get<List>(std::move(source));
    }
    QList<Plumet> live;
    live.reserve(out.list->plumets.size());
    QSet<QUuid> deleted;
    // The notes share their texts with the list: a long list is not held twice.
    for (const WirePlumet &w : out.list->plumets) {
        if (w.deleted.value_or(false)) {
            deleted.insert(w.id);
            continue;
        }
        live.append(w.toPlumet());
        // A file removed here whose removal the service has not confirmed is not taken back from it.
        if (removedFiles.contains(w.id))
            live.last().attachment.reset();
    }
    out.merge = PlumetStore::planMerge(std::move(basis), std::move(live), skipping, deleted);
    return out;
}

void SyncPullPlan::start(Source source, QList<Plumet> basis, QSet<QUuid> removedFiles, QSet<QUuid> skipping)
{
    QThreadPool::globalInstance()->start([this, out = m_outcome, source = std::move(source), basis = std::move(basis),
                                          removedFiles = std::move(removedFiles),
                                          skipping = std::move(skipping)]() mutable {
        *out = run(std::move(source), std::move(basis), removedFiles, skipping);
        // Queued: delivered on this object's thread, after its owner started waiting for it.
        QMetaObject::invokeMethod(this, &SyncPullPlan::finished, Qt::QueuedConnection);
    });
}
