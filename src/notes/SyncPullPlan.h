#pragma once

#include "notes/Plumet.h"
#include "notes/PlumetStore.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The heavy half of a pull: decoding the service's list and merging it with the store's notes.
// With 9,999 notes that is a 4.7 MB document and a fifth of a second, so it runs on a worker
// thread against the store's list of the moment; the engine then hands the plan to the store on
// the main thread, which only puts a change in place (PlumetStore::applyMergeOf).
class SyncPullPlan
{
public:
    struct Outcome
    {
        // The reason when the answer is not a notes list; the plan is then empty.
        std::optional<QString> decodeError;
        PlumetStore::MergePlan merge;
    };

    // `removedFiles`: notes whose file was removed here and whose remote delete is unconfirmed
    // (the service's file of them is left out); `skipping`: notes deleted here whose live entries
    // are left out.
    static Outcome run(const QByteArray &body, QList<Plumet> basis, const QSet<QUuid> &removedFiles,
                       const QSet<QUuid> &skipping);
    // run() on a thread of the application's pool, into `out`; the future finishes once `out` is
    // filled. (The outcome is not the future's result: GCC 12 destroys a value that a co_await
    // gives twice.)
    static QFuture<void> start(std::shared_ptr<Outcome> out, QByteArray body, QList<Plumet> basis,
                               QSet<QUuid> removedFiles, QSet<QUuid> skipping);
};
