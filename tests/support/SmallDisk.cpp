/*
 * Puts the test process into a mount namespace of its own and mounts size-limited tmpfs folders
 * inside it. enterPrivateMountNamespace() runs once before any thread exists, and
 * noPrivateMountNamespace() keeps its result; SmallDisk then mounts, fills and empties a tmpfs
 * whose mount is not visible outside the namespace.
 */
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The whole text must go out in a single write call, because a mapping file such as uid_map
    // takes its mapping in one write.
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

} // namespace

QString &noPrivateMountNamespace()
{
    static QString why;
    return why;
}

QString enterPrivateMountNamespace()
{
    // A plain unshare succeeds only with privilege; otherwise a user namespace is created together
    // with the mount namespace, and the process is root inside it.
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
        // A process without privilege must deny setgroups before writing gid_map. The mapping "0
        // <uid> 1" makes root in the namespace the calling user, e.g. "0 1000 1".
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return QStringLiteral("the user namespace could not be mapped");
    }
    // Making / recursively private keeps later mounts from propagating back to the parent
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mount --make-rprivate /: ") + QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

SmallDisk::SmallDisk(const QString &path, const QByteArray &size)
    : m_path(path)
{
    QDir().mkpath(path);
    const QByteArray options = "size=" + size + ",mode=0700";
    m_mounted
        = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData())
        == 0;
    if (!m_mounted)
        m_error = QString::fromLocal8Bit(std::strerror(errno));
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH unmounts even while files on the tmpfs are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool SmallDisk::fill()
{
    const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    int error = 0;
    // Writes 4096-byte blocks until a write fails; only ENOSPC counts as full, and any other error
    // makes the result false.
    while (error == 0) {
        if (::write(fd, block.constData(), size_t(block.size())) < 0)
            error = errno;
    }
    ::close(fd);
    return error == ENOSPC;
}

void SmallDisk::makeRoom() { QFile::remove(filler()); }
