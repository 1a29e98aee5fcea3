#include "notes/PlumetStore.h"

#include "notes/LocalFiles.h"
#include "platform/OwnFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the folder `name` in the open folder `parent` as a folder of the same file system: never a
// link, never a mount (another file system, or a folder bound there). -1 with errno set: ELOOP for
// a link or anything that is not a folder, EXDEV for a mount.
int openStep(int parent, const char *name, dev_t device)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR)
            errno = ELOOP;
        return -1;
    }
    if (OwnFiles::mountedApart(fd, device)) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

// Removes every entry of the open folder that `keep` does not name (a link is removed itself,
// never followed). With `intoFolders` a folder inside is emptied the same way and removed, unless
// it is a link or a mount (counted in `mounts`); without, it stays. Returns how many entries stay.
int clearFolder(int fd, dev_t device, bool intoFolders, int *mounts, const std::function<bool(const QString &)> &keep)
{
    const int listed = ::dup(fd);
    DIR *entries = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return 1;
    }
    int remaining = 0;
    while (const dirent *entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (keep(QFile::decodeName(entry->d_name))) {
            ++remaining;
            continue;
        }
        const bool folder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        if (!folder || !intoFolders) {
            // A folder fails to unlink and stays.
            if (entry->d_type == DT_DIR || ::unlinkat(fd, entry->d_name, 0) != 0)
                ++remaining;
            continue;
        }
        const int inner = openStep(fd, entry->d_name, device);
        if (inner < 0) {
            *mounts += errno == EXDEV ? 1 : 0;
            // Not a folder after all (DT_UNKNOWN): a file or a link, removed itself.
            if (errno == EXDEV || ::unlinkat(fd, entry->d_name, 0) != 0)
                ++remaining;
            continue;
        }
        const int left = clearFolder(inner, device, true, mounts, [](const QString &) { return false; });
        ::close(inner);
        if (left > 0 || ::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0)
            ++remaining;
    }
    ::closedir(entries);
    return remaining;
}

} // namespace

// --- the notes' folders: reached one step at a time from the account folder -------------------

int PlumetStore::openAttachmentsRoot(dev_t *device) const
{
    const int home = ::open(QFile::encodeName(attachmentsHome()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0)
        return -1;
    struct stat st
    {};
    if (::fstat(home, &st) != 0) {
        ::close(home);
        return -1;
    }
    *device = st.st_dev;
    const int root = openStep(home, QFile::encodeName(QFileInfo(m_attachmentsRoot).fileName()).constData(), *device);
    const int error = errno;
    ::close(home);
    errno = error;
    return root;
}

void PlumetStore::logLeftAlone(int error, const QString &what) const
{
    if (error == EXDEV)
        m_log.error(what + QStringLiteral(" is a mount inside the account folder: left alone"));
    else if (error == ELOOP)
        m_log.error(what + QStringLiteral(" is a link or not a folder: left alone"));
}

bool PlumetStore::removeNoteFolderNow(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (QFileInfo(path).path() != m_attachmentsRoot || !Plumet::parseId(name))
        return false;
    dev_t device = 0;
    const int root = openAttachmentsRoot(&device);
    if (root < 0) {
        logLeftAlone(errno, QStringLiteral("the notes' attachments folder"));
        return false;
    }
    const QByteArray native = QFile::encodeName(name);
    const int folder = openStep(root, native.constData(), device);
    if (folder < 0) {
        logLeftAlone(errno, QStringLiteral("a note's folder"));
        ::close(root);
        return false;
    }
    int mounts = 0;
    const int remaining = clearFolder(folder, device, true, &mounts, [](const QString &) { return false; });
    ::close(folder);
    if (mounts > 0)
        logLeftAlone(EXDEV, QStringLiteral("a folder inside a note's folder"));
    if (remaining == 0)
        ::unlinkat(root, native.constData(), AT_REMOVEDIR);
    ::close(root);
    return remaining == 0;
}

void PlumetStore::removeFileNow(const QString &path) const
{
    // Only a note's own file reached from the account folder: never one through a link or a mount.
    const int why = OwnFiles::checkInside(attachmentsHome(), path);
    if (why == 0)
        QFile::remove(path);
    else
        logLeftAlone(why, QStringLiteral("a note's file"));
}

// Leftovers of a kill: temporary files of an interrupted atomic write in the account folder (of
// the notes file and of every file of pending deletes beside it, by the writer's pattern), files in
// a note's folder that its note does not name (a copy not yet recorded, a file whose removal was
// not reached, a ".part" download), folders of notes that no longer exist, and empty note folders.
// Anything else in the account folder is left alone, and so is whatever is reached only through a
// link or a mount.
void PlumetStore::clearLeftovers()
{
    const QString accountFolder = currentAccountFolder();
    for (const QString &name : QDir(accountFolder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (LocalFiles::isInterruptedJsonWrite(name))
            QFile::remove(accountFolder + u'/' + name);
    }

    // What each note may keep in its own folder: the file it names, under its own name. Listed with
    // the system calls directly: with a file for each of 9,999 notes this is several times faster.
    struct Kept
    {
        QString filename;
        QString localName;
    };
    QHash<QUuid, Kept> kept;
    kept.reserve(m_plumets.size());
    QSet<QString> named;
    for (const Plumet &p : std::as_const(m_plumets)) {
        Kept &k = kept[p.id];
        if (!p.attachment)
            continue;
        k.filename = p.attachment->filename;
        if (p.attachment->localPath) {
            k.localName = QFileInfo(*p.attachment->localPath).fileName();
            named.insert(QDir::cleanPath(*p.attachment->localPath));
        }
    }
    dev_t device = 0;
    const int rootFd = openAttachmentsRoot(&device);
    DIR *root = rootFd < 0 ? nullptr : ::fdopendir(rootFd);
    if (!root) {
        logLeftAlone(errno, QStringLiteral("the notes' attachments folder"));
        if (rootFd >= 0)
            ::close(rootFd);
        return;
    }
    int leftAlone = 0;
    while (const dirent *entry = ::readdir(root)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue; // links included: the store never makes them
        const QString name = QFile::decodeName(entry->d_name);
        const auto id = Plumet::parseId(name);
        if (!id)
            continue;
        const int fd = openStep(rootFd, entry->d_name, device);
        if (fd < 0) {
            leftAlone += errno == EXDEV ? 1 : 0;
            continue;
        }
        const QString folder = m_attachmentsRoot + u'/' + name;
        const auto note = kept.constFind(*id);
        const bool noteGone = note == kept.constEnd();
        // The folder of a note that is gone goes whole; a note's own folder keeps what is in a
        // folder inside it (the store never makes one).
        const int remaining = clearFolder(fd, device, noteGone, &leftAlone, [&](const QString &fileName) {
            return !noteGone
                && (fileName == note->filename || fileName == note->localName
                    || named.contains(folder + u'/' + fileName));
        });
        ::close(fd);
        if (remaining == 0)
            ::unlinkat(rootFd, entry->d_name, AT_REMOVEDIR);
    }
    ::closedir(root);
    if (leftAlone > 0)
        m_log.error(QStringLiteral("clean-up: %1 mounts inside the notes' folders were left alone").arg(leftAlone));
}
