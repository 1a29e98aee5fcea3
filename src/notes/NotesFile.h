#pragma once

#include "notes/Plumet.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The notes file of one account, "plumets.json": a JSON array of the notes in list order, each in
// its JSON form with the keys sorted, one member per line, four spaces per level, and dates in UTC
// with milliseconds ("2026-12-13T20:25:46.123Z"). Files with whole-second dates read as before.
class NotesFile
{
public:
    static constexpr auto fileName = "plumets.json";

    // The file's bytes. A date the file cannot hold (see canHold) is written as the nearest one it
    // can, so that whatever is written reads back.
    static QByteArray encode(const QList<Plumet> &plumets);
    // The notes in the file's order; none, with the reason in `error`, when the bytes are not a
    // notes file or one of its notes cannot be read.
    static std::optional<QList<Plumet>> decode(const QByteArray &bytes, QString *error);
    // Writes the notes whole and atomically, readable by the owner only. Returns the file layer's
    // text when it fails; whatever was at `path` is then untouched.
    static std::optional<QString> write(const QString &path, const QList<Plumet> &plumets);

    // Whether a date is written as it is: a valid date in the years 1 to 9999 (UTC), the range of
    // the four-digit year the reader accepts.
    static bool canHold(const QDateTime &date);
};
