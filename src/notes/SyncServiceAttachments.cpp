#include "foundation/AnalyticsHook.h"
#include "notes/NotesService.h"
#include "notes/PlumetStore.h"
#include "notes/SyncAnswer.h"
#include "notes/SyncError.h"
#include "notes/SyncPendingDeletes.h"
#include "notes/SyncService.h"
#include "platform/OwnFiles.h"

#include <QFile>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// The sync engine's transfer of attachment files: the file part of an upload and the download.

namespace {

bool sameFile(const Plumet::Attachment &a, const Plumet::Attachment &b)
{
    return a.filename == b.filename && a.sizeBytes == b.sizeBytes && a.localPath == b.localPath;
}

// The whole record: a download belongs to the note only while nothing of it changed.
bool sameRecord(const Plumet::Attachment &a, const Plumet::Attachment &b)
{
    return sameFile(a, b) && a.mimeType == b.mimeType && a.remoteKey == b.remoteKey;
}
} // namespace

QCoro::Task<SyncService::FileUpload> SyncService::uploadFile(QUuid id, Plumet::Attachment attachment, Binding *binding)
{
    const QPointer<SyncService> self(this);
    // Only the note's own file in its own folder is sent; anything else there counts as missing.
    if (!m_store || !m_store->isOwnAttachmentFile(id, *attachment.localPath))
        co_return FileUpload{SyncError::fileNotFound(attachment.filename).errorDescription(), false};
    const QString deviceId = binding->deviceId;
    // Opened step by step from the account folder: a link planted on the way meanwhile is not
    // followed either.
    const QString accountFolder = m_store->attachmentsHome();
    const Sender sendFile = [notes = m_notes, id, attachment, deviceId, accountFolder](QString token) {
        return notes.uploadAttachment(id, attachment, token, deviceId, accountFolder);
    };
    const NotesService::Answer file = co_await withRecovery(binding, sendFile);
    if (!self)
        co_return FileUpload{};
    FileUpload out{SyncAnswer::errorOf(file), false};
    if (!out.failure) {
        if (!stillBound(*binding))
            co_return FileUpload{std::nullopt, true};
        const auto now = m_store->plumet(id);
        // Only the file that was sent is marked, not one that replaced it meanwhile. It is now the
        // service's file of the note, so an unconfirmed removal of an older one must not be retried.
        if (now && now->attachment && sameFile(*now->attachment, attachment)) {
            m_store->markAttachmentUploaded(id);
            m_pendingDeleteLedger.remove(m_store, binding->scope, SyncPendingDeletes::attachmentsFileName, id);
        } else if (now && !now->attachment) {
            // Removed while it was on its way: the service now holds a file the note no longer has.
            // The next push deletes it (the note's change asks for one).
            m_pendingDeleteLedger.add(m_store, binding->scope, SyncPendingDeletes::attachmentsFileName, id);
        }
    }
    co_return out;
}

QCoro::Task<std::optional<QString>> SyncService::downloadAttachment(Plumet plumet)
{
    const QPointer<SyncService> self(this);
    if (!plumet.attachment)
        co_return std::nullopt;
    if (!m_store)
        throw SyncError::notReady();
    // A link or a pipe planted at the note's file, or a link on the way to it, is not it: the
    // download replaces it.
    if (plumet.attachment->localPath && m_store->isOwnAttachmentFile(plumet.id, *plumet.attachment->localPath))
        co_return plumet.attachment->localPath;

    const SessionRead session = co_await readSession();
    if (!self)
        co_return std::nullopt;
    if (!m_store)
        throw SyncError::notReady();
    if (session.outcome == SessionRead::Outcome::unreadable)
        throw SyncError::notReady();
    const QString deviceId = m_deviceId ? m_deviceId() : QString();
    if (session.outcome == SessionRead::Outcome::none || deviceId.isEmpty())
        throw SyncError::notAuthenticated();
    const auto scope = m_store->currentAccountScope();
    if (!scope || PlumetStore::normalizedScope(session.accountId) != scope)
        throw SyncError::notReady();

    const QString filename = plumet.attachment->filename;
    const QString partPath = m_store->downloadPartPath(plumet.id, filename);
    // Only a file of its own: a link or a pipe planted at the path is set aside, never written
    // through or waited on.
    const int partFd = OwnFiles::openForWriting(partPath);
    QFile part;
    if (partFd < 0)
        throw SyncError::fileUnreadable(QString::fromLocal8Bit(std::strerror(errno)));
    if (!part.open(partFd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(partFd);
        throw SyncError::fileUnreadable(part.errorString());
    }
    ::fchmod(partFd, 0600);

    NotesService::Answer a = co_await m_notes.download(plumet.id, session.token, deviceId, &part);
    // Every byte on the disk before the file may take the note's place: the last ones written (a
    // full disk) fail only here.
    if (a.isSuccess() && a.fileError.isEmpty() && part.isOpen() && (!part.flush() || ::fsync(part.handle()) != 0))
        a.fileError
            = part.error() != QFileDevice::NoError ? part.errorString() : QString::fromLocal8Bit(std::strerror(errno));
    part.close();
    if (!self) {
        QFile::remove(partPath);
        co_return std::nullopt;
    }
    std::optional<SyncError> failure = SyncAnswer::syncErrorOf(a);
    if (!failure && (!m_store || m_store->currentAccountScope() != scope))
        failure = SyncError::notReady();
    if (!failure) {
        // Another device may have replaced or removed the file while these bytes came: they are
        // the note's only while it still holds the file that was asked for.
        const auto now = m_store->plumet(plumet.id);
        if (!now || !now->attachment || !sameRecord(*now->attachment, *plumet.attachment))
            failure = SyncError::notReady();
    }
    if (failure) {
        QFile::remove(partPath);
        throw *failure;
    }
    QString path;
    try {
        path = m_store->adoptDownloadedAttachment(plumet.id, filename);
    } catch (...) {
        QFile::remove(partPath);
        throw;
    }
    AnalyticsHook::track(QStringLiteral("attachment_downloaded"),
                         {{QStringLiteral("size_bytes"), plumet.attachment->sizeBytes}});
    co_return path;
}
