#pragma once

#include "foundation/LogEntry.h"

#include <QList>
#include <QMutex>
#include <QString>

class DiskLogWriter;

// The most recent log entries of the running process, already redacted, for the diagnostic
// report; every accepted entry is also handed to the disk log. Owns the verbose-diagnostics
// switch: "debug" entries are accepted only while it is on, and it lapses 24 hours after it was
// last turned on. Used on the main thread (the logging facade brings entries there).
class DiagnosticLogger
{
public:
    using LogEntry = ::LogEntry;

    static constexpr int capacity = 200;
    static constexpr double verboseWindowSeconds = 86400;

    static DiagnosticLogger &shared();

    // Accepts or drops one entry. Called by the logging facade.
    void log(const QString &level, const QString &category, const QString &message);
    // The entries, oldest first, at most `capacity`.
    QList<LogEntry> buffer() const;

    // Whether debug entries are accepted now; switches a lapsed window off.
    static bool isVerboseActive();
    // Turns the switch on (starting a new 24-hour window) or off.
    static void setVerbose(bool on);

    // Tests send the disk lines to their own writer (nullptr: none) and start from an empty buffer.
    void setDiskWriterForTesting(DiskLogWriter *writer);
    void resetForTesting();

private:
    DiagnosticLogger();

    mutable QMutex m_mutex;
    QList<LogEntry> m_buffer;
    bool m_diskOverridden = false;
    DiskLogWriter *m_diskOverride = nullptr;
};
