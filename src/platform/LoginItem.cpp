#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

LoginItem *s_override = nullptr;

// Larger than any entry this program writes; a bigger file is not ours.
constexpr qsizetype kMaxEntryBytes = 64 * 1024;

// The entry's bytes when the path holds a regular file of its own: a link (symbolic or hard), a
// pipe or a folder planted there is not ours, and is neither followed nor waited on.
std::optional<QByteArray> readOwnEntry(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > kMaxEntryBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.read(kMaxEntryBytes);
}

} // namespace

QString LoginItem::entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/com.corvane.Plumetta.desktop");
}

QString LoginItem::execValue(const QString &program)
{
    // Inside a quoted argument ", `, $ and \ take a backslash; the value's own backslashes are then
    // doubled once more by the string escaping of the key file. A "%" is doubled for the field codes.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$')
            quoted += QStringLiteral("\\\\") + c;
        else if (c == u'\\')
            quoted += QStringLiteral("\\\\\\\\");
        else if (c == u'%')
            quoted += QStringLiteral("%%");
        else
            quoted += c;
    }
    return u'"' + quoted + u'"';
}

QString LoginItem::program() const
{
    return m_executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_executablePath;
}

bool LoginItem::isEnabled() const
{
    const std::optional<QByteArray> body = readOwnEntry(entryPath());
    if (!body)
        return false;
    const QByteArray ourExec = execValue(program()).toUtf8();
    bool inMainGroup = false;
    bool ours = false;
    for (const QByteArray &raw : body->split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inMainGroup || eq <= 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "Exec" && value == ourExec)
            ours = true;
    }
    return ours;
}

bool LoginItem::registerItem(QString *error)
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QByteArray body;
    body += "[Desktop Entry]\n";
    body += "Type=Application\n";
    body += "Name=Plumetta\n";
    body += "Exec=" + execValue(program()).toUtf8() + '\n';
    // Written to a new file beside the entry, then renamed over the entry's name. The rename
    // replaces whatever stands there (a link, a pipe) itself and never writes through it.
    QTemporaryFile file(folder + QStringLiteral("/.com.corvane.Plumetta.desktop.XXXXXX"));
    const auto fail = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    if (!file.open())
        return fail(file.errorString());
    if (file.write(body) != body.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return fail(file.errorString());
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    file.setAutoRemove(false);
    return true;
}

bool LoginItem::unregisterItem(QString *error)
{
    // Whatever stands at the path goes, a link itself rather than what it leads to.
    const QString path = entryPath();
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

LoginItem &LoginItem::shared()
{
    static LoginItem real;
    return s_override ? *s_override : real;
}

void LoginItem::setShared(LoginItem *item) { s_override = item; }
