/*
 * Helpers for files that the notes code copies in, replaces or finds left behind in its folders.
 * copyReplacing opens a source that must turn out to be a regular file and streams it through a 1
 * MiB buffer into a QSaveFile, so the target changes only at commit. sameFile, bareFileName and
 * removeExecutePermissions check or tidy paths and files given from outside. besidePath picks a
 * free "<target>.new-XXXXXX" name. isBesideOf, isInterruptedWriteOf and isInterruptedJsonWrite
 * recognise such leftover names by exact length, prefix and separator, with a six-character
 * alphanumeric tail that isRandomPart checks.
 */
#include "notes/LocalFiles.h"

#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalFiles {

std::optional<CopyFailure> copyReplacing(const QString &source, const QString &target,
                                         std::optional<QFile::Permissions> permissions)
{
    using Step = CopyFailure::Step;
    // A link is followed (the user's own file may be one), but what it reaches must be a regular
    // file: a pipe would hold the thread that reads it for good.
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return CopyFailure{Step::openSource, QString::fromLocal8Bit(std::strerror(errno))};
    struct stat st
    {};
    // fstat looks at the descriptor already opened, so the check applies to exactly what will be
    // read, not to whatever the path names by then.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return CopyFailure{Step::openSource, QStringLiteral("it is not a file")};
    }
    // Back to blocking mode so QFile reads the regular file as an ordinary descriptor.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    QFile in;
    // With AutoCloseHandle, `in` owns the descriptor from here on; only the failed open still
    // needs the manual close.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return CopyFailure{Step::openSource, in.errorString()};
    }
    QSaveFile out(target);
    // Unbuffered, so that every write's failure (a full disk) is seen and the copy is not put in
    // place: one the buffer held until the commit would fail unseen there.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return CopyFailure{Step::writeTarget, out.errorString()};
    // Set on the temporary file before any byte is written to it.
    if (permissions)
        out.setPermissions(*permissions);
    // Uninitialized is enough: each read fills the first n bytes, and only those are written.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        // An early return destroys `out` without commit, so QSaveFile discards its temporary file
        // and the target is left as it was.
        if (n < 0)
            return CopyFailure{Step::readSource, in.errorString()};
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            return CopyFailure{Step::writeTarget, out.errorString()};
    }
    // Commit moves the finished temporary file over `target` in one step; if it fails, the old
    // target stays.
    if (!out.commit())
        return CopyFailure{Step::writeTarget, out.errorString()};
    // The temporary file's mode is not always carried over when it is put in place.
    if (permissions)
        QFile::setPermissions(target, *permissions);
    return std::nullopt;
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa
    {};
    struct stat sb
    {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void removeExecutePermissions(const QString &path)
{
    const QFileDevice::Permissions executable
        = QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QFileDevice::Permissions current = QFile::permissions(path);
    // Only writes when some execute bit is set. For example, rwxr-xr-x becomes rw-r--r--, while
    // rw-r--r-- is left alone.
    if (current & executable)
        QFile::setPermissions(path, current & ~executable);
}

std::optional<QString> bareFileName(const QString &name)
{
    QString bare = name;
    // Example: "a/b//" is chopped to "a/b", and the part after the last '/' is "b". A name without
    // '/' gives lastIndexOf -1, so mid(0) keeps it whole. "/" chops to "" and gives none.
    while (bare.endsWith(u'/'))
        bare.chop(1);
    bare = bare.mid(bare.lastIndexOf(u'/') + 1);
    if (bare.isEmpty() || bare == u"." || bare == u"..")
        return std::nullopt;
    return bare;
}

// The six letters or digits QSaveFile and besidePath append.
static bool isRandomPart(QStringView part)
{
    // Accepts only ASCII letters and digits; callers always pass exactly six characters, having
    // checked the length first.
    for (const QChar c : part) {
        const char16_t u = c.unicode();
        if (!((u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')))
            return false;
    }
    return true;
}

bool isInterruptedWriteOf(QStringView name, QStringView file)
{
    constexpr qsizetype randomPart = 6;
    // Example: file "plumets.json" has 12 characters, so "plumets.json.ab12CD" must have 12 + 1 +
    // 6 = 19, with '.' at index 12.
    if (name.size() != file.size() + 1 + randomPart || !name.startsWith(file) || name[file.size()] != u'.')
        return false;
    return isRandomPart(name.last(randomPart));
}

QString besidePath(const QString &target)
{
    // 62 characters; sizeof also counts the terminating NUL, which is why one is taken off the
    // bound.
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        QString path = target + QStringLiteral(".new-");
        for (int i = 0; i < 6; ++i)
            path += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        struct stat st
        {};
        // lstat counts any entry, even a dangling link, as taken; only a name with nothing there
        // is returned. Otherwise a new random name is tried.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return path;
    }
}

bool isBesideOf(QStringView name, QStringView file)
{
    const QStringView mark = u".new-";
    constexpr qsizetype randomPart = 6;
    // Example: file "a.json" gives "a.json.new-Q7x2Lm", which is 6 + 5 + 6 = 17 characters.
    if (name.size() != file.size() + mark.size() + randomPart || !name.startsWith(file)
        || !name.mid(file.size()).startsWith(mark))
        return false;
    return isRandomPart(name.last(randomPart));
}

bool isInterruptedJsonWrite(QStringView name)
{
    constexpr qsizetype randomPart = 6;
    const QStringView json = u".json";
    // The name must be longer than ".json" plus a point and six characters, so at least one
    // character comes before ".json". The file part is the name minus its last seven characters,
    // and that part must end in ".json". Example: "a.json.Xy12z9".
    if (name.size() <= json.size() + 1 + randomPart)
        return false;
    return isInterruptedWriteOf(name, name.first(name.size() - 1 - randomPart))
        && name.chopped(1 + randomPart).endsWith(json);
}

} // namespace LocalFiles
