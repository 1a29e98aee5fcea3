#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One accepted diagnostic log line: when it was accepted, its level, category and redacted text.
struct LogEntry
{
    QDateTime ts;
    QString level;
    QString category;
    QString msg;

    friend bool operator==(const LogEntry &, const LogEntry &) = default;

    // Under the keys "ts" (ISO 8601 UTC with milliseconds), "level", "category" and "msg".
    QJsonObject toJson() const;
    // Nothing when a key is missing, not a string, or "ts" is not such a time.
    static std::optional<LogEntry> fromJson(const QJsonObject &object);

    // "2026-01-01T12:00:00.000Z"
    static QString formatTime(const QDateTime &time);
};
