#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

// The body of an attachment upload read straight from disk: the multipart head, the file's bytes
// and the tail, without holding the file in memory. Random access, so the network layer can rewind
// it for a resend. Reading fails when the file shrinks underneath it.
//
// With `insideFolder` (the account folder) the file is opened step by step from that folder, and a
// link or a mount anywhere on the way refuses it (OwnFiles::openInside); without, only a link at the
// file itself does.
class SyncUploadBody : public QIODevice
{
    Q_OBJECT

public:
    SyncUploadBody(const QByteArray &head, const QString &filePath, const QByteArray &tail,
                   const QString &insideFolder = QString(), QObject *parent = nullptr);

    // Opens the file for reading; false (with errorString()) when it cannot be read.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head;
    QByteArray m_tail;
    QString m_path;
    QString m_insideFolder;
    QFile m_file;
    qint64 m_fileSize = 0;
    qint64 m_pos = 0;
};
