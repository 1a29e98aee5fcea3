#pragma once

#include "notes/SaveFailure.h"

#include <QSet>
#include <QString>
#include <QUuid>

// Deletions made on this device that the notes service has not yet confirmed, kept per account in
// a small JSON file (an array of lower-case ids) beside the account's notes file: one file for
// deleted notes, one for removed attachment files (named by their note's id). Each change rewrites
// the file atomically; a write that fails (a full disk) leaves the file as it was. A file that cannot
// be read, or anything that is not a file there (a folder), is set aside, never overwritten.
class SyncPendingDeletes
{
public:
    static constexpr auto fileName = "pending-deletes.json";
    static constexpr auto attachmentsFileName = "pending-attachment-deletes.json";

    // The file of that name inside an account folder.
    explicit SyncPendingDeletes(const QString &accountFolder, const char *name = fileName);

    QSet<QUuid> ids() const;
    // False when the file could not be written (`failure` then says why, and the file is as it was).
    bool add(const QUuid &id, SaveFailure *failure = nullptr);
    bool addAll(const QSet<QUuid> &ids, SaveFailure *failure = nullptr);
    bool remove(const QUuid &id, SaveFailure *failure = nullptr);

    QString filePath() const { return m_path; }

private:
    bool write(const QSet<QUuid> &ids, SaveFailure *failure) const;

    QString m_path;
};
