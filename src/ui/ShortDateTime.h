#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// A moment as the user's locale writes a short date and time, in local time, to the minute:
// seconds are noise in a "last done" line (the C locale's short format carries them).
namespace ShortDateTime {

QString format(const QDateTime &moment, const QLocale &locale = QLocale());

} // namespace ShortDateTime
