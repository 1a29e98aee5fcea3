#include "notes/PlumetStore.h"

#include "notes/LocalFiles.h"
#include "notes/SyncEngineLink.h"
#include "platform/Clock.h"
#include "platform/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

QDateTime now() { return Clock::shared().now(); }

} // namespace

// --- recovery: a damaged notes file, interrupted deletes and the leftovers of a kill ------------

void PlumetStore::setCorruptFileAside()
{
    // What cannot be read is kept beside the notes file so the next save cannot destroy it.
    const QString stamp = now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = m_storeURL + QStringLiteral(".corrupt-") + stamp;
    QString target = stem;
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = stem + u'-' + QString::number(n);
    if (QFile::rename(m_storeURL, target)) {
        m_log.error(QStringLiteral("unreadable notes file moved aside as ") + QFileInfo(target).fileName());
        return;
    }
    m_saveSuspended = true;
    m_log.error(QStringLiteral("unreadable notes file could not be moved aside; changes stay in memory only"));
}

// A note whose delete was recorded while a kill stopped the store before it saved the file
// without it: the user deleted it, so it goes now (its folder goes with the leftovers).
bool PlumetStore::finishInterruptedDeletes()
{
    if (!m_syncService)
        return true;
    const QSet<QUuid> pending = m_syncService->pendingDeletes();
    if (pending.isEmpty())
        return true;
    const qsizetype before = m_plumets.size();
    m_plumets.removeIf([&pending](const Plumet &p) { return pending.contains(p.id); });
    if (m_plumets.size() == before)
        return true;
    m_log.info(QStringLiteral("finished %1 interrupted note deletions").arg(before - m_plumets.size()));
    Q_EMIT plumetsChanged();
    // The leftovers are judged against this list: it must be on disk first.
    return save() && m_writer.finish();
}

// What a kill interrupted around a note's file:
// - a replace whose notes file names the new copy beside the note's file: the copy takes the file's
//   place now (or already has: the file's own path is recorded again);
// - a removal of an uploaded file whose remote delete was recorded before the notes file without
//   the file reached the disk: the record still holds the uploaded file, so the remote delete is
//   dropped, and this device and the service keep the file alike.
bool PlumetStore::finishInterruptedReplaces()
{
    if (m_syncService) {
        for (const QUuid &id : m_syncService->pendingAttachmentDeletes()) {
            const qsizetype i = indexOf(id);
            if (i >= 0 && m_plumets.at(i).attachment && m_plumets.at(i).attachment->remoteKey)
                m_syncService->forgetPendingAttachmentDelete(id);
        }
    }
    int finished = 0;
    for (Plumet &p : m_plumets) {
        if (!p.attachment || !p.attachment->localPath)
            continue;
        const QString landing = QDir::cleanPath(*p.attachment->localPath);
        const QFileInfo info(landing);
        const QString folder = attachmentFolder(p.id);
        if (info.path() != folder || !LocalFiles::isBesideOf(info.fileName(), p.attachment->filename))
            continue;
        const QString target = folder + u'/' + p.attachment->filename;
        const bool landed = OwnFiles::exists(landing);
        if (landed && ::rename(QFile::encodeName(landing).constData(), QFile::encodeName(target).constData()) != 0)
            continue; // the record keeps naming the copy, which is whole
        if (!landed && !OwnFiles::exists(target))
            continue;
        p.attachment->localPath = target;
        ++finished;
    }
    if (finished == 0)
        return true;
    m_log.info(QStringLiteral("finished %1 interrupted attachment replacements").arg(finished));
    Q_EMIT plumetsChanged();
    return save() && m_writer.finish();
}
