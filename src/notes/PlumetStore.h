#pragma once

#include "foundation/Log.h"
#include "notes/NotesFileWriter.h"
#include "notes/Plumet.h"
#include "notes/PlumetStoreError.h"
#include "notes/PlumetTheme.h"
#include "notes/SaveFailure.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <optional>
#include <sys/types.h>

class SyncEngineLink;

// The single owner of the notes in memory and of their files. Lives on the main thread.
//
// Signed out, notes live in memory only, and go into the account signed in next; with an account
// active they are kept in <base>/Accounts/<scope>/plumets.json with one folder per note under
// Attachments beside it. Every change is written at once, whole and atomically. Failures of the
// file system are logged (category "store") and never lose what is in memory.
//
// A save that fails (a full disk) is made again by itself: soon, then with a wait that grows while
// it keeps failing, and once more when the store finishes its saves (the end of the program, an
// account switch); meanwhile saveProblem() says so for the user.
//
// The process may be killed at any moment, so the notes file must never name a file that is
// gone: a change that drops files is saved first, and its files are deleted after. What a kill
// leaves behind (a temporary notes file, attachment files no note names, empty note folders, a
// note whose delete was recorded but not yet saved) is cleared when an account is loaded.
class PlumetStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString storeURL READ storeURL NOTIFY storeURLChanged)
    Q_PROPERTY(QString attachmentsRoot READ attachmentsRoot NOTIFY attachmentsRootChanged)
    Q_PROPERTY(bool didConsumeLegacyStore READ didConsumeLegacyStore NOTIFY didConsumeLegacyStoreChanged)

public:
    static constexpr int plumetLimit = 9999;
    static constexpr qint64 fileSizeLimit = 10737418240LL;
    static constexpr qint64 storageLimit = 10737418240LL;

    // Milliseconds: how soon a failed save is made again, and the longest wait between tries while
    // it keeps failing (the wait doubles each time).
    struct SaveRetry
    {
        int firstMs = 1000;
        int longestMs = 5000;
    };

    // Starts signed out; reads nothing.
    explicit PlumetStore(QObject *parent = nullptr);
    explicit PlumetStore(SaveRetry retry, QObject *parent = nullptr);
    ~PlumetStore() override;

    // --- state ---------------------------------------------------------------------------------
    // The notes in display order: pinned first, then the later updatedAt, then the id text.
    const QList<Plumet> &plumets() const { return m_plumets; }
    std::optional<Plumet> plumet(const QUuid &id) const;

    // Paths of the current state (absolute, no trailing slash).
    QString baseDirectory() const { return m_baseDirectory; }
    QString storeURL() const { return m_storeURL; }
    QString attachmentsRoot() const { return m_attachmentsRoot; }
    // The folder that holds one note's file.
    QString attachmentFolder(const QUuid &id) const;
    // Whether `path` names a file directly inside that note's folder: the only files of a note the
    // store and the engine read or write. A notes file from elsewhere (a backup, another home, an
    // edit) may name any other.
    bool isOwnAttachmentPath(const QUuid &id, const QString &path) const;
    // Whether the note's own file is there: such a path, and a regular file reached from the
    // account folder (signed out, the base folder) through no link and no mount
    // (OwnFiles::checkInside). Anything else counts as missing; a link or a mount on the way is
    // logged.
    bool isOwnAttachmentFile(const QUuid &id, const QString &path) const;
    // The folder that holds the attachments root: the account folder, or signed out the base folder.
    QString attachmentsHome() const;
    // The normalised scope of the active account; none while signed out.
    std::optional<QString> currentAccountScope() const { return m_currentAccountScope; }
    // <base>/Accounts/<scope>, or empty while signed out.
    QString currentAccountFolder() const;
    bool didConsumeLegacyStore() const { return m_didConsumeLegacyStore; }

    // The engine the edits notify; not owned, may be null. It must outlive the store.
    void setSyncService(SyncEngineLink *syncService) { m_syncService = syncService; }
    SyncEngineLink *syncService() const { return m_syncService; }

    // --- accounts ------------------------------------------------------------------------------
    // Switches to the folder of the given account, or to the signed-out state for none or an
    // identifier that is not an account identifier. Activating the current scope again does nothing.
    // Loading an account finishes what a kill interrupted (see above). From the signed-out state the
    // notes in memory become notes of the account, saved and still to be sent, with their files;
    // leaving an account takes none of its notes along.
    void activate(const std::optional<QString> &accountId);
    // Trimmed, must begin with "ca_"; every character outside A-Z a-z 0-9 . _ - becomes "_".
    static std::optional<QString> normalizedScope(const std::optional<QString> &accountId);

    // --- edits ---------------------------------------------------------------------------------
    // Throws PlumetStoreError::plumetLimitReached at 9,999 notes.
    Plumet createPlumet(const QString &title, const QString &text);
    void deletePlumet(const QUuid &id);
    void togglePin(const QUuid &id);
    void setPinned(const QUuid &id, bool pinned);
    void setColor(const QUuid &id, std::optional<PlumetTheme::Paper> paper);
    void updateTitle(const QUuid &id, const QString &title);
    void updateText(const QUuid &id, const QString &text);

    // --- attachments ---------------------------------------------------------------------------
    // Copies the file into the note's folder and makes it the note's attachment. Throws
    // PlumetStoreError (plumetNotFound, fileTooLarge, storageQuotaExceeded) or PlumetFileError;
    // on any failure the note and its present file are unchanged.
    void attachFile(const QUuid &id, const QString &sourcePath);
    void removeAttachment(const QUuid &id);
    // Stores downloaded bytes as the note's local file; returns its absolute path. Throws
    // PlumetStoreError::plumetNotFound or PlumetFileError; on failure the note is unchanged.
    QString saveDownloadedAttachment(const QUuid &id, const QString &filename, const QByteArray &data);
    // The same for a download streamed to disk: downloadPartPath() gives the ".part" file to write
    // while the bytes arrive (creating the note's folder), adoptDownloadedAttachment() then puts it
    // in place as the note's local file. Same naming rules and errors; a failed adoption removes
    // the ".part" file and leaves the note unchanged.
    QString downloadPartPath(const QUuid &id, const QString &filename);
    QString adoptDownloadedAttachment(const QUuid &id, const QString &filename);
    // Sum of sizeBytes over every attachment in the list, downloaded or not.
    qint64 totalUsedBytes() const;
    // The media type of a file, from its last extension.
    static QString mimeType(const QString &path);
    // Throws fileTooLarge or storageQuotaExceeded when a file of `adding` bytes may not replace one
    // of `replaced` bytes while `used` bytes are stored.
    static void checkStorageLimits(qint64 used, qint64 replaced, qint64 adding);

    // --- server state --------------------------------------------------------------------------
    // Folds the server's live notes into the list: a server note wins only when it is newer. A
    // server note with a date the notes file cannot hold is left out (logged). The notes file is
    // written only when the list changed. The server's notes are moved into the list: pass them
    // with std::move where the caller has no further use for them.
    void mergeFromServer(QList<Plumet> serverPlumets, const QSet<QUuid> &skippingIDs,
                         const QSet<QUuid> &serverDeletedIDs);
    // The same in two halves, so that the work can be done off the main thread: planMerge() is a
    // pure function of the lists (any thread); applyMergeOf() puts its outcome in place on the
    // store's thread when the store still holds the list the plan started from, and otherwise
    // returns false without doing anything (plan again).
    struct MergePlan
    {
        bool changed = false;
        // The merged list in display order; when nothing changed, the list planned against.
        QList<Plumet> plumets;
        QList<QUuid> foldersToRemove;
        int unstorable = 0;
        bool largeServerList = false;
        // Notes kept over the service's version whose file there is not the note's own file, which
        // was never uploaded: the service holds an earlier file of them.
        QList<QUuid> earlierFileOnService;
    };
    static MergePlan planMerge(QList<Plumet> local, QList<Plumet> serverPlumets, const QSet<QUuid> &skippingIDs,
                               const QSet<QUuid> &serverDeletedIDs);
    bool applyMergeOf(const QList<Plumet> &basis, MergePlan plan);
    void setSyncState(const QUuid &id, Plumet::SyncState state);
    void markAttachmentUploaded(const QUuid &id);
    // While deferred (calls nest), the two marks above change the list at once but are written
    // with the next save, by flushSyncMarks() or when the last deferral ends, so a push of many
    // notes does not rewrite the file twice per note. A crash loses only marks: such a note is
    // pending again and is sent once more.
    void beginDeferringSyncMarks();
    void endDeferringSyncMarks();
    void flushSyncMarks();
    // Saves are written by a worker thread (see save()); this waits until every save made so far
    // is on disk, and runs the removals that were waiting for it. The store calls it itself when
    // it switches accounts and when it goes away.
    void finishPendingSaves();
    // Asks the engine for a pull soon and returns at once; the list changes later through the merge.
    void refreshFromServer(SyncEngineLink *sync);

    // --- saves ---------------------------------------------------------------------------------
    // While the notes file or a list of pending deletions of the account cannot be written: a
    // sentence for the user that says so and why. Empty once a save succeeds.
    QString saveProblem() const { return m_saveProblem; }
    // The sentence for a failure ("Plumetta can't save your notes: the disk is full.").
    static QString saveProblemText(const SaveFailure &failure);

    // The display order of the list.
    static QList<Plumet> inDisplayOrder(QList<Plumet> plumets);

Q_SIGNALS:
    // The list was replaced by a different one, or a note changed in place.
    void plumetsChanged();
    void storeURLChanged();
    void attachmentsRootChanged();
    // The active account changed (also to or from signed out).
    void currentAccountScopeChanged();
    void didConsumeLegacyStoreChanged();
    void saveProblemChanged();

private:
    qsizetype indexOf(const QUuid &id) const;
    void setPlumets(QList<Plumet> plumets);
    void setPaths(const QString &storeURL, const QString &attachmentsRoot);
    void consumeLegacyFlatStoreIfNeeded();
    QList<Plumet> adoptSignedOutNotes(QList<Plumet> carried, const QList<Plumet> &present);
    // The notes of the account's file; none when the file is missing or could not be read. The
    // version read is the one the writer may replace.
    std::optional<QList<Plumet>> load();
    std::optional<QList<Plumet>> readNotesFile();
    void mergeChangedFile();
    // Folds the notes of a notes file into the list by the rules of a pull; how many it added.
    qsizetype mergeNotesOf(const QList<Plumet> &theirs);
    void readUnreadableFileAgain();
    void setCorruptFileAside();
    // Forgets the file of each note whose record names anything but a regular file in its own
    // folder: the note is kept, its file counts as missing.
    void dropForeignAttachmentPaths(QList<Plumet> &plumets) const;
    // False when the repaired list could not be saved.
    bool finishInterruptedDeletes();
    void clearLeftovers();
    // The attachments root opened from its home as a folder of the home's file system (`device`),
    // not a link or a mount; -1 with errno set (ELOOP, EXDEV, ENOENT).
    int openAttachmentsRoot(dev_t *device) const;
    // Removes a note's folder (the files in it, then itself), reached one step at a time from the
    // account folder: a link or a mount on the way is left alone and logged. True when it is gone.
    bool removeNoteFolderNow(const QString &path);
    // Removes a file of a note's folder reached that way; anything else stays, logged.
    void removeFileNow(const QString &path) const;
    void logLeftAlone(int error, const QString &what) const;
    // False only when the notes file should have been written and was not.
    bool save();
    void saveSyncMark();
    void scheduleSyncSoon();
    void touch(Plumet &plumet);
    template <typename Change>
    void editInPlace(const QUuid &id, Change change);
    void removeNoteFolder(const QUuid &id);
    void removeOwnFile(const QString &path);
    static bool serverWins(const Plumet &server, const Plumet &local);
    void applyMerge(MergePlan plan);
    void removeAfterSave(const QString &path, bool folder);
    void placeAfterSave(const QUuid &id, const QString &landing, const QString &target);
    // True when a note's record changed (it names its file's own path now).
    bool placeLandedCopies();
    void removeIfUnnamed(const QString &path);
    // False when the repaired list could not be saved.
    bool finishInterruptedReplaces();
    void onSavesWritten(bool lastSucceeded);
    // Whether a save of the account failed and is still to be made again.
    bool savesFailing() const;
    // Makes the failed saves again: the pending deletions, and the notes file when it failed.
    void retrySaves();
    // Starts the wait for the next retry while saves fail; stops it, and starts the waits over,
    // once they do not.
    void scheduleRetry();
    void updateSaveProblem();
    // Forgets the failures of the account being left.
    void forgetSaveFailures();

    QList<Plumet> m_plumets;
    QString m_baseDirectory;
    QString m_storeURL;
    QString m_attachmentsRoot;
    std::optional<QString> m_currentAccountScope;
    // The last write of the notes file failed: the file may not hold the list in memory.
    bool m_lastSaveFailed = false;
    bool m_didConsumeLegacyStore = false;
    // Why the last write of the notes file failed, and the reason last logged (a retry that fails
    // for the same reason adds nothing to the log).
    std::optional<SaveFailure> m_saveFailure;
    QString m_loggedSaveError;
    // Why pending deletions are held in memory only, as the engine last answered.
    std::optional<SaveFailure> m_pendingDeletesFailure;
    QString m_saveProblem;
    const SaveRetry m_retry;
    int m_retryDelayMs = 0;
    QTimer m_retryTimer;
    // Set while a retry saves, and whether the newest write queued is a retry's.
    bool m_retrying = false;
    bool m_newestWriteIsRetry = false;
    // A write found the notes file changed by another writer: it is read and merged once the
    // writes in flight are through.
    bool m_fileChangedElsewhere = false;
    // Set when an unreadable notes file could not be moved aside: nothing may overwrite it.
    bool m_saveSuspended = false;
    // The notes file is there but may not be read (its permissions): it is read again on each
    // retry, and nothing is saved meanwhile.
    bool m_notesFileUnreadable = false;
    int m_syncMarkDeferrals = 0;
    bool m_syncMarksPending = false;
    Log m_log;
    SyncEngineLink *m_syncService = nullptr;
    // Files and folders that go once the notes file no longer names them (absolute paths; true
    // for a folder), waiting for the writes in flight.
    QList<std::pair<QString, bool>> m_removeAfterSave;
    // Copies that landed beside a note's file, to take its place once the notes file names them.
    struct Placement
    {
        QUuid id;
        QString landing;
        QString target;
    };
    QList<Placement> m_placeAfterSave;
    // Notes whose file at the service is an earlier one than the note's own, which has not been
    // uploaded (a replaced file): removing the note's file must delete that one too. Kept for this
    // run; the first pull of a launch finds them again (MergePlan::earlierFileOnService).
    QSet<QUuid> m_earlierFileOnService;
    NotesFileWriter m_writer;
};
