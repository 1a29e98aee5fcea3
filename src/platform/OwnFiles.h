#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The program's own files, read and written only as regular files of its own: a symbolic link
// (dangling or not), a pipe or a socket found where one of them belongs is never followed, read or
// written through. (A folder there is left alone: reading and writing then fail.) It is set aside under a free name beside it
// ("<name>.aside-<UTC time>", then "-2", "-3"...) and the program starts a new file at the path.
// Every open is non-blocking, so a pipe planted at a path never holds the program.
namespace OwnFiles {

// Whether anything is at the path, a dangling link included (the path itself, never followed).
bool exists(const QString &path);

// Moves whatever is at `path` to a free name beside it, without following it. False when nothing
// could be moved.
bool setAside(const QString &path);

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
};
// The whole file at `path`; anything there that is neither a regular file nor a folder is set
// aside. A folder there is a failure.
Read read(const QString &path);

// Opens `path` for writing from the start, creating it 0600 when missing: a descriptor of a regular
// file, or -1 with errno set. Anything there that is neither a regular file nor a folder is set
// aside first.
int openForWriting(const QString &path);

// Sets the regular file at `path` to 0600; a link is not followed. False when there is none.
bool makePrivate(const QString &path);

// Makes `path` a folder of its own (0700) inside an existing one: anything else there, a link to a
// folder included, is set aside first. False when it is not a folder afterwards.
bool prepareFolder(const QString &path);

// Removes the folder at `path` with everything in it; a link there is removed itself, never
// followed.
void removeFolder(const QString &path);

} // namespace OwnFiles
