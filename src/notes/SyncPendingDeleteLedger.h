#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

class PlumetStore;

// The sync engine's deletions of notes and of their files that the service has not confirmed, per
// account: in the account's SyncPendingDeletes files, and in memory for those whose file could not
// be written (kept for this run only). `file` is SyncPendingDeletes::fileName or
// attachmentsFileName; without a store only the memory is used.
class SyncPendingDeleteLedger
{
public:
    QSet<QUuid> ids(const PlumetStore *store, const QString &scope, const char *file) const;
    void add(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id);
    void remove(const PlumetStore *store, const QString &scope, const char *file, const QUuid &id);

private:
    static QString accountFolder(const PlumetStore &store, const QString &scope);

    // Per account folder and file.
    QHash<QString, QSet<QUuid>> m_unsaved;
};
