#include "account/CorvaneAccount.h"
#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncService.h"
#include "platform/Preferences.h"
#include "session/CorvaneAccountBridge.h"
#include "session/SubscriptionService.h"
#include "support/StandInAuthService.h"
#include "support/StandInClipboardService.h"
#include "support/StandInIdentityService.h"
#include "support/StandInNotesService.h"
#include "support/TestApp.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

// A signed-in launch of the composed application against the stand-ins: the launch pull and the
// end-of-launch refresh ask for the note list once between them, the clipboard history is fetched
// once, and a launch that finds nothing new writes no notes file. Later sync passes refresh the
// history.

namespace {

const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");

// The clipboard stand-in serves the clipboard paths of the notes stand-in's host.
struct ClipboardBeside : StandInClipboardService
{
    using StandInClipboardService::handleRequest;
};

// The notes file's identity: every atomic write replaces the file.
QByteArray fileStamp(const QString &path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

} // namespace

class TestLaunchPull : public QObject
{
    Q_OBJECT

    struct World
    {
        TestEnvironment env;
        StandInIdentityService identity;
        StandInAuthService auth{&identity};
        StandInNotesService notes;
        ClipboardBeside clipboard;
        std::unique_ptr<TestApp> app;

        World()
        {
            identity.installAsIdentity();
            notes.installAsApi();
            notes.setClipboardNeighbour([this](const QHttpServerRequest &request, QTcpSocket *socket) {
                return clipboard.handleRequest(request, socket);
            });
            qputenv("PLUMETTA_AUTH_URL", auth.baseUrl().toString().toUtf8());
            QObject::connect(&identity, &StandInIdentityService::tokenIssued, &notes,
                             [this](const QString &cas, const QString &id) {
                                 notes.addAccount(cas, id);
                                 clipboard.addToken(cas);
                             });
            Preferences::shared().setValue(QStringLiteral("plumetta.syncEnabled"), true);
            for (int i = 0; i < 3; ++i) {
                notes.putNote(kAccount,
                              {{QStringLiteral("id"), NotesServiceWire::idForWire(QUuid::createUuid())},
                               {QStringLiteral("title"), QStringLiteral("note %1").arg(i)},
                               {QStringLiteral("text"), QStringLiteral("text")},
                               {QStringLiteral("updatedAt"), qint64(1767268800000) + i * 1500}});
            }
        }
        ~World()
        {
            app.reset();
            qunsetenv("PLUMETTA_AUTH_URL");
        }

        void storeSession(const QDateTime &expiresAt)
        {
            const auto s = identity.createSession(kAccount, QStringLiteral("user@example.com"), expiresAt);
            KeychainStorage(QStringLiteral("plumetta"))
                .setJSON(StoredSession(s.cas, s.refreshToken, expiresAt,
                                       CorvaneAccount(CorvaneAccountID(kAccount), QStringLiteral("user@example.com"),
                                                      std::nullopt),
                                       QStringLiteral("plumetta"), QDateTime::currentDateTimeUtc()),
                         KeychainStorage::Keys::session);
        }

        // Launches and waits until the end-of-launch refresh has fetched the clipboard history.
        bool launch(int restoreWaitMs = AppDelegate::Timings().restoreWaitMs,
                    std::optional<SyncService::Timings> syncTimings = std::nullopt)
        {
            PlumettaApp::Hooks hooks;
            hooks.syncTimings = syncTimings;
            hooks.adjustDelegate = [restoreWaitMs](AppDelegate::Services &services) {
                services.timings.gateDelayMs = 0;
                services.timings.restorePollMs = 10;
                services.timings.restoreWaitMs = restoreWaitMs;
            };
            app = std::make_unique<TestApp>(QStringList{QStringLiteral("plumetta")}, std::move(hooks));
            QSignalSpy finished(app->delegate(), &AppDelegate::launchTaskFinished);
            app->delegate()->applicationDidFinishLaunching();
            return QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, 10000);
        }
        PlumetStore *store() const { return app->app->plumetStore(); }
        qsizetype lists() const { return notes.requests(StandInNotesService::Endpoint::List).size(); }
        qsizetype clipboardLists() const { return clipboard.requests(StandInClipboardService::Endpoint::List).size(); }
    };

private Q_SLOTS:
    void signedInLaunchPullsOnceAndWritesNothingNew_data()
    {
        QTest::addColumn<bool>("expired"); // the stored session has expired; its refresh token is valid
        QTest::newRow("fresh session") << false;
        QTest::newRow("expired session, refreshed") << true;
    }

    void signedInLaunchPullsOnceAndWritesNothingNew()
    {
        QFETCH(bool, expired);
        World w;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        w.storeSession(expired ? now.addSecs(-60) : now.addDays(30));

        // The first launch brings the notes in.
        QVERIFY(w.launch());
        QTRY_COMPARE(w.clipboardLists(), 1);
        QCOMPARE(w.lists(), 1);
        QCOMPARE(w.store()->currentAccountScope(), std::optional<QString>(kAccount));
        QTRY_COMPARE(w.store()->plumets().size(), 3);
        w.store()->finishPendingSaves(); // a worker writes the file
        const QString notesFile = w.store()->storeURL();
        QVERIFY(QFile::exists(notesFile));

        // The next launch finds nothing new: one list request, one history request, no write.
        w.app.reset();
        if (expired)
            w.storeSession(now.addSecs(-60));
        w.notes.clearRequests();
        w.clipboard.clearRequests();
        const QByteArray stamp = fileStamp(notesFile);
        QVERIFY(w.launch());
        QTRY_COMPARE(w.clipboardLists(), 1);
        QCOMPARE(w.store()->plumets().size(), 3);
        // A second pull would follow within a second: give it the time to show.
        QTest::qWait(500);
        QCOMPARE(w.lists(), 1);
        QCOMPARE(w.clipboardLists(), 1);
        w.store()->finishPendingSaves();
        QCOMPARE(fileStamp(notesFile), stamp);

        // The first opening of the panel pulls once, and so does the next.
        for (qsizetype lists = 2; lists <= 3; ++lists) {
            w.app->panel()->show();
            QTRY_COMPARE(w.lists(), lists);
            QTest::qWait(300);
            QCOMPARE(w.lists(), lists);
            w.app->panel()->hidePanel();
        }
        QVERIFY(w.notes.violations().isEmpty());
        QVERIFY(w.clipboard.violations().isEmpty());
    }

    // The launch's session refresh outlasts the launch's wait: still one note-list request once
    // it is through, and the clipboard history is fetched at launch, not at the first poll.
    void refreshOutlastingTheLaunchWait()
    {
        World w;
        w.storeSession(QDateTime::currentDateTimeUtc().addSecs(-60));
        w.identity.injectFault(StandInIdentityService::Endpoint::Refresh, StandInIdentityService::Fault::held());
        QVERIFY(w.launch(100));
        QTRY_VERIFY(!w.identity.requests(StandInIdentityService::Endpoint::Refresh).isEmpty());
        QTest::qWait(200);
        QCOMPARE(w.identity.releaseHeld(), 1);
        QTRY_COMPARE(w.store()->plumets().size(), 3);
        QTRY_COMPARE(w.clipboardLists(), 1);
        // A second pull would follow within a second: give it the time to show.
        QTest::qWait(500);
        QCOMPARE(w.lists(), 1);
        QCOMPARE(w.clipboardLists(), 1);
    }

    // A launch pull that failed does not stand for the launch's pull: the end-of-launch refresh
    // pulls again.
    void failedLaunchPullIsRetried()
    {
        World w;
        w.storeSession(QDateTime::currentDateTimeUtc().addDays(30));
        w.notes.injectFault(StandInNotesService::Endpoint::List, StandInNotesService::Fault::withStatus(500));
        QVERIFY(w.launch());
        QTRY_COMPARE(w.store()->plumets().size(), 3);
        QCOMPARE(w.lists(), 2);
        QTRY_COMPARE(w.clipboardLists(), 1);
    }

    // After the launch each sync pass that pulled or pushed brings the clipboard history up to
    // date; a pass whose pull and push both folded into runs under way asks for nothing.
    void syncPassesRefreshTheHistory()
    {
        using Fault = StandInNotesService::Fault;
        World w;
        w.storeSession(QDateTime::currentDateTimeUtc().addDays(30));
        SyncService::Timings onlyAskedPasses;
        onlyAskedPasses.debounceMs = 3600 * 1000; // only the passes asked for here
        QVERIFY(w.launch(AppDelegate::Timings().restoreWaitMs, onlyAskedPasses));
        QTRY_COMPARE(w.clipboardLists(), 1);
        SyncService *sync = w.app->app->syncService();
        QSignalSpy passes(sync, &SyncService::passFinished);

        sync->requestImmediateSync();
        QTRY_COMPARE(w.clipboardLists(), 2);

        // The first pass's pull is held, the second's push (of a new note) too; the third folds
        // into both.
        w.notes.injectFault(StandInNotesService::Endpoint::List, Fault::held());
        w.notes.injectFault(StandInNotesService::Endpoint::Upsert, Fault::held());
        w.store()->createPlumet(QStringLiteral("new"), QString());
        sync->requestImmediateSync();
        QTRY_COMPARE(w.notes.heldCount(), 1);
        sync->requestImmediateSync();
        QTRY_COMPARE(w.notes.heldCount(), 2);
        passes.clear();
        sync->requestImmediateSync();
        QTRY_COMPARE(passes.size(), 1);
        QCOMPARE(passes.first(), (QVariantList{false, false}));
        QTest::qWait(300);
        QCOMPARE(w.clipboardLists(), 2);

        QCOMPARE(w.notes.releaseHeld(), 2);
        QTRY_COMPARE(passes.size(), 3);
        QTRY_COMPARE(w.clipboardLists(), 4);
        QTest::qWait(300);
        QCOMPARE(w.clipboardLists(), 4);
        QVERIFY(w.notes.violations().isEmpty());
        QVERIFY(w.clipboard.violations().isEmpty());
    }
};

QTEST_MAIN(TestLaunchPull)
#include "tst_launchpull.moc"
