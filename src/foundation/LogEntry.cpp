/*
 * Converts log entries to and from the JSON object written for each disk line; formatTime produces
 * the fixed UTC millisecond form that fromJson accepts back.
 */
#include "foundation/LogEntry.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cstdio>

QString LogEntry::formatTime(const QDateTime &time)
{
    // Formatted by hand: it runs for every disk line and QDateTime::toString is slow.
    const QDateTime utc = time.toUTC();
    int y = 0, mo = 0, d = 0;
    utc.date().getDate(&y, &mo, &d);
    const QTime t = utc.time();
    char buf[32];
    // Example: 12:00:00.5 local time at UTC+1 on 2026-01-01 becomes "2026-01-01T11:00:00.500Z", 24
    // characters, well within the 32-byte buffer.
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", y, mo, d, t.hour(), t.minute(),
                                t.second(), t.msec());
    // A negative snprintf result gives an empty string; the clamp keeps the length inside the
    // buffer if the output was truncated.
    return QString::fromLatin1(buf, n > 0 ? qMin(n, int(sizeof buf) - 1) : 0);
}

QJsonObject LogEntry::toJson() const
{
    return QJsonObject{{QStringLiteral("ts"), formatTime(ts)},
                       {QStringLiteral("level"), level},
                       {QStringLiteral("category"), category},
                       {QStringLiteral("msg"), msg}};
}

std::optional<LogEntry> LogEntry::fromJson(const QJsonObject &object)
{
    const QJsonValue ts = object.value(QStringLiteral("ts"));
    const QJsonValue level = object.value(QStringLiteral("level"));
    const QJsonValue category = object.value(QStringLiteral("category"));
    const QJsonValue msg = object.value(QStringLiteral("msg"));
    if (!ts.isString() || !level.isString() || !category.isString() || !msg.isString())
        return std::nullopt;
    // Exactly the written form: Qt's ISO reader would also take a bare date or a zone-less time.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
    const QString text = ts.toString();
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    // The regex has already fixed the positions: the date is the first ten characters and the time
    // the twelve after the "T", e.g. "12:00:00.000".
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
    // Values that fit the shape but are impossible, such as month 13 or hour 25, fail here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return LogEntry{QDateTime(date, time, QTimeZone::utc()), level.toString(), category.toString(), msg.toString()};
}
