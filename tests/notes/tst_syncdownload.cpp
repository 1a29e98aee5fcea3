#include "SyncWorld.h"

#include "account/KeychainStorage.h"
#include "account/StoredSession.h"
#include "notes/NotesServiceWire.h"
#include "notes/PlumetStore.h"
#include "notes/SyncError.h"
#include "notes/SyncPendingDeletes.h"
#include "notes/SyncService.h"
#include "platform/Network.h"
#include "platform/Preferences.h"
#include "support/FakeClock.h"
#include "support/Gate.h"
#include "support/StandInNotesService.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

class TestSyncDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // --- download --------------------------------------------------------------------------------

    void downloadStreamsIntoTheNotesFolder()
    {
        World w;
        const QUuid id = QUuid::createUuid();
        QJsonObject n = wireNote(id, QStringLiteral("has file"), 1000);
        w.service.putNote(kAccountA, n);
        // 2 * 1024 * 1024 + 3 = 2,097,155 bytes of 'd'; the event's size_bytes below must report
        // exactly this count.
        QByteArray bytes(2 * 1024 * 1024 + 3, 'd');
        w.service.putAttachment(kAccountA, wireId(id),
                                {QStringLiteral("doc.pdf"), QStringLiteral("application/pdf"), bytes});
        // The pull gives the note the file's name, type and size from the service but no local
        // copy, as the next two checks confirm.
        QCoro::waitFor(w.sync().listPlumets());
        QVERIFY(w.note(id)->attachment);
        QVERIFY(!w.note(id)->attachment->localPath);

        const QString result = QCoro::waitFor(tryDownload(w.sync(), *w.note(id)));
        QVERIFY2(result.startsWith(u"path:"), qPrintable(result));
        // mid(5) drops the five characters of "path:".
        const QString path = result.mid(5);
        QCOMPARE(path, w.store().attachmentFolder(id) + QStringLiteral("/doc.pdf"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
        // A successful download leaves no ".part" file beside the final one.
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
        QCOMPARE(w.note(id)->attachment->localPath, std::optional<QString>(path));
        QCOMPARE(w.eventsNamed(QStringLiteral("attachment_downloaded"))
                     .first()
                     .properties.value(QStringLiteral("size_bytes"))
                     .toLongLong(),
                 qint64(bytes.size()));

        // On disk already: no request, no event.
        const int before = int(w.service.requests().size());
        QCOMPARE(QCoro::waitFor(tryDownload(w.sync(), *w.note(id))), QStringLiteral("path:") + path);
        QCOMPARE(w.service.requests().size(), before);
        QCOMPARE(w.eventsNamed(QStringLiteral("attachment_downloaded")).size(), 1);
    }

    void downloadFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("error");
        // Each row's expected result is a prefix; the test only checks that the result starts with
        // it.
        QTest::newRow("no session") << "no session"
                                    << "error:Sign in to sync your Plumet across devices.";
        QTest::newRow("not on the service") << "404"
                                            << "error:Sync failed: Attachment not found";
        QTest::newRow("server error") << "500"
                                      << "error:Sync failed: HTTP 500";
        QTest::newRow("dropped connection") << "drop"
                                            << "error:";
        // 200 with its length announced, the connection closed half-way.
        QTest::newRow("cut short") << "cut"
                                   << "error:";
    }

    void downloadFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, error);
        World w;
        const QUuid id = QUuid::createUuid();
        w.service.putNote(kAccountA, wireNote(id, QStringLiteral("has file"), 1000));
        w.service.putAttachment(kAccountA, wireId(id),
                                {QStringLiteral("doc.pdf"), QStringLiteral("application/pdf"), "abc"});
        QCoro::waitFor(w.sync().listPlumets());
        // Any failure value not matched below ("drop") falls through to the dropped-connection
        // fault.
        if (failure == u"no session")
            removeSession();
        else if (failure == u"404")
            w.service.injectFault(Endpoint::DownloadAttachment,
                                  Fault::withStatus(404, "{\"error\":\"Attachment not found\"}"));
        else if (failure == u"500")
            w.service.injectFault(Endpoint::DownloadAttachment, Fault::withStatus(500, "nope"));
        else if (failure == u"cut")
            w.service.injectFault(Endpoint::DownloadAttachment, Fault::cutShort(), -1);
        else
            w.service.injectFault(Endpoint::DownloadAttachment, Fault::dropped(), -1);

        const QString result = QCoro::waitFor(tryDownload(w.sync(), *w.note(id)));
        // "error:" is six characters, so size() > 6 requires a message even for the rows whose
        // expected prefix is only "error:".
        QVERIFY2(result.startsWith(error) && result.size() > 6, qPrintable(result));
        QVERIFY(!w.note(id)->attachment->localPath);
        const QString folder = w.store().attachmentFolder(id);
        // No file at all may be left in the note's folder after a failure, partial ".part" files
        // included.
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        QVERIFY(w.eventsNamed(QStringLiteral("attachment_downloaded")).isEmpty());
    }

    // A slow download belongs to the note only while the note still holds the file that was asked
    // for: when another device replaced the file meanwhile, the old bytes are dropped.
    void slowDownloadIsKeptOnlyForTheFileAskedFor_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("kept");
        // The service's file is "old bytes": 9 bytes named doc.pdf. The download is kept only when
        // the note's new metadata still has that name and that size. Here, 9 with doc.pdf matches,
        // "new.pdf" does not, and 12 does not.
        QTest::newRow("only the text edited elsewhere") << "doc.pdf" << 9 << true;
        QTest::newRow("file replaced elsewhere") << "new.pdf" << 5 << false;
        QTest::newRow("same name, other size") << "doc.pdf" << 12 << false;
    }

    void slowDownloadIsKeptOnlyForTheFileAskedFor()
    {
        QFETCH(QString, filename);
        QFETCH(int, size);
        QFETCH(bool, kept);
        World w;
        const QUuid id = QUuid::createUuid();
        w.service.putNote(kAccountA, wireNote(id, QStringLiteral("has file"), 1000));
        w.service.putAttachment(kAccountA, wireId(id),
                                {QStringLiteral("doc.pdf"), QStringLiteral("application/pdf"), "old bytes"});
        QCoro::waitFor(w.sync().listPlumets());
        // A copy of the note as it was when the download was asked for; tryDownload gets this
        // copy, not the note after the later edit.
        const Plumet asked = *w.note(id);

        // The download request waits at the service until releaseHeld; QTRY_COMPARE waits until it
        // is actually held.
        w.service.injectFault(Endpoint::DownloadAttachment, Fault::held());
        auto download = tryDownload(w.sync(), asked);
        QTRY_COMPARE(w.service.heldCount(), 1);
        // updatedAt 2000 is later than the pulled 1000, so the next pull takes this version and
        // its file details.
        QJsonObject elsewhere = wireNote(id, QStringLiteral("edited elsewhere"), 2000);
        elsewhere.insert(QStringLiteral("attachment"),
                         QJsonObject{{QStringLiteral("filename"), filename},
                                     {QStringLiteral("mime"), QStringLiteral("application/pdf")},
                                     {QStringLiteral("size"), size}});
        w.service.putNote(kAccountA, elsewhere);
        QCoro::waitFor(w.sync().listPlumets());
        QCOMPARE(w.note(id)->title, QStringLiteral("edited elsewhere"));

        // releaseHeld returns how many requests it let go; exactly the one download must have been
        // waiting.
        QCOMPARE(w.service.releaseHeld(), 1);
        const QString result = QCoro::waitFor(download);
        const QString folder = w.store().attachmentFolder(id);
        if (kept) {
            QCOMPARE(result, QStringLiteral("path:") + folder + QStringLiteral("/doc.pdf"));
            QCOMPARE(w.note(id)->attachment->localPath, std::optional<QString>(folder + QStringLiteral("/doc.pdf")));
            return;
        }
        // The old bytes are dropped with SyncError::notReady's message. The note keeps the new
        // file details from the pull and has no local path.
        QCOMPARE(result, QStringLiteral("error:") + SyncError::notReady().errorDescription());
        QCOMPARE(w.note(id)->attachment->filename, filename);
        QCOMPARE(w.note(id)->attachment->sizeBytes, qint64(size));
        QVERIFY(!w.note(id)->attachment->localPath);
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
        QVERIFY(w.eventsNamed(QStringLiteral("attachment_downloaded")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncDownload)
#include "tst_syncdownload.moc"
