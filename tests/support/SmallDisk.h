#pragma once

#include <QByteArray>
#include <QString>

// A mount namespace of the process's own, whose mounts go nowhere else; as root directly,
// otherwise inside a user namespace where the user is root. Entered before any thread starts (in
// main()). Empty, or why not.
QString enterPrivateMountNamespace();

// Why the test program has no mount namespace of its own: empty where SMALL_DISK_TEST_MAIN entered
// one.
QString &noPrivateMountNamespace();

// main() of a test program that mounts small disks: the namespace is entered before any thread
// exists (a user namespace can only be entered by a process of one thread).
#define SMALL_DISK_TEST_MAIN(TestClass, Application)                                                                   \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        noPrivateMountNamespace() = enterPrivateMountNamespace();                                                      \
        Application app(argc, argv);                                                                                   \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }

// In a test's init() or initTestCase(): without a namespace of its own the test fails in CI, where
// it must run, and is skipped elsewhere.
#define REQUIRE_PRIVATE_MOUNT_NAMESPACE()                                                                              \
    do {                                                                                                               \
        if (!noPrivateMountNamespace().isEmpty()) {                                                                    \
            const QString why = QStringLiteral("no mount namespace of its own: ") + noPrivateMountNamespace();         \
            if (qEnvironmentVariable("CI") == u"true")                                                                 \
                QFAIL(qPrintable(why));                                                                                \
            QSKIP(qPrintable(why));                                                                                    \
        }                                                                                                              \
    } while (false)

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
