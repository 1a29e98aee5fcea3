#pragma once

#include <QByteArray>
#include <QString>

// A mount namespace of the process's own, whose mounts go nowhere else; as root directly,
// otherwise inside a user namespace where the user is root. Entered before any thread starts (in
// main()). Empty, or why not.
QString enterPrivateMountNamespace();

// A small tmpfs at `path` for as long as it lives (the process must be in a mount namespace of its
// own); fill() takes all of its room, makeRoom() gives it back.
class SmallDisk
{
public:
    SmallDisk(const QString &path, const QByteArray &size);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }

    // Writes a filler file until the file system refuses with ENOSPC.
    bool fill();
    void makeRoom();

private:
    QString filler() const { return m_path + QStringLiteral("/filler"); }

    QString m_path;
    bool m_mounted = false;
    QString m_error;
};
