#include "notes/PlumetStore.h"

#include "foundation/AnalyticsHook.h"
#include "foundation/Tasks.h"
#include "notes/LocalFiles.h"
#include "notes/SyncEngineLink.h"
#include "platform/OwnFiles.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;

QString quoted(const QString &name) { return u'\u201C' + name + u'\u201D'; }

PlumetFileError fileError(const char *what, const QString &name, const QString &reason)
{
    return PlumetFileError(
        QStringLiteral("The file %1 couldn't be %2: %3").arg(quoted(name), QLatin1String(what), reason));
}

PlumetFileError folderError(const QString &name)
{
    return PlumetFileError(QStringLiteral("The folder for %1 couldn't be created.").arg(quoted(name)));
}

// Puts a finished download in place; rename(2) replaces a file at the target in one step. The
// ".part" file goes whatever happens.
void movePartIntoPlace(const QString &part, const QString &target, const QString &name)
{
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        const int error = errno;
        QFile::remove(part);
        throw fileError("saved", name, QString::fromLocal8Bit(std::strerror(error)));
    }
    Paths::makePrivateFile(target);
}

} // namespace

// --- attachments -------------------------------------------------------------------------------

void PlumetStore::removeNoteFolder(const QUuid &id) { removeAfterSave(attachmentFolder(id), true); }

bool PlumetStore::isOwnAttachmentPath(const QUuid &id, const QString &path) const
{
    if (m_attachmentsRoot.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString clean = QDir::cleanPath(path);
    const QString folder = attachmentFolder(id) + u'/';
    // Directly inside: a name without "/" after the folder's ("." and ".." are gone with the clean).
    return clean.startsWith(folder) && clean.size() > folder.size() && !clean.mid(folder.size()).contains(u'/');
}

QString PlumetStore::attachmentsHome() const { return m_attachmentsRoot.section(u'/', 0, -2); }

bool PlumetStore::isOwnAttachmentFile(const QUuid &id, const QString &path) const
{
    if (!isOwnAttachmentPath(id, path))
        return false;
    const int why = OwnFiles::checkInside(attachmentsHome(), path);
    if (why == ELOOP || why == EXDEV)
        m_log.error(why == ELOOP ? QStringLiteral("a note's file is reached through a link: it counts as missing")
                                 : QStringLiteral("a note's file is on a file system mounted inside the account "
                                                  "folder: it counts as missing"));
    return why == 0;
}

void PlumetStore::dropForeignAttachmentPaths(QList<Plumet> &plumets) const
{
    int dropped = 0;
    for (qsizetype i = 0; i < plumets.size(); ++i) {
        const Plumet &p = std::as_const(plumets)[i];
        if (!p.attachment || !p.attachment->localPath)
            continue;
        const QString &path = *p.attachment->localPath;
        // Looked at step by step from the account folder, without following or opening anything: a
        // link or a mount planted on the way (the note's folder a link to one elsewhere) would hand
        // out a file that is not the note's, and a pipe must not hold the launch. A missing file
        // stays named: the download brings it.
        if (isOwnAttachmentPath(p.id, path)) {
            const int why = OwnFiles::checkInside(attachmentsHome(), path);
            if (why != ELOOP && why != EXDEV && why != EINVAL)
                continue;
        }
        plumets[i].attachment->localPath.reset();
        ++dropped;
    }
    if (dropped > 0)
        m_log.error(QStringLiteral("load: %1 notes name a file that is not a file of their own in their folder "
                                   "(a link, a mount or something else on the way); those files count as missing")
                        .arg(dropped));
}

// The copy that landed beside the note's file takes that file's place once the notes file that
// names the copy is on disk; the notes file is then written again with the file's own path.
void PlumetStore::placeAfterSave(const QUuid &id, const QString &landing, const QString &target)
{
    m_placeAfterSave.append({id, landing, target});
    if (m_writer.isIdle() && placeLandedCopies()) {
        Q_EMIT plumetsChanged();
        save();
    }
}

bool PlumetStore::placeLandedCopies()
{
    bool moved = false;
    for (const Placement &placement : std::exchange(m_placeAfterSave, {})) {
        const qsizetype i = indexOf(placement.id);
        const bool stillNamed
            = i >= 0 && m_plumets.at(i).attachment && m_plumets.at(i).attachment->localPath == placement.landing;
        if (!stillNamed) {
            // Dropped or replaced again meanwhile: the copy goes, and the file it was to replace
            // goes too unless a note names it.
            removeIfUnnamed(placement.landing);
            removeIfUnnamed(placement.target);
            continue;
        }
        // rename(2) replaces whatever is at the target in one step, a link itself included. When it
        // fails the record keeps naming the copy, which is whole.
        if (::rename(QFile::encodeName(placement.landing).constData(), QFile::encodeName(placement.target).constData())
            != 0) {
            m_log.error(QStringLiteral("attachment could not take its place: ")
                        + QString::fromLocal8Bit(std::strerror(errno)));
            continue;
        }
        m_plumets[i].attachment->localPath = placement.target;
        moved = true;
    }
    return moved;
}

void PlumetStore::removeIfUnnamed(const QString &path)
{
    for (const Plumet &p : std::as_const(m_plumets)) {
        if (p.attachment && p.attachment->localPath && QDir::cleanPath(*p.attachment->localPath) == path)
            return;
    }
    removeFileNow(path);
}

void PlumetStore::removeOwnFile(const QString &path)
{
    // Only files in the store's own folders: a path read from the notes file never makes the
    // store delete something elsewhere.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (!absolute.startsWith(m_baseDirectory + u'/'))
        return;
    removeAfterSave(absolute, false);
}

qint64 PlumetStore::totalUsedBytes() const
{
    qint64 total = 0;
    for (const Plumet &p : m_plumets) {
        if (p.attachment)
            total += p.attachment->sizeBytes;
    }
    return total;
}

QString PlumetStore::mimeType(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot marks a hidden file, not an extension.
    const QString ext = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    static const QHash<QString, QString> types{
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")},
        {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("md"), QStringLiteral("text/plain")},
        {QStringLiteral("markdown"), QStringLiteral("text/plain")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
    };
    return types.value(ext, QStringLiteral("application/octet-stream"));
}

void PlumetStore::checkStorageLimits(qint64 used, qint64 replaced, qint64 adding)
{
    if (adding > fileSizeLimit)
        throw PlumetStoreError::fileTooLarge(adding, fileSizeLimit);
    // The file being replaced does not count against the new one.
    if (used - replaced + adding > storageLimit)
        throw PlumetStoreError::storageQuotaExceeded(used, adding, storageLimit);
}

void PlumetStore::attachFile(const QUuid &id, const QString &sourcePath)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        throw PlumetStoreError::plumetNotFound();
    const QFileInfo source(sourcePath);
    const QString name = source.fileName();
    if (!source.exists())
        throw PlumetFileError(
            QStringLiteral("The file %1 couldn't be opened because there is no such file.").arg(quoted(name)));
    if (!source.isFile())
        throw PlumetFileError(QStringLiteral("The item %1 is not a file.").arg(quoted(name)));

    const std::optional<Attachment> current = m_plumets.at(i).attachment;
    // Attaching the note's own file again changes nothing.
    if (current && current->localPath && LocalFiles::sameFile(*current->localPath, source.absoluteFilePath()))
        return;

    const qint64 size = source.size();
    checkStorageLimits(totalUsedBytes(), current ? current->sizeBytes : 0, size);

    // Folders of their own: a link planted in their place is set aside, never written through.
    Paths::ensurePrivateDir(QFileInfo(m_attachmentsRoot).path());
    OwnFiles::prepareFolder(m_attachmentsRoot);
    const QString folder = attachmentFolder(id);
    OwnFiles::prepareFolder(folder);
    const QString target = folder + u'/' + name;
    // A file already at the target (the note's own file of the same name, most often) is replaced
    // only once the notes file names the new one: until then a kill leaves the old record with the
    // old bytes. The new copy lands beside it and the record names that copy meanwhile.
    // (A folder there is not replaced: the copy then fails as before.)
    const bool occupied = OwnFiles::exists(target) && !QFileInfo(target).isDir();
    const QString landing = occupied ? LocalFiles::besidePath(target) : target;
    if (const auto failure = LocalFiles::copyReplacing(source.absoluteFilePath(), landing, kPrivateFile)) {
        switch (failure->step) {
        case LocalFiles::CopyFailure::Step::openSource: throw fileError("opened", name, failure->reason);
        case LocalFiles::CopyFailure::Step::readSource: throw fileError("read", name, failure->reason);
        case LocalFiles::CopyFailure::Step::writeTarget: break;
        }
        throw fileError("copied", name, failure->reason);
    }

    const QString mime = mimeType(name);
    // The service keeps the replaced file until the new one reaches it.
    if (current && current->remoteKey)
        m_earlierFileOnService.insert(id);
    Plumet &p = m_plumets[i];
    p.attachment = Attachment{name, mime, size, landing, std::nullopt};
    touch(p);
    Q_EMIT plumetsChanged();
    if (save()) {
        // The previous file goes once the file names the new one; one at the target is replaced
        // by the new copy instead.
        if (current && current->localPath
            && QDir::cleanPath(QFileInfo(*current->localPath).absoluteFilePath()) != target)
            removeOwnFile(*current->localPath);
        if (occupied)
            placeAfterSave(id, landing, target);
    }
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("attachment_added"),
                         {{QStringLiteral("size_bytes"), size}, {QStringLiteral("mime_type"), mime}});
}

void PlumetStore::removeAttachment(const QUuid &id)
{
    const qsizetype i = indexOf(id);
    if (i < 0)
        return;
    Plumet &p = m_plumets[i];
    // The service holds a file of the note when this one was uploaded, or when it replaced one that
    // was and has not been uploaded itself yet: either goes.
    const bool earlierOnService = m_earlierFileOnService.remove(id);
    const bool uploaded = (p.attachment && p.attachment->remoteKey.has_value()) || earlierOnService;
    const std::optional<QString> localPath = p.attachment ? p.attachment->localPath : std::nullopt;
    // Recorded before the notes file drops the file: once that is on disk, nothing may forget to
    // delete the service's copy. A kill in between leaves the record with the uploaded file, and
    // the load drops the remote delete again.
    if (uploaded && m_syncService)
        m_syncService->recordPendingAttachmentDelete(id);
    p.attachment.reset();
    touch(p);
    Q_EMIT plumetsChanged();
    // The file goes once the notes file no longer names it.
    if (save() && localPath)
        removeOwnFile(*localPath);
    scheduleSyncSoon();
    AnalyticsHook::track(QStringLiteral("attachment_removed"));
    if (SyncEngineLink *engine = m_syncService; uploaded && engine)
        Tasks::start(this, engine->deleteRemoteAttachment(id), QStringLiteral("Remote attachment delete"));
}

QString PlumetStore::saveDownloadedAttachment(const QUuid &id, const QString &filename, const QByteArray &data)
{
    const QString part = downloadPartPath(id, filename);
    const QString name = QFileInfo(part).fileName().chopped(5); // without ".part"
    // Written whole or not at all; a link or a pipe at the path is set aside, never written through.
    if (const auto reason = OwnFiles::writeWhole(part, data))
        throw fileError("saved", name, *reason);
    return adoptDownloadedAttachment(id, filename);
}

QString PlumetStore::downloadPartPath(const QUuid &id, const QString &filename)
{
    const qsizetype i = indexOf(id);
    if (i < 0 || !m_plumets.at(i).attachment)
        throw PlumetStoreError::plumetNotFound();
    const auto name = LocalFiles::bareFileName(filename.isEmpty() ? m_plumets.at(i).attachment->filename : filename);
    if (!name)
        throw PlumetStoreError::plumetNotFound();
    const QString folder = attachmentFolder(id);
    Paths::ensurePrivateDir(QFileInfo(m_attachmentsRoot).path());
    if (!OwnFiles::prepareFolder(m_attachmentsRoot) || !OwnFiles::prepareFolder(folder))
        throw folderError(*name);
    return folder + u'/' + *name + QStringLiteral(".part");
}

QString PlumetStore::adoptDownloadedAttachment(const QUuid &id, const QString &filename)
{
    const qsizetype i = indexOf(id);
    const auto name = i < 0 || !m_plumets.at(i).attachment
        ? std::nullopt
        : LocalFiles::bareFileName(filename.isEmpty() ? m_plumets.at(i).attachment->filename : filename);
    if (!name)
        throw PlumetStoreError::plumetNotFound();
    const QString target = attachmentFolder(id) + u'/' + *name;
    movePartIntoPlace(target + QStringLiteral(".part"), target, *name);

    Plumet &p = m_plumets[i];
    p.attachment->localPath = target;
    p.attachment->filename = *name;
    Q_EMIT plumetsChanged();
    save();
    return target;
}
