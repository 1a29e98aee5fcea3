#pragma once

#include "notes/NotesServiceWire.h"
#include "notes/Plumet.h"
#include "notes/PlumetStore.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <variant>

// The heavy half of a pull: decoding the service's list and merging it with the store's notes.
// With 9,999 notes that is a 4.7 MB document and a fifth of a second, so it runs on a worker
// thread against the store's list of the moment; the engine then hands the plan to the store on
// the main thread, which only puts a change in place (PlumetStore::applyMergeOf).
class SyncPullPlan : public QObject
{
    Q_OBJECT

public:
    // The list as read from the answer, kept for the tries that plan it again instead of its
    // bytes: the notes planned from it share its texts, so keeping it holds no second copy.
    using List = std::shared_ptr<const PlumetListWireResponse>;
    // What a try plans: the answer's bytes (the first try) or the list an earlier try read.
    using Source = std::variant<QByteArray, List>;

    struct Outcome
    {
        // The reason when the answer is not a notes list; the plan is then empty.
        std::optional<QString> decodeError;
        // Entries of the list that could not be read and were left out: where and why. Only the
        // try that read the answer tells them.
        QStringList skipped;
        // The list read, for a later try (null when the answer is no list).
        List list;
        PlumetStore::MergePlan merge;
    };

    // `removedFiles`: notes whose file was removed here and whose remote delete is unconfirmed
    // (the service's file of them is left out); `skipping`: notes deleted here whose live entries
    // are left out. Bytes handed over by move are freed once parsed, before the notes are made.
    static Outcome run(Source source, QList<Plumet> basis, const QSet<QUuid> &removedFiles,
                       const QSet<QUuid> &skipping);
    // run() on a thread of the application's pool; finished() then comes on this object's thread,
    // through its event loop, and outcome() holds the result. The object must live until then.
    void start(Source source, QList<Plumet> basis, QSet<QUuid> removedFiles, QSet<QUuid> skipping);
    Outcome &outcome() { return *m_outcome; }

Q_SIGNALS:
    void finished();

private:
    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
};
