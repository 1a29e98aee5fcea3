/*
 * Builds the program's per-user folder paths from the XDG variables, falling back to fixed places
 * under the home folder, and appends the program's folder name to each. The environment is read on
 * every call and nothing is cached; the path functions create nothing, and ensurePrivateDir is the
 * step that creates a folder and narrows it to its owner.
 */
#include "platform/Paths.h"

#include "platform/OwnFiles.h"

#include <QDir>
#include <QFile>

namespace {

// An unset, empty or relative value falls back: XDG_CACHE_HOME=cache gives <home>/.cache.
QString xdgDir(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackBelowHome);
}

} // namespace

namespace Paths {

QString dataDir() { return xdgDir("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Plumetta"); }

QString logsDir()
{
    return xdgDir("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/Plumetta/Logs");
}

QString configDir() { return xdgDir("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Plumetta"); }

QString cacheDir() { return xdgDir("XDG_CACHE_HOME", QStringLiteral(".cache")) + QStringLiteral("/Plumetta"); }

QString privateTempDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime) + QStringLiteral("/Plumetta");
    return cacheDir() + QStringLiteral("/tmp");
}

bool ensurePrivateDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (!QDir().mkpath(path))
        return false;
    // mkpath also succeeds on an existing folder, so every call resets its permissions to 0700.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A link at the path is not followed: its target is not the program's to change.
bool makePrivateFile(const QString &path) { return OwnFiles::makePrivate(path); }

} // namespace Paths
