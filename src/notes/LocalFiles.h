#pragma once

#include <QFile>
#include <QString>
#include <QStringView>

#include <optional>

// File operations shared by the note store and the note editor's attachment section.
namespace LocalFiles {

// Why a copy failed: the step, and the file layer's own text.
struct CopyFailure
{
    enum class Step { openSource, readSource, writeTarget };
    Step step;
    QString reason;
};

// Copies `source` to `target` without ever leaving a half-written target: the bytes go to a
// temporary file beside it, which then takes its place, so a failure leaves whatever was at
// `target` untouched. With `permissions` the copy gets exactly those; otherwise the usual ones of
// a new file. Returns what failed, or none.
std::optional<CopyFailure> copyReplacing(const QString &source, const QString &target,
                                         std::optional<QFile::Permissions> permissions = std::nullopt);

// Whether the two paths reach the same file (same device and inode, links followed): a hard link
// or a link to a file is that file. False when either cannot be reached.
bool sameFile(const QString &a, const QString &b);

// Clears every execute bit of a file: attached files are documents, and opening one must never run it.
void removeExecutePermissions(const QString &path);

// The name a file from another device may be stored or offered under: the part after the last
// "/" (trailing slashes ignored); none for a name that is then empty, "." or "..".
std::optional<QString> bareFileName(const QString &name);

// Whether `name` is a temporary file that an interrupted atomic write of the file named `file`
// left in the same folder (that file's name, a point and six letters or digits).
bool isInterruptedWriteOf(QStringView name, QStringView file);

// Whether `name` is a temporary file that an interrupted atomic write of any JSON file left in its
// folder: "<something>.json", a point and six letters or digits. Every file the note store and the
// sync engine keep in an account folder is such a JSON file, written that way.
bool isInterruptedJsonWrite(QStringView name);

// A free path beside `target` for a file that is to replace it once the notes file names the new
// one: "<target>.new-" and six letters or digits.
QString besidePath(const QString &target);
// Whether `name` is such a file beside the file named `file`.
bool isBesideOf(QStringView name, QStringView file);

} // namespace LocalFiles
