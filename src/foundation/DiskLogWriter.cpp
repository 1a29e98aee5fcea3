#include "foundation/DiskLogWriter.h"

#include "platform/Clock.h"
#include "platform/OwnFiles.h"
#include "platform/Paths.h"
#include "platform/ThreadSignalStack.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPrefix = QStringLiteral("plumetta-");

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '/'; }

void appendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    const char *p = utf8.constData();
    const char *const end = p + utf8.size();
    while (p < end) {
        // Copy the run that needs no escaping in one go.
        const char *run = p;
        while (p < end && !needsEscape(static_cast<unsigned char>(*p)))
            ++p;
        out.append(run, p - run);
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '/': out.append("\\/", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(esc, 6);
        }
        }
    }
    out.append('"');
}

// The number after "plumetta-" in a log file's name, or -1.
qint64 numberOf(const QFileInfo &info)
{
    const QString rest = info.completeBaseName().mid(kPrefix.size());
    if (rest.isEmpty() || rest.size() > 18)
        return -1;
    for (QChar c : rest) {
        if (c < u'0' || c > u'9')
            return -1;
    }
    return rest.toLongLong();
}

bool writeAll(int fd, const char *data, qsizetype size, qsizetype *written)
{
    *written = 0;
    while (*written < size) {
        const ssize_t n = ::write(fd, data + *written, size_t(size - *written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        *written += n;
    }
    return true;
}

// Opens `path` for appending, creating it when missing, only as a regular file of its own. A link
// planted in its place (symbolic or hard), a pipe or a folder is neither followed nor written to:
// it is set aside and a new file is started at the path, as the other files the program writes.
int openOwnFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a pipe without a reader must not hold the worker at the open.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(native.constData(), flags, 0600);
        if (fd >= 0) {
            struct stat st
            {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
                if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0)
                    ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
                return fd;
            }
            ::close(fd);
        } else {
            struct stat st
            {};
            // Nothing there that could be made, or a file of our own that cannot be opened.
            if (::lstat(native.constData(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_nlink == 1))
                return -1;
        }
        if (attempt > 0 || !OwnFiles::setAside(path))
            return -1;
        // Only a file this open makes: something planted again in the meantime is not taken.
        flags |= O_EXCL;
    }
    return -1;
}

DiskLogWriter *g_shared = nullptr;

} // namespace

DiskLogWriter &DiskLogWriter::shared()
{
    static DiskLogWriter *const writer = [] {
        // Never destroyed: entries may arrive until the very end of the process. A normal exit
        // still waits for the queued lines.
        g_shared = new DiskLogWriter();
        std::atexit([] { g_shared->waitUntilIdle(); });
        return g_shared;
    }();
    return *writer;
}

DiskLogWriter::DiskLogWriter()
    : DiskLogWriter(Options{})
{
}

DiskLogWriter::DiskLogWriter(Options options)
    : m_options(std::move(options))
    , m_thread([this] { run(); })
{
}

DiskLogWriter::~DiskLogWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_sleeping = false;
    }
    m_wake.notify_one();
    m_thread.join();
    closeActive();
}

void DiskLogWriter::append(const LogEntry &entry)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(entry);
        // Only a sleeping worker needs the (system-call) wake-up; a busy one finds the entry itself.
        wake = std::exchange(m_sleeping, false);
    }
    if (wake)
        m_wake.notify_one();
}

void DiskLogWriter::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy && m_queue.empty(); });
}

QString DiskLogWriter::activeFilePath()
{
    waitUntilIdle();
    // The worker is idle and only changes the path while busy.
    std::lock_guard lock(m_mutex);
    return m_fd >= 0 ? m_activePath : QString();
}

void DiskLogWriter::run()
{
    const ThreadSignalStack signalStack;
    setup();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
        // In a burst of lines, a short nap that nobody needs to interrupt collects the next ones
        // and spares every caller the wake-up call; only then does the worker sleep until woken.
        if (!m_stop && m_queue.empty())
            m_wake.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_stop || !m_queue.empty(); });
        while (!m_stop && m_queue.empty()) {
            m_sleeping = true;
            m_wake.wait(lock);
        }
        m_sleeping = false;
        if (m_queue.empty())
            return; // stopping, and everything is written
        m_busy = true;
        // The two vectors trade places, so neither is reallocated once it has grown.
        m_batch.clear();
        m_batch.swap(m_queue);
        lock.unlock();
        for (const LogEntry &entry : m_batch)
            write(entry);
        lock.lock();
    }
}

void DiskLogWriter::setup()
{
    const QString dir = m_options.directory.isEmpty() ? Paths::logsDir() : m_options.directory;
    // The logs hold user text: the folder and its parent are private.
    const QString parent = QFileInfo(dir).path();
    if (!QFileInfo::exists(parent))
        Paths::ensurePrivateDir(parent);
    if (!Paths::ensurePrivateDir(dir))
        return;
    m_logDir = dir;
    pruneRetention(dir);
    openActiveFile(dir);
}

std::vector<DiskLogWriter::LogFile> DiskLogWriter::logFiles(const QString &dir)
{
    std::vector<LogFile> files;
    // Hidden files are skipped: QDir lists them only when asked to.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : entries) {
        if (info.suffix() != u"log" || !info.fileName().startsWith(kPrefix))
            continue;
        files.push_back({info.filePath(), numberOf(info)});
    }
    // Oldest first; names without a number before every numbered file.
    std::stable_sort(files.begin(), files.end(),
                     [](const LogFile &a, const LogFile &b) { return a.number < b.number; });
    return files;
}

void DiskLogWriter::openActiveFile(const QString &dir)
{
    const std::vector<LogFile> files = logFiles(dir);
    const QString target = files.empty() ? dir + u'/' + kPrefix + QStringLiteral("1.log") : files.back().path;
    openForAppend(target);
}

void DiskLogWriter::openForAppend(const QString &path)
{
    closeActive();
    m_currentFileSize = 0;
    const int fd = openOwnFile(path);
    if (fd < 0)
        return;
    struct stat st
    {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return;
    }
    // A file made by someone else, or before the folder was private, becomes private too.
    ::fchmod(fd, 0600);
    m_currentFileSize = st.st_size;
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    m_activePath = path;
}

void DiskLogWriter::closeActive()
{
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_fd;
        m_fd = -1;
        m_activePath.clear();
    }
    if (fd >= 0)
        ::close(fd);
}

QByteArray DiskLogWriter::lineFor(const LogEntry &entry)
{
    QByteArray line;
    line.reserve(64 + entry.level.size() + entry.category.size() + entry.msg.size() * 3 / 2);
    line.append("{\"ts\":");
    appendJsonString(line, LogEntry::formatTime(entry.ts));
    line.append(",\"level\":");
    appendJsonString(line, entry.level);
    line.append(",\"cat\":");
    appendJsonString(line, entry.category);
    line.append(",\"msg\":");
    appendJsonString(line, entry.msg);
    line.append("}\n");
    return line;
}

void DiskLogWriter::write(const LogEntry &entry)
{
    if (m_fd < 0)
        return;
    const QByteArray line = lineFor(entry);
    qsizetype written = 0;
    if (!writeAll(m_fd, line.constData(), line.size(), &written)) {
        // A failed write (a full disk, say) loses this line only. What part of it reached the file
        // is cut off again, or the next line would join it and be lost too. Appends go to the
        // end, so the line's part is the file's last `written` bytes.
        struct stat st
        {};
        if (written > 0 && ::fstat(m_fd, &st) == 0 && st.st_size >= written) {
            [[maybe_unused]] const int truncated = ::ftruncate(m_fd, st.st_size - written);
        }
        return;
    }
    m_currentFileSize += written;
    if (m_currentFileSize >= m_options.rotationBytes && !m_logDir.isEmpty())
        rotate(m_logDir);
}

void DiskLogWriter::rotate(const QString &dir)
{
    closeActive();
    std::vector<LogFile> files = logFiles(dir);
    if (files.size() > 1) {
        for (size_t i = 0; i + 1 < files.size(); ++i)
            QFile::remove(files[i].path);
        files.erase(files.begin(), files.end() - 1);
    }
    qint64 next = 1;
    for (const LogFile &f : files) {
        if (f.number >= 0)
            next = qMax(next, f.number + 1);
    }
    const QString path = dir + u'/' + kPrefix + QString::number(next) + QStringLiteral(".log");
    if (QFileInfo::exists(path))
        QFile::remove(path);
    openForAppend(path);
}

void DiskLogWriter::pruneRetention(const QString &dir)
{
    const qint64 cutoff = Clock::shared().now().toMSecsSinceEpoch() - retentionSeconds * 1000;
    for (const LogFile &f : logFiles(dir)) {
        const QDateTime modified = QFileInfo(f.path).lastModified();
        if (modified.isValid() && modified.toMSecsSinceEpoch() < cutoff)
            QFile::remove(f.path);
    }
}
