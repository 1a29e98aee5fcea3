#include "e2e/ProgramCopy.h"
#include "e2e/SignInStandIns.h"
#include "notes/NotesServiceWire.h"
#include "support/StandInAuthService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/TrayIconProbe.h"
#include "support/X11Input.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// The real program, signed in, with its data folder on a small file system that the test fills: a
// title typed while the disk is full, with the notes service unreachable, cannot be saved; once
// there is room again it reaches the notes file by itself within seconds (a SIGKILL then loses
// nothing), and a SIGTERM sent the moment there is room keeps it too. The file system is a tmpfs
// in a mount namespace of the test's own (entered before any thread starts), which the program's
// copy shares and nothing else sees.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a7d");

bool writeProcFile(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}

// A mount namespace of the process's own; as root directly, otherwise inside a user namespace
// where the user is root. Empty, or why not.
QString enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return QStringLiteral("unshare: ") + QString::fromLocal8Bit(std::strerror(errno));
        writeProcFile("/proc/self/setgroups", "deny");
        if (!writeProcFile("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
            || !writeProcFile("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return QStringLiteral("the user namespace could not be mapped");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QStringLiteral("mount --make-rprivate /: ") + QString::fromLocal8Bit(std::strerror(errno));
    return {};
}

QString g_noNamespace;

// A small tmpfs at `path` for as long as it lives; fill() takes all of its room.
class SmallDisk
{
public:
    explicit SmallDisk(const QString &path)
        : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted
            = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700")
            == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        int error = 0;
        while (error == 0) {
            if (::write(fd, block.constData(), size_t(block.size())) < 0)
                error = errno;
        }
        ::close(fd);
        return error == ENOSPC;
    }
    void makeRoom() { QFile::remove(filler()); }

private:
    QString filler() const { return m_path + QStringLiteral("/filler"); }

    QString m_path;
    bool m_mounted = false;
};

struct Copy : ProgramCopy
{
    QString dataFolder() const { return session.root() + QStringLiteral("/home/xdg_data_home/Plumetta"); }

    bool notesFileHolds(const QByteArray &text) const
    {
        QFile file(dataFolder() + QStringLiteral("/Accounts/") + kAccount + QStringLiteral("/plumets.json"));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
    }
};

} // namespace

class TestFullDiskSaves : public QObject
{
    Q_OBJECT

    StandInIdentityService m_identity;
    StandInAuthService m_auth{&m_identity};
    StandInNotesService m_notes;
    int m_signIns = 0;

    QProcessEnvironment services() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PLUMETTA_IDENTITY_URL"), m_identity.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_AUTH_URL"), m_auth.baseUrl().toString());
        env.insert(QStringLiteral("PLUMETTA_API_URL"), m_notes.baseUrl().toString());
        env.insert(QStringLiteral("BROWSER"), QStringLiteral(PLUMETTA_STANDIN_BROWSER));
        env.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(qgetenv("DISPLAY")));
        return env;
    }

    // Signs the copy in from its gate and waits until the gate has closed on a synced account.
    void signIn(Copy &copy)
    {
        const qint64 pid = copy.process.processId();
        quint64 gate = 0;
        QTRY_VERIFY_WITH_TIMEOUT((gate = X11Input::findWindow(pid, QStringLiteral("Plumetta"))) != 0, 30000);
        QVERIFY(X11Input::focus(gate));
        QTest::qWait(300);
        QVERIFY(X11Input::pressKey("Tab"));
        QVERIFY(X11Input::pressKey("Tab"));
        QTest::qWait(100);
        QVERIFY(X11Input::pressKey("space"));
        const int signIns = ++m_signIns;
        QTRY_COMPARE_WITH_TIMEOUT(m_identity.requests(StandInIdentityService::Endpoint::Exchange).size(), signIns,
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(copy.notesFileHolds("from the service"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(X11Input::findWindow(pid, QStringLiteral("Plumetta")) != gate, 10000);
    }

    quint64 panelOf(Copy &copy)
    {
        const qint64 pid = copy.process.processId();
        const auto findPanel = [pid] { return X11Input::findWindow(pid, QStringLiteral("Plumetta")); };
        if (const quint64 open = findPanel())
            return open;
        for (int attempt = 0; attempt < 3; ++attempt) {
            QRect icon;
            if (!QTest::qWaitFor([&] { return !(icon = TrayIconProbe::iconGeometry(pid)).isEmpty(); }, 30000))
                return 0;
            X11Input::click(icon.center());
            quint64 panel = 0;
            if (QTest::qWaitFor([&] { return (panel = findPanel()) != 0; }, 20000))
                return panel;
        }
        return 0;
    }

    // A new note from the panel's "+" button; true once it is pushed and has the keyboard.
    bool newNoteHasTheKeyboard(Copy &copy)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const qsizetype upsertsBefore = m_notes.requests(StandInNotesService::Endpoint::Upsert).size();
            const quint64 panel = panelOf(copy);
            const QRect frame = panel ? X11Input::windowGeometry(panel) : QRect();
            if (frame.isEmpty())
                continue;
            X11Input::click(frame.topLeft() + QPoint(frame.width() - 16 - 15, 14 + 15));
            if (QTest::qWaitFor(
                    [&] { return m_notes.requests(StandInNotesService::Endpoint::Upsert).size() > upsertsBefore; },
                    20000)
                && X11Input::focus(panel))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_noNamespace.isEmpty()) {
            if (qEnvironmentVariable("CI") == u"true")
                QFAIL(qPrintable(QStringLiteral("no mount namespace of its own: ") + g_noNamespace));
            QSKIP(qPrintable(QStringLiteral("no mount namespace of its own: ") + g_noNamespace));
        }
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X display that scripts/test provides");
        connect(&m_identity, &StandInIdentityService::tokenIssued, &m_notes,
                [this](const QString &cas, const QString &id) { m_notes.addAccount(cas, id); });
        expectTheProgramsSignIn(m_auth);
        m_auth.setAccount(kAccount, QStringLiteral("user@example.com"));
        putANoteOfTheService(m_notes, kAccount);
    }

    void titleTypedOnAFullDiskIsSavedOnceThereIsRoom_data()
    {
        QTest::addColumn<bool>("endAtOnce");
        QTest::newRow("saved by itself, then killed") << false;
        QTest::newRow("SIGTERM the moment there is room") << true;
    }

    void titleTypedOnAFullDiskIsSavedOnceThereIsRoom()
    {
        QFETCH(bool, endAtOnce);
        Copy copy;
        QVERIFY2(copy.session.startBus() && copy.session.startKeyring(PrivateSession::Keyring::unlocked),
                 qPrintable(copy.session.error()));
        QVERIFY(copy.writePreferences("plumetta.onboarding.firstPlumetDemoAcknowledged=true\n"
                                      "plumetta.welcome.acknowledgedCaIds="
                                      + kAccount.toUtf8() + '\n'));
        SmallDisk disk(copy.dataFolder());
        QVERIFY(disk.mounted());
        const auto cleanup = qScopeGuard([&] {
            m_notes.clearFaults();
            copy.stop();
        });
        QVERIFY(copy.launch(services()));
        signIn(copy);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(newNoteHasTheKeyboard(copy), "no new note took the keyboard");

        // The service no longer answers, and the disk is full.
        StandInNotesService::Fault dropped;
        dropped.drop = true;
        m_notes.injectFault(StandInNotesService::Endpoint::Upsert, dropped, 1000);
        QVERIFY(disk.fill());
        const QString title = endAtOnce ? QStringLiteral("typed on a full disk then sigterm")
                                        : QStringLiteral("typed on a full disk saved by itself");
        QVERIFY(X11Input::typeText(title));
        // Long enough for the editor's save and a few of the store's retries.
        QTest::qWait(3000);
        QVERIFY(!copy.notesFileHolds(title.toUtf8()));

        disk.makeRoom();
        if (endAtOnce) {
            copy.process.terminate();
            QVERIFY(copy.process.waitForFinished(30000));
            QCOMPARE(copy.process.exitStatus(), QProcess::NormalExit);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(copy.notesFileHolds(title.toUtf8()), 10000);
            copy.process.kill();
            QVERIFY(copy.process.waitForFinished(30000));
        }
        QVERIFY2(copy.notesFileHolds(title.toUtf8()), "the title typed on the full disk is not in the notes file");
    }
};

int main(int argc, char **argv)
{
    // Before any thread exists: a user namespace can only be entered by a process of one thread.
    g_noNamespace = enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestFullDiskSaves test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fulldisksaves.moc"
