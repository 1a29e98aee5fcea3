#include "platform/OwnFiles.h"

#include "platform/Clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace OwnFiles {

namespace {

// Opens without following a link and without waiting on a pipe; the descriptor blocks again once
// it is known to be a regular file. -1 with errno set: ELOOP for a link, EINVAL for anything else
// that is not a regular file.
int openRegular(const QByteArray &native, int flags, mode_t mode = 0600)
{
    const int fd = ::open(native.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool isRegular(const QByteArray &native, bool *present, bool *folder = nullptr)
{
    struct stat st
    {};
    *present = ::lstat(native.constData(), &st) == 0;
    if (folder)
        *folder = *present && S_ISDIR(st.st_mode);
    return *present && S_ISREG(st.st_mode);
}

} // namespace

bool exists(const QString &path)
{
    bool present = false;
    isRegular(QFile::encodeName(path), &present);
    return present;
}

bool isFile(const QString &path)
{
    bool present = false;
    return isRegular(QFile::encodeName(path), &present);
}

bool setAside(const QString &path)
{
    const QString stamp = Clock::shared().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString stem = path + QStringLiteral(".aside-") + stamp;
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n < 100; ++n) {
        const QString target = n == 1 ? stem : stem + u'-' + QString::number(n);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(target).constData(), RENAME_NOREPLACE)
            == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool setAsideIfLarger(const QString &path, qint64 limit)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= limit)
        return false;
    return setAside(path);
}

bool prepareForWrite(const QString &path)
{
    bool present = false;
    bool folder = false;
    // A folder is left where it is: nothing can be written through it, and the write fails there.
    if (isRegular(QFile::encodeName(path), &present, &folder) || !present || folder)
        return true;
    return setAside(path);
}

Read read(const QString &path)
{
    Read out;
    const QByteArray native = QFile::encodeName(path);
    bool present = false;
    bool folder = false;
    if (!isRegular(native, &present, &folder)) {
        if (!present)
            return out;
        if (folder) {
            out.outcome = Read::Outcome::failed;
            out.error = QStringLiteral("a folder is where the file belongs");
            return out;
        }
        if (!setAside(path)) {
            out.outcome = Read::Outcome::failed;
            out.error = QStringLiteral("not a regular file, and it could not be moved aside");
        }
        return out;
    }
    const int fd = openRegular(native, O_RDONLY);
    if (fd < 0) {
        const int error = errno;
        // Replaced by something else since it was looked at: set that aside too.
        if ((error == ELOOP || error == EINVAL) && setAside(path))
            return out;
        if (error == ENOENT)
            return out;
        out.outcome = Read::Outcome::failed;
        out.error = QString::fromLocal8Bit(std::strerror(error));
        out.errorNumber = error;
        return out;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        out.outcome = Read::Outcome::failed;
        out.error = file.errorString();
        return out;
    }
    out.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        out.outcome = Read::Outcome::failed;
        out.error = file.errorString();
        out.bytes.clear();
        return out;
    }
    out.outcome = Read::Outcome::read;
    return out;
}

int openForReading(const QString &path) { return openRegular(QFile::encodeName(path), O_RDONLY); }

int openForWriting(const QString &path)
{
    if (!prepareForWrite(path)) {
        errno = EEXIST;
        return -1;
    }
    const QByteArray native = QFile::encodeName(path);
    // Another name of the same bytes, planted or left: written through, it would change a file
    // elsewhere. It is moved away and a new file made.
    if (struct stat st{}; ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
        if (!setAside(path)) {
            errno = EMLINK;
            return -1;
        }
    }
    // Not truncated at the open: only once it is known to be a file of its own.
    const int fd = openRegular(native, O_WRONLY | O_CREAT);
    if (fd < 0)
        return -1;
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
        const int error = st.st_nlink > 1 ? EMLINK : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

namespace {

// The file of writeWhole() on its way.
class WholeFile
{
public:
    // Anything at the path that is neither a regular file nor a folder is set aside first (a
    // folder makes the commit fail).
    explicit WholeFile(const QString &path);
    ~WholeFile();
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;

    // False once anything failed; later calls then do nothing.
    bool write(const char *data, qint64 size);
    // Puts the file in place; none, or the reason it is not.
    std::optional<QString> commit();
    // The system's error number behind the failure, 0 when there was none.
    int errorNumber() const { return m_errorNumber; }

private:
    void fail(int error);
    // Gives the nameless file its temporary name beside the path.
    bool name();

    QByteArray m_path;
    QByteArray m_temp;
    int m_fd = -1;
    QString m_error;
    int m_errorNumber = 0;
};

QByteArray tempName(const QByteArray &path)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temp = path + '.';
    for (int i = 0; i < 6; ++i)
        temp += letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)];
    return temp;
}

WholeFile::WholeFile(const QString &path)
    : m_path(QFile::encodeName(path))
{
    if (!prepareForWrite(path)) {
        m_error
            = QStringLiteral("something that is not a file of its own is in the way, and it could not be moved aside");
        return;
    }
    // A file without a name until it is whole: a failure or a kill on the way leaves nothing. It is
    // named through /proc, without which it could not be.
    const qsizetype slash = m_path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : m_path.left(slash);
    if (::access("/proc/self/fd", X_OK) == 0) {
        m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            return;
    }
    // A file system without such files: a named one beside the path.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = tempName(m_path);
        m_fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            m_temp = temp;
            return;
        }
        if (errno != EEXIST) {
            m_errorNumber = errno;
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
    }
    m_errorNumber = EEXIST;
    m_error = QString::fromLocal8Bit(std::strerror(EEXIST));
}

bool WholeFile::name()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = tempName(m_path);
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) == 0) {
            m_temp = temp;
            return true;
        }
        if (errno != EEXIST) {
            fail(errno);
            return false;
        }
    }
    fail(EEXIST);
    return false;
}

WholeFile::~WholeFile()
{
    if (m_fd >= 0)
        fail(0);
}

void WholeFile::fail(int error)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.isEmpty())
        ::unlink(m_temp.constData());
    m_temp.clear();
    if (error != 0 && m_error.isEmpty()) {
        m_errorNumber = error;
        m_error = QString::fromLocal8Bit(std::strerror(error));
    }
}

bool WholeFile::write(const char *data, qint64 size)
{
    if (m_fd < 0) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("the file is not open");
        return false;
    }
    // A short write is carried on; one that fails (a full disk: ENOSPC) ends the file.
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        if (n == 0) {
            fail(ENOSPC);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

std::optional<QString> WholeFile::commit()
{
    if (m_fd < 0)
        return m_error.isEmpty() ? QStringLiteral("the file is not open") : m_error;
    // On the disk before it takes the old file's place: a file system that reports a full disk
    // only when it writes out does so here or at the close.
    if (::fsync(m_fd) != 0) {
        fail(errno);
        return m_error;
    }
    if (m_temp.isEmpty() && !name())
        return m_error;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        fail(errno);
        return m_error;
    }
    if (::rename(m_temp.constData(), m_path.constData()) != 0) {
        fail(errno);
        return m_error;
    }
    m_temp.clear();
    // The rename itself on the disk too; a folder that cannot be synced changes nothing above.
    const QByteArray folder = m_path.left(std::max<qsizetype>(m_path.lastIndexOf('/'), 0));
    if (const int dir = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes, int *errorNumber)
{
    WholeFile file(path);
    file.write(bytes.constData(), bytes.size());
    std::optional<QString> failure = file.commit();
    if (errorNumber)
        *errorNumber = failure ? file.errorNumber() : 0;
    return failure;
}

bool mountedApart(int fd, dev_t device)
{
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || st.st_dev != device)
        return true;
    struct statx sx
    {};
    return ::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

namespace {

// Opens the folder that holds `path` inside `root`, step by step (see openInside()); the
// descriptor of that folder and the file's name in it, or -1 with errno set.
int openFolderInside(const QString &root, const QString &path, QByteArray *name, dev_t *device)
{
    const QString base = QDir::cleanPath(root) + u'/';
    const QString clean = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(root) || !clean.startsWith(base) || clean.size() == base.size()) {
        errno = EINVAL;
        return -1;
    }
    const QList<QByteArray> steps = QFile::encodeName(clean.mid(base.size())).split('/');
    int folder = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    struct stat st
    {};
    if (::fstat(folder, &st) != 0) {
        const int error = errno;
        ::close(folder);
        errno = error;
        return -1;
    }
    *device = st.st_dev;
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        // O_NOFOLLOW on a link gives ELOOP (ENOTDIR with O_DIRECTORY on some systems): both a link.
        const int next = ::openat(folder, steps[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        if (next < 0 && error == ENOTDIR) {
            struct stat entry
            {};
            if (::fstatat(folder, steps[i].constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
                error = ELOOP;
            else
                error = EINVAL;
        }
        ::close(folder);
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
        if (mountedApart(folder, *device)) {
            ::close(folder);
            errno = EXDEV;
            return -1;
        }
    }
    *name = steps.last();
    return folder;
}

} // namespace

int openInside(const QString &root, const QString &path)
{
    QByteArray name;
    dev_t device = 0;
    const int folder = openFolderInside(root, path, &name, &device);
    if (folder < 0)
        return -1;
    int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int error = errno;
    ::close(folder);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || mountedApart(fd, device)) {
        error = S_ISREG(st.st_mode) ? EXDEV : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

int checkInside(const QString &root, const QString &path)
{
    QByteArray name;
    dev_t device = 0;
    const int folder = openFolderInside(root, path, &name, &device);
    if (folder < 0)
        return errno;
    struct statx sx
    {};
    const bool found = ::statx(folder, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0;
    const int error = errno;
    ::close(folder);
    if (!found)
        return error;
    if (S_ISLNK(sx.stx_mode))
        return ELOOP;
    if (!S_ISREG(sx.stx_mode))
        return EINVAL;
    const bool mountRoot
        = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return makedev(sx.stx_dev_major, sx.stx_dev_minor) == device && !mountRoot ? 0 : EXDEV;
}

bool makePrivate(const QString &path)
{
    const int fd = openRegular(QFile::encodeName(path), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

bool prepareFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {};
    if (::lstat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return (st.st_mode & 0777) == 0700 || ::chmod(native.constData(), 0700) == 0;
        if (!setAside(path))
            return false;
    }
    return ::mkdir(native.constData(), 0700) == 0
        || (errno == EEXIST && ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode));
}

void removeFolder(const QString &path)
{
    struct stat st
    {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    QDir(path).removeRecursively();
}

} // namespace OwnFiles
