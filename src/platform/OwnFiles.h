#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// The program's own files, read and written only as regular files of its own: a symbolic link
// (dangling or not), a pipe or a socket found where one of them belongs is never followed, read or
// written through. (A folder there is left alone: reading and writing then fail.) It is set aside
// under a free name beside it
// ("<name>.aside-<UTC time>", then "-2", "-3"...) and the program starts a new file at the path.
// Every open is non-blocking, so a pipe planted at a path never holds the program.
namespace OwnFiles {

// Whether anything is at the path, a dangling link included (the path itself, never followed).
bool exists(const QString &path);

// Whether a regular file is at the path itself: a link (to a file or not), a pipe or a folder is not.
bool isFile(const QString &path);

// Moves whatever is at `path` to a free name beside it, without following it. False when nothing
// could be moved.
bool setAside(const QString &path);

// The largest settings file (preferences.ini, services.ini) that is read: one larger is nothing the
// program or a person wrote, and reading it would hold the launch and fill the memory.
inline constexpr qint64 largestSettingsFile = 1024 * 1024;

// Sets aside the file at `path` when it holds more than `limit` bytes (the size of a link's target:
// the link itself is moved). True when it was set aside.
bool setAsideIfLarger(const QString &path, qint64 limit);

// Clears the way for a file written whole (written aside, then renamed over the path): anything at
// the path that is neither a regular file nor a folder is set aside. False when such a thing is there and could not
// be moved.
bool prepareForWrite(const QString &path);

// What reading a file found.
struct Read
{
    enum class Outcome {
        read,    // `bytes` hold the file
        missing, // nothing there, or something that was set aside
        failed,  // a regular file that could not be read (`error` says why), or something that
                 // could not be set aside
    };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
    QString error;
    // The system's error number behind a failure to open the file (EACCES: it may not be read), or 0.
    int errorNumber = 0;
};
// The whole file at `path`; anything there that is neither a regular file nor a folder is set
// aside. A folder there is a failure.
Read read(const QString &path);

// Opens the regular file at `path` for reading, without following a link or waiting on a pipe: a
// descriptor, or -1 with errno set (ELOOP for a link, EINVAL for anything else that is not a
// regular file). Nothing is set aside.
int openForReading(const QString &path);

// Opens `path` for writing from the start, creating it 0600 when missing: a descriptor of a regular
// file with no other hard link, or -1 with errno set. Anything there that is neither a regular file
// nor a folder, or a file with other hard links (its bytes belong elsewhere too), is set aside
// first; nothing is truncated before it is known to be such a file of its own.
int openForWriting(const QString &path);

// Replaces the file at `path` with `bytes` whole, or not at all. The bytes go to a file without a
// name (or, where the file system has none such, a temporary file beside the path), which is named
// "<name>." and six letters or digits (0600) and takes the path's place only once every byte was
// written and flushed to disk and the file closed without error (a full disk fails here). Until
// then, and after any failure, whatever was at the path is untouched and nothing of the new file is
// left. Anything at the path that is neither a regular file nor a folder is set aside first; a
// folder there makes it fail. None, or why the file was not replaced; `errorNumber`, when given, then
// holds the system's error number behind it (ENOSPC for a full disk), or 0 when there was none.
std::optional<QString> writeWhole(const QString &path, const QByteArray &bytes, int *errorNumber = nullptr);

// The file at `path` inside the folder `root`, reached one step at a time from `root`: no step
// below it (a folder on the way or the file itself) may be a link or belong to another file system
// (a mount planted there), and the file must be a regular one. `root` itself is taken as it is.
// -1 with errno set: ELOOP for a link on the way, EXDEV for another file system, EINVAL for a file
// that is not a regular one or a path that is not inside `root`, ENOENT when a step is missing.
int openInside(const QString &root, const QString &path);
// The same look without opening the file (a pipe there is not opened): 0 when a regular file is
// there, else the error number openInside() would give.
int checkInside(const QString &root, const QString &path);
// Whether the open file or folder is not simply part of the file system of `device`: on another
// one, or the root of a mount (a bind mount keeps the file system's device number).
bool mountedApart(int fd, dev_t device);

// Sets the regular file at `path` to 0600; a link is not followed. False when there is none.
bool makePrivate(const QString &path);

// Makes `path` a folder of its own (0700) inside an existing one: anything else there, a link to a
// folder included, is set aside first. False when it is not a folder afterwards.
bool prepareFolder(const QString &path);

// Removes the folder at `path` with everything in it; a link there is removed itself, never
// followed.
void removeFolder(const QString &path);

} // namespace OwnFiles
