#include "notes/PlumetStore.h"

#include "notes/NotesFile.h"
#include "notes/PlumetOrder.h"
#include "notes/SyncEngineLink.h"
#include "platform/OwnFiles.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <utility>

using namespace PlumetOrder;

// --- the notes file ----------------------------------------------------------------------------

std::optional<QList<Plumet>> PlumetStore::load()
{
    // The version read is the one the next save may replace: taken before the read, so a change
    // made meanwhile is read again before that save.
    const std::optional<FileStamp> stamp = FileStamp::of(m_storeURL);
    std::optional<QList<Plumet>> plumets = readNotesFile();
    // A file that was not read is either gone (set aside) or may not be written over at all.
    m_writer.expect(m_storeURL, plumets ? stamp : FileStamp::of(m_storeURL));
    return plumets;
}

std::optional<QList<Plumet>> PlumetStore::readNotesFile()
{
    // A link or a pipe at the path is set aside and counts as no file: never read through, never a
    // wait for a writer that does not come.
    const OwnFiles::Read file = OwnFiles::read(m_storeURL);
    if (file.outcome == OwnFiles::Read::Outcome::missing)
        return std::nullopt;
    if (file.outcome == OwnFiles::Read::Outcome::failed && (file.errorNumber == EACCES || file.errorNumber == EPERM)) {
        // Not damaged content: the file stays where it is, nothing is written over it or beside
        // it, and it is read again (see retrySaves()) until it can be.
        if (!m_retrying)
            m_log.error(QStringLiteral("load error: the notes file may not be read (") + file.error
                        + QStringLiteral("); it is left as it is, and nothing is saved until it can be read"));
        m_notesFileUnreadable = true;
        m_saveSuspended = true;
        updateSaveProblem();
        scheduleRetry();
        return std::nullopt;
    }
    if (file.outcome == OwnFiles::Read::Outcome::failed) {
        m_log.error(QStringLiteral("load error: ") + file.error);
        setCorruptFileAside();
        return std::nullopt;
    }
    QString reason;
    std::optional<QList<Plumet>> plumets = NotesFile::decode(file.bytes, &reason);
    if (!plumets) {
        m_log.error(QStringLiteral("load error: ") + reason);
        setCorruptFileAside();
        return std::nullopt;
    }
    dropForeignAttachmentPaths(*plumets);
    return inDisplayOrder(withoutDuplicates(std::move(*plumets)));
}

// The notes file is not the one the store read or wrote last: another copy of the program saved
// it (a home shared by two computers), or its folder went away and came back with other contents.
// Its notes join the list by the rules of a pull (the later edit of a note wins; a note only one
// side has is kept; a note deleted here stays deleted), and the list is then saved over it.
void PlumetStore::mergeChangedFile()
{
    const std::optional<QList<Plumet>> theirs = load();
    if (!theirs) {
        m_log.error(QStringLiteral("the notes file was changed by another writer and could not be read"));
        save();
        return;
    }
    const qsizetype added = mergeNotesOf(*theirs);
    m_log.error(QStringLiteral("the notes file was changed by another writer: merged its %1 notes, %2 of them new here")
                    .arg(theirs->size())
                    .arg(added));
    save();
}

qsizetype PlumetStore::mergeNotesOf(const QList<Plumet> &theirs)
{
    const QSet<QUuid> deletedHere = m_syncService ? m_syncService->pendingDeletes() : QSet<QUuid>();
    QSet<QUuid> ours;
    for (const Plumet &p : std::as_const(m_plumets))
        ours.insert(p.id);
    qsizetype added = 0;
    for (const Plumet &p : theirs)
        added += ours.contains(p.id) || deletedHere.contains(p.id) ? 0 : 1;
    MergePlan plan = planMerge(m_plumets, theirs, deletedHere, {});
    if (plan.changed) {
        m_plumets = std::move(plan.plumets);
        Q_EMIT plumetsChanged();
    }
    return added;
}

bool PlumetStore::save()
{
    m_syncMarksPending = false;
    if (!m_currentAccountScope)
        return true;
    if (m_saveSuspended) {
        m_log.error(
            m_notesFileUnreadable
                ? QStringLiteral("save error: the notes file may not be read; changes stay in memory until it "
                                 "can be")
                : QStringLiteral("save error: the notes file holds unreadable content that was not moved aside"));
        m_lastSaveFailed = true;
        updateSaveProblem();
        return false;
    }
    if (m_syncService)
        m_pendingDeletesFailure = m_syncService->savePendingDeletes();
    // The list of this moment, shared with the store's until the next edit changes it: the worker
    // serialises and writes it, so a long list does not hold the event loop for either. A failure
    // is logged when it comes, and the list stays in memory for the next save, or the retry.
    m_newestWriteIsRetry = m_retrying;
    m_writer.write(m_storeURL, m_plumets);
    updateSaveProblem();
    scheduleRetry();
    return true;
}

void PlumetStore::finishPendingSaves()
{
    // What the written saves set off (a copy put in place) may save again.
    do {
        m_writer.finish();
    } while (!m_writer.isIdle());
    // Every ending that waits for the saves tries a failed one once more: the disk may have room by
    // now, and the wait for the next retry would not come.
    if (!savesFailing())
        return;
    retrySaves();
    do {
        m_writer.finish();
    } while (!m_writer.isIdle());
}

bool PlumetStore::savesFailing() const
{
    return m_currentAccountScope
        && (m_notesFileUnreadable || (!m_saveSuspended && (m_lastSaveFailed || m_pendingDeletesFailure)));
}

void PlumetStore::retrySaves()
{
    if (!savesFailing())
        return;
    m_retrying = true;
    if (m_notesFileUnreadable) {
        readUnreadableFileAgain();
    } else if (m_lastSaveFailed) {
        save();
    } else if (m_syncService) {
        m_pendingDeletesFailure = m_syncService->savePendingDeletes();
        updateSaveProblem();
        scheduleRetry();
    } else {
        m_pendingDeletesFailure.reset();
        updateSaveProblem();
    }
    m_retrying = false;
}

// The notes file could not be read for want of permission: once it can, its notes join the ones
// in memory (the notes made meanwhile) as another writer's would, and saves resume.
void PlumetStore::readUnreadableFileAgain()
{
    m_notesFileUnreadable = false;
    const std::optional<QList<Plumet>> theirs = load();
    if (m_notesFileUnreadable)
        return; // still not; load() waits for the next try
    m_saveSuspended = false;
    m_log.info(QStringLiteral("the notes file can be read again"));
    if (theirs)
        mergeNotesOf(*theirs);
    save();
}

void PlumetStore::scheduleRetry()
{
    if (!savesFailing()) {
        m_retryTimer.stop();
        m_retryDelayMs = m_retry.firstMs;
        return;
    }
    if (m_retryTimer.isActive())
        return;
    m_retryTimer.start(m_retryDelayMs);
    m_retryDelayMs = std::min(m_retryDelayMs * 2, std::max(m_retry.longestMs, m_retry.firstMs));
}

void PlumetStore::forgetSaveFailures()
{
    m_saveSuspended = false;
    m_notesFileUnreadable = false;
    m_lastSaveFailed = false;
    m_saveFailure.reset();
    m_loggedSaveError.clear();
    m_pendingDeletesFailure.reset();
    scheduleRetry();
    updateSaveProblem();
}

QString PlumetStore::saveProblemText(const SaveFailure &failure)
{
    QString why;
    switch (failure.errorNumber) {
    case ENOSPC: why = QStringLiteral("the disk is full"); break;
    case EDQUOT: why = QStringLiteral("your disk quota is used up"); break;
    case EROFS: why = QStringLiteral("the disk is read-only"); break;
    case EACCES:
    case EPERM: why = QStringLiteral("it may not write to its folder"); break;
    case EIO: why = QStringLiteral("the disk reports an error"); break;
    case EISDIR: why = QStringLiteral("a folder is where its file should be"); break;
    default:
        // The system's own words ("Too many open files"), as a part of the sentence.
        why = failure.reason.trimmed();
        while (why.endsWith(u'.'))
            why.chop(1);
        if (why.size() > 1 && why.at(0).isUpper() && why.at(1).isLower())
            why[0] = why.at(0).toLower();
        if (why.isEmpty())
            why = QStringLiteral("the file could not be written");
        break;
    }
    return QStringLiteral("Plumetta can't save your notes: ") + why + u'.';
}

void PlumetStore::updateSaveProblem()
{
    QString sentence;
    if (m_currentAccountScope && m_notesFileUnreadable)
        sentence = QStringLiteral("Plumetta can't read your notes file: it may not read it.");
    else if (m_currentAccountScope && m_lastSaveFailed && m_saveSuspended)
        sentence = QStringLiteral("Plumetta can't save your notes: their file can't be read and couldn't be moved "
                                  "aside.");
    else if (m_currentAccountScope && m_lastSaveFailed)
        sentence = saveProblemText(m_saveFailure.value_or(SaveFailure{}));
    else if (m_currentAccountScope && m_pendingDeletesFailure)
        sentence = saveProblemText(*m_pendingDeletesFailure);
    if (sentence == m_saveProblem)
        return;
    m_saveProblem = sentence;
    Q_EMIT saveProblemChanged();
}

// A file or folder that the last save stopped naming goes once that save is on disk, so a kill in
// between never leaves the notes file naming a file that is gone.
void PlumetStore::removeAfterSave(const QString &path, bool folder)
{
    if (!m_writer.isIdle()) {
        m_removeAfterSave.append({path, folder});
        return;
    }
    if (folder)
        removeNoteFolderNow(path);
    else
        removeFileNow(path);
}

void PlumetStore::onSavesWritten(bool lastSucceeded)
{
    if (std::exchange(m_fileChangedElsewhere, false)) {
        mergeChangedFile();
        return;
    }
    m_lastSaveFailed = !lastSucceeded;
    if (lastSucceeded) {
        m_saveFailure.reset();
        m_loggedSaveError.clear();
    }
    updateSaveProblem();
    scheduleRetry();
    // A failed write leaves the older file, which may still name them: they wait for one that works.
    if (!lastSucceeded)
        return;
    if (placeLandedCopies()) {
        Q_EMIT plumetsChanged();
        save();
    }
    if (m_removeAfterSave.isEmpty())
        return;
    // What the notes file names now stays, even when an earlier save had dropped it (a file
    // attached again since).
    QSet<QString> named;
    for (const Plumet &p : std::as_const(m_plumets)) {
        if (p.attachment && p.attachment->localPath)
            named.insert(QDir::cleanPath(*p.attachment->localPath));
    }
    const auto waiting = std::exchange(m_removeAfterSave, {});
    for (const auto &[path, folder] : waiting) {
        if (!folder) {
            if (!named.contains(path))
                removeFileNow(path);
            continue;
        }
        const QString prefix = path + u'/';
        const bool stillNamed = std::any_of(named.cbegin(), named.cend(),
                                            [&prefix](const QString &file) { return file.startsWith(prefix); });
        if (!stillNamed)
            removeNoteFolderNow(path);
    }
}
