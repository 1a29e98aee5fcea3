// A notes file the user may not read (mode 000, or a file of root's after a run under sudo) is not
// damaged content: it stays where it is, nothing is written over it or beside it, the store says
// why for the panel, pulls and edits meanwhile stay in memory, and once it can be read again its
// notes join them and saves go on. The test clears root's permission overrides from its own thread
// while it runs, so that the file's mode counts as it does for any user.

#include "notes/Plumet.h"
#include "notes/PlumetStore.h"
#include "platform/SystemLog.h"
#include "support/CapturedLog.h"
#include "support/NotesFileTitles.h"
#include "support/StoreWithEngine.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6e");

// While it lives, this thread's effective capabilities lack the overrides of file permissions.
class FilePermissionsApply
{
public:
    FilePermissionsApply()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~FilePermissionsApply()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

} // namespace

class TestStoreUnreadable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unreadableFileIsLeftAndReadAgain()
    {
        TestEnvironment env;
        QString file;
        QString folder;
        {
            StoreWithEngine notes(QStringLiteral("test-device"));
            notes.signInWithSyncOff(kAccount);
            notes.store.createPlumet(QStringLiteral("written with sync off"), QString());
            notes.store.finishPendingSaves();
            file = notes.store.storeURL();
            folder = notes.store.currentAccountFolder();
        }
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0) == 0);
        const QStringList filesBefore = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        struct stat before
        {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &before) == 0);
        const auto unchanged = [&] {
            struct stat now
            {};
            return ::stat(QFile::encodeName(file).constData(), &now) == 0 && now.st_ino == before.st_ino
                && now.st_size == before.st_size && now.st_mtim.tv_nsec == before.st_mtim.tv_nsec
                && (now.st_mode & 0777) == 0
                && QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System) == filesBefore;
        };

        QStringList logs;
        captureLog(QStringLiteral("store"), logs);
        const auto quiet = qScopeGuard([] { SystemLog::setSinkForTesting({}); });
        {
            const FilePermissionsApply apply;
            StoreWithEngine notes(QStringLiteral("test-device"), SyncService::Timings(),
                                  PlumetStore::SaveRetry{50, 400});
            notes.signInWithSyncOff(kAccount);
            QCOMPARE(notes.store.saveProblem(),
                     QStringLiteral("Plumetta can't read your notes file: it may not read it."));
            QVERIFY(notes.store.plumets().isEmpty());
            QVERIFY(unchanged());
            QVERIFY2(logs.filter(QStringLiteral("corrupt")).isEmpty(), qPrintable(logs.join(u'\n')));

            // An edit, and a pull of the service's notes: in memory only, the file untouched.
            notes.store.createPlumet(QStringLiteral("typed meanwhile"), QString());
            Plumet fromService;
            fromService.id = QUuid::createUuid();
            fromService.title = QStringLiteral("from the service");
            fromService.createdAt = QDateTime::currentDateTimeUtc();
            fromService.updatedAt = fromService.createdAt;
            fromService.syncState = Plumet::SyncState::synced;
            notes.store.mergeFromServer({fromService}, {}, {});
            notes.store.finishPendingSaves();
            QTest::qWait(300); // a few of the retries
            QVERIFY(unchanged());
            QCOMPARE(notes.store.saveProblem(),
                     QStringLiteral("Plumetta can't read your notes file: it may not read it."));

            // The permission is back: the file's notes join the ones made meanwhile, all saved.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
            QTRY_VERIFY_WITH_TIMEOUT(notes.store.saveProblem().isEmpty(), 5000);
            notes.store.finishPendingSaves();
            const QStringList all{"from the service", "typed meanwhile", "written with sync off"};
            QCOMPARE(titlesInFile(file), all);
        }
    }
};

QTEST_GUILESS_MAIN(TestStoreUnreadable)

#include "tst_storeunreadable.moc"
