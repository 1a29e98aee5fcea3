/*
 * Serves an upload body as one random-access stream of three parts: the head bytes, the file's
 * bytes read on demand, and the tail bytes. open() gets a descriptor through OwnFiles and records
 * the file's size, which fixes size() until the next open. readData() maps the shared position
 * m_pos onto whichever part it falls in, and seek() moves that position within 0 to size(). Before
 * open() the file size counts as zero and no file is attached, so open() must come first.
 */
#include "notes/SyncUploadBody.h"

#include "platform/OwnFiles.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

SyncUploadBody::SyncUploadBody(const QByteArray &head, const QString &filePath, const QByteArray &tail,
                               const QString &insideFolder, QObject *parent)
    : QIODevice(parent)
    , m_head(head)
    , m_tail(tail)
    , m_path(filePath)
    , m_insideFolder(insideFolder)
{
}

bool SyncUploadBody::open(OpenMode mode)
{
    if (mode & WriteOnly) {
        setErrorString(QStringLiteral("The upload body is read-only."));
        return false;
    }
    // Only a regular file of its own: a link planted at the path (or on the way to it) is not
    // followed, and a pipe neither holds the thread that opens it nor is read.
    const int fd
        = m_insideFolder.isEmpty() ? OwnFiles::openForReading(m_path) : OwnFiles::openInside(m_insideFolder, m_path);
    // ELOOP, EINVAL and EXDEV from the open are reported as a refused path; any other errno keeps
    // the system's own message.
    if (fd < 0) {
        setErrorString(errno == ELOOP || errno == EINVAL || errno == EXDEV
                           ? QStringLiteral("The attachment is not a file of its own.")
                           : QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // When QFile takes the descriptor it closes it with itself; when that open fails, the
    // descriptor is closed here so it does not stay open.
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setErrorString(m_file.errorString());
        return false;
    }
    // The size is taken once, here: a file that later grows is sent only up to this length, and
    // one that shrinks makes readData() fail.
    m_fileSize = m_file.size();
    m_pos = 0;
    // Unbuffered keeps QIODevice from reading ahead, so m_pos matches the position the caller
    // sees.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void SyncUploadBody::close()
{
    m_file.close();
    QIODevice::close();
}

qint64 SyncUploadBody::size() const { return m_head.size() + m_fileSize + m_tail.size(); }

bool SyncUploadBody::seek(qint64 pos)
{
    if (pos < 0 || pos > size() || !QIODevice::seek(pos))
        return false;
    m_pos = pos;
    return true;
}

bool SyncUploadBody::atEnd() const { return m_pos >= size(); }

qint64 SyncUploadBody::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    // With a 10-byte head, a 100-byte file and a 5-byte tail (size 115), a read of 50 at m_pos 0
    // copies 10 head bytes, then 40 file bytes from offset 0, and ends at m_pos 50; a read at
    // m_pos 112 copies the last 3 tail bytes.
    while (done < maxSize && m_pos < size()) {
        const qint64 headSize = m_head.size();
        qint64 n = 0;
        if (m_pos < headSize) {
            n = qMin(maxSize - done, headSize - m_pos);
            std::memcpy(data + done, m_head.constData() + m_pos, size_t(n));
        } else if (m_pos < headSize + m_fileSize) {
            const qint64 offset = m_pos - headSize;
            // The file is moved only when its own position differs from the wanted offset, as
            // after a seek() on this device; reads that follow each other skip the seek.
            if (m_file.pos() != offset && !m_file.seek(offset)) {
                setErrorString(m_file.errorString());
                return -1;
            }
            n = m_file.read(data + done, qMin(maxSize - done, m_fileSize - offset));
            if (n <= 0) {
                // The file shrank or failed: a short body must not go out as a whole one.
                setErrorString(n < 0 ? m_file.errorString()
                                     : QStringLiteral("The attachment file changed while it was sent."));
                return -1;
            }
        } else {
            const qint64 offset = m_pos - headSize - m_fileSize;
            n = qMin(maxSize - done, qint64(m_tail.size()) - offset);
            std::memcpy(data + done, m_tail.constData() + offset, size_t(n));
        }
        done += n;
        m_pos += n;
    }
    return done;
}
