#pragma once

#include "foundation/LogEntry.h"

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// The persistent copy of the diagnostic log: every accepted entry becomes one JSON line in
// plumetta-<n>.log under the logs folder. All file work runs on one worker thread (a serial
// queue), so append() never touches the disk. A new file starts when the active one reaches the
// rotation size, keeping only the file just filled besides it; files not modified for seven days
// are deleted once, when the writer starts. A log file is written only as a regular file of its
// own: a link (symbolic or hard), a pipe or a folder found at its path is set aside under another
// name and a new file started there. Any failure to create the folder or open a file disables
// disk logging for the writer's life; nothing is reported.
class DiskLogWriter
{
public:
    static constexpr qint64 defaultRotationBytes = 10 * 1024 * 1024;
    static constexpr qint64 retentionSeconds = 7 * 24 * 3600;

    struct Options
    {
        QString directory; // empty: Paths::logsDir() when the worker starts
        qint64 rotationBytes = defaultRotationBytes;
    };

    // The process-wide writer, made on first use and never released. What it still holds in its
    // queue is written out when the process exits normally.
    static DiskLogWriter &shared();

    DiskLogWriter();
    explicit DiskLogWriter(Options options);
    // Writes out what is queued, then stops the worker.
    ~DiskLogWriter();

    DiskLogWriter(const DiskLogWriter &) = delete;
    DiskLogWriter &operator=(const DiskLogWriter &) = delete;

    // Queues one line and returns at once. Lines are written in the order of the calls.
    void append(const LogEntry &entry);

    // Blocks until the start-up work and every line queued so far are done.
    void waitUntilIdle();
    // The file lines go to; empty while disk logging is disabled. Waits for the queue first.
    QString activeFilePath();

    // The line written for an entry, line feed included.
    static QByteArray lineFor(const LogEntry &entry);

private:
    struct LogFile
    {
        QString path;
        qint64 number = -1; // -1: the name carries no number
    };

    void run();
    void setup();
    void write(const LogEntry &entry);
    static std::vector<LogFile> logFiles(const QString &dir);
    void openActiveFile(const QString &dir);
    void rotate(const QString &dir);
    void pruneRetention(const QString &dir);
    void openForAppend(const QString &path);
    void closeActive();

    const Options m_options;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<LogEntry> m_queue;
    bool m_busy = true; // the worker starts with its set-up
    bool m_stop = false;
    bool m_sleeping = false; // the worker waits for entries

    // Worker thread only.
    std::vector<LogEntry> m_batch;
    int m_fd = -1;
    qint64 m_currentFileSize = 0;
    QString m_logDir;
    QString m_activePath;

    std::thread m_thread; // last: starts once everything above exists
};
