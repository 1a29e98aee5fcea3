/*
 * Sorts note lists into display order and drops repeated identifiers. Each sort first builds one
 * small key per note (pinned flag, update time in milliseconds, id) together with the note's
 * index, stable-sorts those keys, then fills a new list in key order, so each note is moved or
 * copied only once. Duplicate removal marks losers in a drop list that withoutDropped then
 * filters.
 */
#include "notes/PlumetOrder.h"

#include <QHash>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// The notes whose `drop` entry is false, in their order.
QList<Plumet> withoutDropped(QList<Plumet> plumets, const QList<bool> &drop, qsizetype kept)
{
    QList<Plumet> result;
    result.reserve(kept);
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        if (!drop[i])
            result.append(std::move(plumets[i]));
    }
    return result;
}

// Pinned notes first, then the latest change first; the identifier settles a tie.
struct DisplayKey
{
    bool pinned;
    // Compared as whole milliseconds, so two changes within the same millisecond fall through to
    // the identifier.
    qint64 updated;
    QUuid id;

    explicit DisplayKey(const Plumet &p)
        : pinned(p.pinned)
        , updated(p.updatedAt.toMSecsSinceEpoch())
        , id(p.id)
    {
    }
};

bool displayedBefore(const DisplayKey &a, const DisplayKey &b)
{
    if (a.pinned != b.pinned)
        return a.pinned;
    if (a.updated != b.updated)
        return a.updated > b.updated;
    // Equal pin flag and time: the note whose canonical id text sorts first comes first.
    return Plumet::idLess(a.id, b.id);
}

// A note's place in a list being sorted for display: its key, taken once, and where it is now.
struct OrderKey
{
    DisplayKey key;
    qsizetype index;
};

void sortForDisplay(std::vector<OrderKey> &keys)
{
    std::stable_sort(keys.begin(), keys.end(),
                     [](const OrderKey &a, const OrderKey &b) { return displayedBefore(a.key, b.key); });
}

} // namespace

namespace PlumetOrder {

QList<Plumet> withoutDuplicates(QList<Plumet> plumets)
{
    QHash<QUuid, qsizetype> seen;
    seen.reserve(plumets.size());
    QList<bool> drop(plumets.size(), false);
    bool any = false;
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        const auto it = seen.constFind(plumets[i].id);
        if (it == seen.constEnd()) {
            seen.insert(plumets[i].id, i);
            continue;
        }
        any = true;
        // Strictly later wins; on equal times the copy seen first stays. Example: A at index 0
        // (t=5), A at index 2 (t=9): index 0 is dropped and `seen` now points at 2.
        if (plumets[i].updatedAt > plumets[*it].updatedAt) {
            drop[*it] = true;
            seen[plumets[i].id] = i;
        } else {
            drop[i] = true;
        }
    }
    if (!any)
        return plumets;
    // One survivor per distinct identifier, so the size of `seen` is exactly the kept count.
    return withoutDropped(std::move(plumets), drop, seen.size());
}

bool isInDisplayOrder(const QList<Plumet> &plumets)
{
    for (qsizetype i = 1; i < plumets.size(); ++i) {
        if (displayedBefore(DisplayKey(plumets[i]), DisplayKey(plumets[i - 1])))
            return false;
    }
    return true;
}

QList<Plumet> keptInDisplayOrder(QList<Plumet> plumets, const QList<bool> &drop)
{
    std::vector<OrderKey> keys;
    keys.reserve(plumets.size());
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        // A non-empty `drop` must have one entry per note.
        if (drop.isEmpty() || !drop[i])
            keys.push_back({DisplayKey(plumets[i]), i});
    }
    sortForDisplay(keys);
    QList<Plumet> sorted;
    sorted.reserve(qsizetype(keys.size()));
    for (const OrderKey &k : keys)
        sorted.append(std::move(plumets[k.index]));
    return sorted;
}

QList<Plumet> withNoteInDisplayOrder(const QList<Plumet> &list, qsizetype at, Plumet note)
{
    std::vector<OrderKey> keys;
    keys.reserve(size_t(list.size()) + 1);
    for (qsizetype i = 0; i < list.size(); ++i)
        keys.push_back({DisplayKey(i == at ? note : list.at(i)), i});
    if (at == list.size())
        keys.push_back({DisplayKey(note), at});
    sortForDisplay(keys);
    QList<Plumet> sorted;
    sorted.reserve(qsizetype(keys.size()));
    for (const OrderKey &k : keys) {
        // The entry at `at` is the new note, moved in; every other note is copied from the shared
        // list.
        if (k.index == at)
            sorted.append(std::move(note));
        else
            sorted.append(list.at(k.index));
    }
    return sorted;
}

} // namespace PlumetOrder
