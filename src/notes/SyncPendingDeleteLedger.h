#pragma once

#include "notes/SaveFailure.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class PlumetStore;

// The sync engine's deletions of notes and of their files that the service has not confirmed, per
// account: in the account's SyncPendingDeletes files, and in memory for those whose file could not
// be written (a full disk), until a later write succeeds: every change of the ledger, every read
// of it by a pass and saveUnsaved() try again. `file` is SyncPendingDeletes::fileName or
// attachmentsFileName; without a store only the memory is used. A failed write is logged once per
// reason: the tries that follow add nothing to the log until one succeeds or the reason changes.
class SyncPendingDeleteLedger
{
public:
    QSet<QUuid> ids(const PlumetStore *store, const QString &scope, const char *file) const;
    void add(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id);
    void remove(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id);
    // Writes what is held in memory for the store's accounts; why some of it is not on disk, or
    // none when all of it is.
    std::optional<SaveFailure> saveUnsaved(const PlumetStore *store) const;

private:
    static QString accountFolder(const PlumetStore &store, const QString &scope);
    // Tries to write the ids held for `key` (scope and file); true when none are left in memory.
    bool flush(const PlumetStore &store, const QString &key, SaveFailure *failure = nullptr) const;

    // Per account folder and file ("<scope>/<file>"). Written by the const reads too: they retry.
    mutable QHash<QString, QSet<QUuid>> m_unsaved;
    // The reason last logged per account folder and file, until a write succeeds.
    mutable QHash<QString, QString> m_logged;
};
