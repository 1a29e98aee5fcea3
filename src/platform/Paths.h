#pragma once

#include <QString>

// Where the application keeps its files on Linux. Every folder is created 0700 on demand.
// The XDG variables are read on every call so tests can point them at a temporary folder.
namespace Paths {

// $XDG_DATA_HOME/Plumetta (default ~/.local/share/Plumetta): notes, crash file.
QString dataDir();
// $XDG_STATE_HOME/Plumetta/Logs (default ~/.local/state/Plumetta/Logs).
QString logsDir();
// $XDG_CONFIG_HOME/Plumetta (default ~/.config/Plumetta): preferences, services.ini.
QString configDir();
// $XDG_CACHE_HOME/Plumetta (default ~/.cache/Plumetta).
QString cacheDir();
// A private temporary folder: $XDG_RUNTIME_DIR/Plumetta, else <cache>/tmp. Never the shared /tmp.
QString privateTempDir();

// Creates the folder (and missing parents) and sets it to 0700. Returns false when it cannot.
bool ensurePrivateDir(const QString &path);
// Sets an existing regular file to 0600; a link at the path is not followed.
bool makePrivateFile(const QString &path);

} // namespace Paths
