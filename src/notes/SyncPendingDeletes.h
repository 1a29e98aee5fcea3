#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

// Deletions made on this device that the notes service has not yet confirmed, kept per account in
// a small JSON file (an array of lower-case ids) beside the account's notes file: one file for
// deleted notes, one for removed attachment files (named by their note's id). Each change rewrites
// the file atomically. A file that cannot be read is set aside, never overwritten.
class SyncPendingDeletes
{
public:
    static constexpr auto fileName = "pending-deletes.json";
    static constexpr auto attachmentsFileName = "pending-attachment-deletes.json";

    // The file of that name inside an account folder.
    explicit SyncPendingDeletes(const QString &accountFolder, const char *name = fileName);

    QSet<QUuid> ids() const;
    // False when the file could not be written (the id is then kept only for this run).
    bool add(const QUuid &id);
    bool remove(const QUuid &id);

    QString filePath() const { return m_path; }

private:
    bool write(const QSet<QUuid> &ids) const;

    QString m_path;
};
