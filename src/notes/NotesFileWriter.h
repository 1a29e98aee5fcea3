#pragma once

#include "notes/Plumet.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What tells one version of a file from another: the file itself (device and inode, which an atomic
// write by anyone replaces), its size and its modification time.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    bool operator==(const FileStamp &) const = default;
    // The regular file at the path itself (a link is not followed); none when there is no such file.
    static std::optional<FileStamp> of(const QString &path);
};

// Writes whole notes files on a worker thread of its own, so an edit of a long list returns to the
// event loop while the file goes to disk. The caller hands over the list of that moment (a copy
// that shares the notes until either side changes them, so handing it over costs nothing) or bytes
// it serialised; the worker serialises the list and writes, atomically, one write at a time and in
// the order given. A write that has not started when a newer one for the same file
// comes is dropped: each holds the whole list, and only the newest matters.
//
// Results come back on the owner's thread: written() for each write made, then idle() once nothing
// is queued or in flight. Destroying the writer finishes what is queued first.
//
// The file that expect() names is never written over unread: before each write the writer checks
// that the file there is still the version it was told of or last wrote itself (or that none is
// there), and otherwise writes nothing and reports changedElsewhere().
class NotesFileWriter : public QObject
{
    Q_OBJECT

public:
    explicit NotesFileWriter(QObject *parent = nullptr);
    ~NotesFileWriter() override;

    void write(const QString &path, QByteArray bytes);
    // The notes file of `plumets`, serialised on the worker (NotesFile::encode).
    void write(const QString &path, QList<Plumet> plumets);
    // Waits until everything queued is on disk and reports it (the signals) before returning.
    // Returns whether the last write succeeded (true when there was none).
    bool finish();
    // Nothing queued, in flight or waiting to be reported.
    bool isIdle() const;
    // The version of the file at `path` that its owner read (none: there was no file), which the
    // writes to that path may replace; a later write of its own takes its place. Only one path is
    // watched; an empty path watches none.
    void expect(const QString &path, std::optional<FileStamp> stamp);

    // The atomic write itself: the bytes go to a temporary file beside `path`, which then takes its
    // place, readable by the owner only. Returns the file layer's text when it fails (and sets
    // `errorNumber`, when given, to the system's error number behind it, 0 when none); whatever was
    // at `path` is then untouched.
    static std::optional<QString> writeNow(const QString &path, const QByteArray &bytes, int *errorNumber = nullptr);

Q_SIGNALS:
    // `errorNumber` is the system's error number behind a failure (ENOSPC for a full disk), 0 when
    // there is none.
    void written(const QString &path, const QString &error, bool ok, int errorNumber);
    // Everything given so far is written (or failed); `lastSucceeded` is the newest write's outcome.
    void idle(bool lastSucceeded);
    // A write to the watched path found another version of the file there and wrote nothing (it
    // counts as a write that failed).
    void changedElsewhere(const QString &path);

private:
    struct Job
    {
        QString path;
        QByteArray bytes;
        // When set, the bytes are made from it on the worker.
        std::optional<QList<Plumet>> plumets;
    };
    void enqueue(Job job);
    struct Result
    {
        QString path;
        std::optional<QString> error;
        int errorNumber = 0;
        bool changedElsewhere = false;
    };
    // On the worker, with the lock not held: writes the job unless the watched file changed.
    Result writeJob(Job job);

    void run();
    void deliver();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_queue;
    std::vector<Result> m_results;
    bool m_busy = false;
    bool m_stop = false;
    bool m_deliveryQueued = false;
    bool m_lastSucceeded = true;
    QString m_watchedPath;
    std::optional<FileStamp> m_watchedStamp;
    std::thread m_thread;
};
