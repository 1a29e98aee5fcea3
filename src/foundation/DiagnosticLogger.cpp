/*
 * Keeps a bounded, redacted in-memory list of log entries and hands each accepted entry to a disk
 * writer. The verbose switch lives in preferences as a flag plus the time it was turned on, in
 * seconds since the epoch. log() checks the switch, timestamps and redacts, then appends and picks
 * the disk writer under the mutex, and writes to disk only after releasing it.
 */
#include "foundation/DiagnosticLogger.h"

#include "foundation/DiskLogWriter.h"
#include "foundation/LogRedaction.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

namespace {
const QString kVerboseEnabled = QStringLiteral("plumetta.verboseDiagnosticsEnabled");
const QString kVerboseEnabledAt = QStringLiteral("plumetta.verboseDiagnosticsEnabledAt");
} // namespace

DiagnosticLogger &DiagnosticLogger::shared()
{
    // Never destroyed: log calls may come until the end of the process.
    static DiagnosticLogger *const logger = new DiagnosticLogger();
    return *logger;
}

DiagnosticLogger::DiagnosticLogger() { m_buffer.reserve(capacity); }

void DiagnosticLogger::log(const QString &level, const QString &category, const QString &message)
{
    // Entries of any other level are always accepted.
    if (level == u"debug" && !isVerboseActive())
        return;
    LogEntry entry{Clock::shared().now(), level, category, LogRedaction::redact(message)};
    DiskLogWriter *disk = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // A full buffer drops its oldest entries down to capacity - 1 (200 entries: one is
        // removed), so it never holds more than capacity after the append.
        if (m_buffer.size() >= capacity)
            m_buffer.remove(0, m_buffer.size() - (capacity - 1));
        m_buffer.append(entry);
        // A test override may be nullptr, which sends nothing to disk.
        disk = m_diskOverridden ? m_diskOverride : nullptr;
        if (!m_diskOverridden)
            disk = &DiskLogWriter::shared();
    }
    // Outside the lock, so a slow disk append does not hold up other callers of the buffer.
    if (disk)
        disk->append(entry);
}

QList<LogEntry> DiagnosticLogger::buffer() const
{
    QMutexLocker lock(&m_mutex);
    return m_buffer;
}

bool DiagnosticLogger::isVerboseActive()
{
    Preferences &prefs = Preferences::shared();
    if (!prefs.boolValue(kVerboseEnabled))
        return false;
    const double start = prefs.doubleValue(kVerboseEnabledAt);
    // A zero, negative or NaN start time counts as off.
    if (!(start > 0))
        return false;
    const double now = double(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0;
    // Turned on at t, the switch lapses at t + 86400; the flag is then cleared, so later calls
    // stop at the first check.
    if (now - start >= verboseWindowSeconds) {
        prefs.setValue(kVerboseEnabled, false);
        return false;
    }
    // A start later than now counts as inside the window.
    return true;
}

void DiagnosticLogger::setVerbose(bool on)
{
    Preferences &prefs = Preferences::shared();
    prefs.setValue(kVerboseEnabled, on);
    if (on)
        prefs.setValue(kVerboseEnabledAt, double(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0);
    else
        prefs.remove(kVerboseEnabledAt);
}

void DiagnosticLogger::setDiskWriterForTesting(DiskLogWriter *writer)
{
    QMutexLocker lock(&m_mutex);
    m_diskOverridden = true;
    m_diskOverride = writer;
}

void DiagnosticLogger::resetForTesting()
{
    QMutexLocker lock(&m_mutex);
    m_buffer.clear();
    // Reserved again so the buffer keeps room for capacity entries after clearing.
    m_buffer.reserve(capacity);
}
