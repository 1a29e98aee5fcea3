#include "notes/NotesFileWriter.h"

#include "notes/NotesFile.h"
#include "platform/OwnFiles.h"
#include "platform/ThreadSignalStack.h"

#include <QFile>
#include <QMetaObject>

#include <sys/stat.h>

NotesFileWriter::NotesFileWriter(QObject *parent)
    : QObject(parent)
{
}

NotesFileWriter::~NotesFileWriter()
{
    finish();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<QString> NotesFileWriter::writeNow(const QString &path, const QByteArray &bytes, int *errorNumber)
{
    // A link or a pipe planted at the path is set aside, never written through; a write that did
    // not reach the disk whole (a full disk) leaves the file that was there.
    return OwnFiles::writeWhole(path, bytes, errorNumber);
}

std::optional<FileStamp> FileStamp::of(const QString &path)
{
    struct stat info
    {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp{info.st_dev, info.st_ino, qint64(info.st_size),
                     qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void NotesFileWriter::expect(const QString &path, std::optional<FileStamp> stamp)
{
    std::lock_guard lock(m_mutex);
    m_watchedPath = path;
    m_watchedStamp = stamp;
}

void NotesFileWriter::write(const QString &path, QByteArray bytes) { enqueue({path, std::move(bytes), std::nullopt}); }

void NotesFileWriter::write(const QString &path, QList<Plumet> plumets)
{
    enqueue({path, QByteArray(), std::move(plumets)});
}

void NotesFileWriter::enqueue(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue.empty() && m_queue.back().path == job.path)
            m_queue.back() = std::move(job);
        else
            m_queue.push_back(std::move(job));
        // The thread starts with the first write: a run that never saves has none.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void NotesFileWriter::run()
{
    const ThreadSignalStack signalStack;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping, and nothing left
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        Result result = writeJob(std::move(job));
        lock.lock();
        m_busy = false;
        m_results.push_back(std::move(result));
        if (!m_deliveryQueued) {
            m_deliveryQueued = true;
            QMetaObject::invokeMethod(this, &NotesFileWriter::deliver, Qt::QueuedConnection);
        }
        m_done.notify_all();
    }
}

NotesFileWriter::Result NotesFileWriter::writeJob(Job job)
{
    std::optional<FileStamp> expected;
    bool watched = false;
    {
        std::lock_guard lock(m_mutex);
        watched = !m_watchedPath.isEmpty() && job.path == m_watchedPath;
        expected = m_watchedStamp;
    }
    // Another file where the one read or written last was (another copy of the program saved, or
    // a folder that went away came back with other contents): its notes would be lost unread. A
    // file that is gone has nothing to lose.
    if (watched) {
        const std::optional<FileStamp> present = FileStamp::of(job.path);
        if (present && present != expected)
            return {std::move(job.path), QStringLiteral("the notes file was changed by another writer"), 0, true};
    }
    if (job.plumets) {
        job.bytes = NotesFile::encode(*job.plumets);
        job.plumets.reset();
    }
    int errorNumber = 0;
    std::optional<QString> error = writeNow(job.path, job.bytes, &errorNumber);
    job.bytes.clear(); // the copy of the list goes before the lock is taken again
    if (watched && !error) {
        const std::optional<FileStamp> written = FileStamp::of(job.path);
        std::lock_guard lock(m_mutex);
        if (m_watchedPath == job.path)
            m_watchedStamp = written;
    }
    return {std::move(job.path), std::move(error), errorNumber, false};
}

void NotesFileWriter::deliver()
{
    std::vector<Result> results;
    bool nowIdle = false;
    {
        std::lock_guard lock(m_mutex);
        m_deliveryQueued = false;
        results.swap(m_results);
        if (!results.empty())
            m_lastSucceeded = !results.back().error.has_value();
        nowIdle = m_queue.empty() && !m_busy;
    }
    if (results.empty())
        return;
    for (const Result &r : results) {
        if (r.changedElsewhere)
            Q_EMIT changedElsewhere(r.path);
        else
            Q_EMIT written(r.path, r.error.value_or(QString()), !r.error, r.errorNumber);
    }
    if (nowIdle && isIdle())
        Q_EMIT idle(m_lastSucceeded);
}

bool NotesFileWriter::finish()
{
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }
    deliver();
    std::lock_guard lock(m_mutex);
    return m_lastSucceeded;
}

bool NotesFileWriter::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_busy && m_results.empty();
}
