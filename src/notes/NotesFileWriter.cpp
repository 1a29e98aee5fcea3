#include "notes/NotesFileWriter.h"

#include "notes/NotesFile.h"
#include "platform/OwnFiles.h"
#include "platform/ThreadSignalStack.h"

#include <QMetaObject>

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
        if (job.plumets) {
            job.bytes = NotesFile::encode(*job.plumets);
            job.plumets.reset();
        }
        int errorNumber = 0;
        std::optional<QString> error = writeNow(job.path, job.bytes, &errorNumber);
        job.bytes.clear(); // the copy of the list goes before the lock is taken again
        lock.lock();
        m_busy = false;
        m_results.push_back({std::move(job.path), std::move(error), errorNumber});
        if (!m_deliveryQueued) {
            m_deliveryQueued = true;
            QMetaObject::invokeMethod(this, &NotesFileWriter::deliver, Qt::QueuedConnection);
        }
        m_done.notify_all();
    }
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
    for (const Result &r : results)
        Q_EMIT written(r.path, r.error.value_or(QString()), !r.error, r.errorNumber);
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
