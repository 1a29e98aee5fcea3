#include "platform/OwnFiles.h"

#include "platform/Clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int openForWriting(const QString &path)
{
    if (!prepareForWrite(path)) {
        errno = EEXIST;
        return -1;
    }
    return openRegular(QFile::encodeName(path), O_WRONLY | O_CREAT | O_TRUNC);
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
