#pragma once

#include "notes/Plumet.h"

#include <QList>

// The display order of a list of notes (pinned first, then the later change, then the identifier),
// shared by the store's edits, loads and merges.
namespace PlumetOrder {

// From this many notes a load or a merge frees enough heap to be worth giving back.
constexpr qsizetype kLargeList = 500;

// Keeps one note per identifier (the latest change) should the file hold the same one twice.
QList<Plumet> withoutDuplicates(QList<Plumet> plumets);
bool isInDisplayOrder(const QList<Plumet> &plumets);
// The notes whose `drop` entry is false (all of them when `drop` is empty), in display order, moved
// into one new list: the only list a merge allocates.
QList<Plumet> keptInDisplayOrder(QList<Plumet> plumets, const QList<bool> &drop);
// `list` with the note at `at` replaced by `note` (added when `at` is the list's size), in display
// order. The list is only read: the panel's view shares it, and changing it in place would first
// copy every note (implicit sharing). Each note is copied once, into the new list.
QList<Plumet> withNoteInDisplayOrder(const QList<Plumet> &list, qsizetype at, Plumet note);

} // namespace PlumetOrder
