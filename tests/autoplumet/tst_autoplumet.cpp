#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/ClipboardWire.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
#include "foundation/DiagnosticLogger.h"
#include "platform/Network.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "support/AutoPlumetRig.h"
#include "support/FakeAutoPlumetSession.h"
#include "support/FakeHotkeyBackend.h"
#include "support/FakeKeySynth.h"
#include "support/FakePasteboard.h"
#include "support/StandInClipboardService.h"
#include "support/TaskWait.h"
#include "support/TestAnalytics.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtTest>

#include "AutoPlumetTestRig.h"

#include <X11/X.h>

// Each private slot runs as one test; a slot ending in _data supplies the rows for the slot of the
// same name without it.
class TestAutoPlumet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every request has the form the service expects: method, path, query order, headers, body.
    void requestForms_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::newRow("list") << Endpoint::List;
        QTest::newRow("add text") << Endpoint::AddText;
        QTest::newRow("add blob") << Endpoint::AddBlob;
        QTest::newRow("fetch blob") << Endpoint::FetchBlob;
        QTest::newRow("delete one") << Endpoint::DeleteOne;
        QTest::newRow("clear") << Endpoint::Clear;
    }
    void requestForms()
    {
        QFETCH(Endpoint, endpoint);
        Rig rig;
        // One image entry with a blob is seeded and listed. The recorded requests are then
        // cleared, so that only the requests made by the switch below are inspected.
        rig.service.seed(kToken, wireEntry(u"img-1"_s, u"image"_s, true), QByteArray("PNGDATA"));
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        rig.service.clearRequests();
        const ClipboardItem first = rig.autoPlumet->items().first();

        switch (endpoint) {
        case Endpoint::List: rig.refresh(); break;
        case Endpoint::AddText:
            // The fake key synthesizer calls onChord for the chord altCopy sends; offering text on
            // the fake pasteboard plays the focused program answering the copy.
            rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"héllo"_s); };
            rig.autoPlumet->altCopy();
            break;
        case Endpoint::AddBlob:
            rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer({}, {{u"image/png"_s, "PNG\r\n--x"}}); };
            rig.autoPlumet->altCopy();
            break;
        case Endpoint::FetchBlob: rig.autoPlumet->pasteItem(first, u"tap"_s); break;
        case Endpoint::DeleteOne: rig.autoPlumet->deleteItem(first); break;
        case Endpoint::Clear: rig.autoPlumet->clearHistory(); break;
        // Guards against an Endpoint row added without a matching action.
        default: QFAIL("no such case");
        }
        // The wait covers only the first request; settle lets follow-up work finish so violations
        // and later listings are all recorded before they are checked.
        QVERIFY(QTest::qWaitFor([&] { return !rig.service.requests(endpoint).isEmpty(); }));
        rig.settle();
        QCOMPARE(rig.service.violations(), QStringList());
        const auto r = rig.service.requests(endpoint).first();
        QCOMPARE(r.header("authorization"), QByteArray("Bearer cas_alpha"));
        QCOMPARE(r.status, 200);
        const bool upload = endpoint == Endpoint::AddText || endpoint == Endpoint::AddBlob;
        // Uploads are exempt; every other endpoint must put deviceId as the first query pair, and
        // a listing has exactly two pairs.
        if (!upload)
            QCOMPARE(r.query.first(), (QPair<QString, QString>(u"deviceId"_s, kDevice)));
        if (endpoint == Endpoint::List)
            QCOMPARE(r.query.size(), 2);
        if (endpoint == Endpoint::FetchBlob) {
            QCOMPARE(r.encodedPath, QByteArray("/api/plumetta/clipboard/img-1/blob"));
            // A fetched blob ends up on the pasteboard under its MIME type, byte for byte.
            QCOMPARE(rig.pasteboard->data(u"image/png"_s), QByteArray("PNGDATA"));
        }
        if (upload) {
            // The listing after an upload shows the new entry first.
            QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), 1);
            // Two items: the seeded image plus the upload just made. The quotation marks in the
            // device label must survive the round trip.
            QTRY_COMPARE(rig.autoPlumet->items().size(), 2);
            QCOMPARE(rig.autoPlumet->items().first().deviceLabel, u"desk \"one\""_s);
        }
        if (endpoint == Endpoint::AddText) {
            QCOMPARE(rig.autoPlumet->items().first().textContent, u"héllo"_s);
            // The upload's JSON body carries the whole short text as its preview.
            QCOMPARE(QJsonDocument::fromJson(r.body).object().value(u"preview"_s).toString(), u"héllo"_s);
        }
        if (endpoint == Endpoint::AddBlob) {
            const ClipboardItem added = rig.autoPlumet->items().first();
            QCOMPARE(added.filename, u"clipboard.png"_s);
            QCOMPARE(added.mimeType, u"image/png"_s);
            QCOMPARE(rig.service.history(kToken).first().blob, QByteArray("PNG\r\n--x"));
        }
        if (endpoint == Endpoint::DeleteOne || endpoint == Endpoint::Clear) {
            QVERIFY(rig.autoPlumet->items().isEmpty());
            QVERIFY(rig.service.history(kToken).isEmpty());
            QVERIFY(rig.service.requests(Endpoint::List).isEmpty()); // no listing after a removal
        }
    }

    // A capture whose connection drops after the service read the upload goes out once: the
    // transport never sends the same upload a second time.
    void droppedUploadIsSentOnce_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::newRow("text") << Endpoint::AddText;
        QTest::newRow("image") << Endpoint::AddBlob;
    }
    void droppedUploadIsSentOnce()
    {
        QFETCH(Endpoint, endpoint);
        Rig rig;
        rig.service.injectFault(endpoint, StandInClipboardService::Fault{0, false, true, 0});
        rig.keys->onChord = [&](quint32, char32_t) {
            if (endpoint == Endpoint::AddText)
                rig.pasteboard->offer(u"copied once"_s);
            else
                rig.pasteboard->offer({}, {{u"image/png"_s, "PNG once"}});
        };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.service.requests(endpoint).size(), 1);
        // A resend would follow within milliseconds.
        QTest::qWait(200);
        rig.settle();
        QCOMPARE(rig.service.requests(endpoint).size(), 1);
        QCOMPARE(rig.service.requests(endpoint).first().status, 0);
    }

    // Two uploads one after the other use different boundaries, each "Boundary-" and an upper-case
    // UUID (the stand-in refuses anything else).
    void boundariesDiffer()
    {
        Rig rig;
        // n advances on each chord, so the two uploads carry different one-byte blobs, "a" then
        // "b".
        int n = 0;
        rig.keys->onChord = [&](quint32, char32_t) {
            rig.pasteboard->offer({}, {{u"image/png"_s, QByteArray(1, char('a' + n++))}});
        };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.service.requests(Endpoint::AddBlob).size(), 1);
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.service.requests(Endpoint::AddBlob).size(), 2);
        QTRY_COMPARE(rig.autoPlumet->items().size(), 2);
        QCOMPARE(rig.service.violations(), QStringList());
        const auto blobs = rig.service.requests(Endpoint::AddBlob);
        // The boundary is part of the multipart content-type header, so two different headers mean
        // two different boundaries.
        QVERIFY(blobs.at(0).header("content-type") != blobs.at(1).header("content-type"));
    }

    // How a listing's answer changes the history.
    void listingAnswers_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<StandInClipboardService::Fault>("fault");
        QTest::addColumn<int>("expected"); // entries afterwards; -1: unchanged

        // A default Fault injects nothing.
        const StandInClipboardService::Fault none;
        // The reference entry is created at 1500 ms since the epoch; rows that keep it valid are
        // checked against that time at the end.
        const QJsonObject good = wireEntry(u"t1"_s, u"text"_s, false, 1500);
        // without and with copy the good entry and remove or replace a single key, so each row
        // breaks exactly one field.
        auto without = [&](const QString &key) {
            QJsonObject o = good;
            o.remove(key);
            return o;
        };
        auto with = [&](const QString &key, const QJsonValue &v) {
            QJsonObject o = good;
            o.insert(key, v);
            return o;
        };
        QTest::newRow("one entry") << QJsonArray{good} << none << 1;
        QTest::newRow("empty list empties") << QJsonArray{} << none << 0;
        // A null optional field is accepted: the entry still lists.
        QTest::newRow("optional keys null") << QJsonArray{with(u"textContent"_s, QJsonValue::Null)} << none << 1;
        // One broken entry next to a valid one gives -1, so a single bad entry makes the whole
        // answer refused.
        QTest::newRow("no hasBlob") << QJsonArray{good, without(u"hasBlob"_s)} << none << -1;
        QTest::newRow("no byteSize") << QJsonArray{without(u"byteSize"_s)} << none << -1;
        QTest::newRow("no createdAt") << QJsonArray{without(u"createdAt"_s)} << none << -1;
        QTest::newRow("hasBlob as text") << QJsonArray{with(u"hasBlob"_s, u"true"_s)} << none << -1;
        QTest::newRow("hasBlob as number") << QJsonArray{with(u"hasBlob"_s, 1)} << none << -1;
        QTest::newRow("byteSize fraction") << QJsonArray{with(u"byteSize"_s, 1.5)} << none << -1;
        QTest::newRow("createdAt fraction") << QJsonArray{with(u"createdAt"_s, 1500.25)} << none << -1;
        // 1.0e19 is above the largest signed 64-bit value, about 9.22e18.
        QTest::newRow("byteSize past 64 bits") << QJsonArray{with(u"byteSize"_s, 1.0e19)} << none << -1;
        QTest::newRow("id a number") << QJsonArray{with(u"id"_s, 7)} << none << -1;
        QTest::newRow("filename a number") << QJsonArray{with(u"filename"_s, 7)} << none << -1;
        QTest::newRow("401") << QJsonArray{good} << StandInClipboardService::Fault{401, false, false, 0} << -1;
        QTest::newRow("500") << QJsonArray{good} << StandInClipboardService::Fault{500, false, false, 0} << -1;
        QTest::newRow("malformed") << QJsonArray{good} << StandInClipboardService::Fault{0, true, false, 0} << -1;
        QTest::newRow("dropped") << QJsonArray{good} << StandInClipboardService::Fault{0, false, true, 0} << -1;
        // A 300 ms delay is still within what the refresh waits for, so the listing is applied.
        QTest::newRow("slow") << QJsonArray{good} << StandInClipboardService::Fault{0, false, false, 300} << 1;
    }
    void listingAnswers()
    {
        QFETCH(QJsonArray, entries);
        QFETCH(StandInClipboardService::Fault, fault);
        QFETCH(int, expected);
        Rig rig;
        rig.service.seed(kToken, wireEntry(u"old-1"_s, u"text"_s, false));
        rig.service.seed(kToken, wireEntry(u"old-2"_s, u"text"_s, false));
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 2);
        const QList<ClipboardItem> before = rig.autoPlumet->items();

        rig.service.clearRequests();
        rig.service.clear(kToken);
        for (qsizetype i = entries.size() - 1; i >= 0; --i)
            rig.service.seed(kToken, entries.at(i).toObject());
        // The network layer resends a GET once on a dropped connection: every try is dropped.
        rig.service.injectFault(Endpoint::List, fault, fault.drop ? -1 : 1);
        rig.refresh();
        // A 401 is a failure like any other: not retried.
        if (!fault.drop)
            QCOMPARE(rig.service.requests(Endpoint::List).size(), 1);
        // For every refused or failed answer the items must equal the earlier snapshot, field for
        // field, and not just in count.
        if (expected < 0) {
            QCOMPARE(rig.autoPlumet->items(), before);
            return;
        }
        QCOMPARE(rig.autoPlumet->items().size(), expected);
        if (expected > 0) {
            const ClipboardItem item = rig.autoPlumet->items().first();
            // createdAt is read as milliseconds since the epoch in UTC.
            QCOMPARE(item.createdAt, QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC));
            QCOMPARE(item.id, u"t1"_s);
            QCOMPARE(item.textContent, std::nullopt);
        }
    }

    // A listing larger than any real one is read only up to the limit: the history stays as it
    // was, and the refusal is logged.
    void listingPastItsLimitIsNotRead()
    {
        Rig rig;
        rig.service.seed(kToken, wireEntry(u"old-1"_s, u"text"_s, false));
        rig.refresh();
        const QList<ClipboardItem> before = rig.autoPlumet->items();
        QCOMPARE(before.size(), 1);
        // 300 MiB of junk is offered; the check below requires that less than 96 MiB was taken, so
        // reading stops well before the end. The amount taken is printed if the check fails.
        const qint64 junk = 300LL * 1024 * 1024;
        rig.service.injectFault(Endpoint::List, StandInClipboardService::Fault{0, false, false, 0, junk});
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items(), before);
        QVERIFY2(rig.service.junkTaken() < 96 * 1024 * 1024, qPrintable(QString::number(rig.service.junkTaken())));
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        // The refusal must show up in the shared diagnostic buffer under the autoplumet category
        // with this message prefix.
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const LogEntry &e) {
            return e.category == u"autoplumet" && e.msg.startsWith(u"Clipboard history refused");
        }));
    }

    // Without a session token ("cas_…") or a device id nothing is sent and the list stays; the
    // copy is still tracked.
    void withoutSessionNothingIsSent_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("deviceId");
        QTest::newRow("no token") << QString() << kDevice;
        QTest::newRow("token without cas_") << u"alpha"_s << kDevice;
        QTest::newRow("no device id") << kToken << QString();
    }
    void withoutSessionNothingIsSent()
    {
        QFETCH(QString, token);
        QFETCH(QString, deviceId);
        Rig rig;
        // The device id lambda captures currentDevice by reference, so changing it later changes
        // what the service sees on its next request.
        QString currentDevice = kDevice;
        AutoPlumetService::Parts parts;
        parts.session = &rig.session;
        parts.deviceId = [&currentDevice] { return currentDevice; };
        parts.hotkeys = std::make_unique<HotkeyManager>(std::make_unique<FakeHotkeyBackend>());
        parts.accessibility = std::make_unique<AccessibilityPermission>([] { return true; });
        auto pb = std::make_unique<FakePasteboard>();
        FakePasteboard *pasteboard = pb.get();
        parts.pasteboard = std::move(pb);
        auto ks = std::make_unique<FakeKeySynth>();
        ks->onChord = [pasteboard](quint32, char32_t) { pasteboard->offer(u"text"_s); };
        parts.keySynth = std::move(ks);
        parts.captureTimeoutMs = 10;
        // The service is built by hand rather than taken from the rig, so that its device id can
        // be changed partway through the test.
        AutoPlumetService service(std::move(parts));
        rig.service.seed(kToken, wireEntry(u"t1"_s, u"text"_s, false));
        // While the session is still valid, one refresh lists t1 and gives the snapshot.
        TaskWait::result(service.refreshHistory());
        QCOMPARE(service.items().size(), 1);
        const QList<ClipboardItem> before = service.items();
        rig.service.seed(kToken, wireEntry(u"t2"_s, u"text"_s, false));
        rig.service.clearRequests();

        rig.session.token = token;
        currentDevice = deviceId;
        // With the token or device id broken, refresh, delete, clear and copy must each send
        // nothing and leave the items alone. The copy still reports its analytics event.
        TaskWait::result(service.refreshHistory());
        service.deleteItem(before.first());
        service.clearHistory();
        QCOMPARE(service.items(), before);
        service.altCopy();
        QTRY_COMPARE(rig.eventNames(), QStringList{u"auto_plumet_copied"_s});
        rig.settle();
        QCOMPARE(rig.service.requests().size(), 0);
    }

    // Ids reach the path as one percent-encoded segment; "", "." and ".." make delete and fetch do
    // nothing.
    void oddIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("segment"); // empty: nothing is sent
        QTest::newRow("plain") << u"abc-1._~"_s << QByteArray("abc-1._~");
        QTest::newRow("slash") << u"a/b"_s << QByteArray("a%2Fb");
        QTest::newRow("dot segment inside") << u"../x"_s << QByteArray("..%2Fx");
        QTest::newRow("query and fragment") << u"a?b#c"_s << QByteArray("a%3Fb%23c");
        QTest::newRow("percent") << u"%2F"_s << QByteArray("%252F");
        QTest::newRow("space and plus") << u"a b+c"_s << QByteArray("a%20b%2Bc");
        QTest::newRow("non-ASCII") << u"é€"_s << QByteArray("%C3%A9%E2%82%AC");
        QTest::newRow("sub-delims") << u"a;b=c&d"_s << QByteArray("a%3Bb%3Dc%26d");
        // These three rows have an empty segment: the paste, and then the delete, must send
        // nothing at all.
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("dot") << u"."_s << QByteArray();
        QTest::newRow("dot dot") << u".."_s << QByteArray();
    }
    void oddIds()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, segment);
        Rig rig;
        QJsonObject file = wireEntry(id, u"file"_s, true);
        file.insert(u"filename"_s, u"note.txt"_s);
        rig.service.seed(kToken, file, QByteArray("file bytes"));
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        const ClipboardItem item = rig.autoPlumet->items().first();
        rig.service.clearRequests();

        // The paste goes first; for an id that cannot form a segment there are no requests, no
        // pasteboard writes and no events.
        rig.autoPlumet->pasteItem(item, u"hotkey"_s);
        if (segment.isEmpty()) {
            rig.autoPlumet->deleteItem(item);
            rig.settle();
            QCOMPARE(rig.service.requests().size(), 0);
            QCOMPARE(rig.autoPlumet->items().size(), 1);
            QCOMPARE(rig.pasteboard->writes(), 0);
            QVERIFY(rig.events.isEmpty());
            return;
        }
        QVERIFY(rig.waitRequests(1));
        QCOMPARE(rig.service.requests(Endpoint::FetchBlob).first().encodedPath,
                 QByteArray("/api/plumetta/clipboard/" + segment + "/blob"));
        // The seeded entry is of kind file, so the pasted blob lands on the pasteboard as a file.
        QTRY_COMPARE(rig.pasteboard->kind(), FakePasteboard::Kind::file);
        rig.autoPlumet->deleteItem(item);
        QVERIFY(rig.waitRequests(2));
        const auto del = rig.service.requests(Endpoint::DeleteOne).first();
        QCOMPARE(del.encodedPath, QByteArray("/api/plumetta/clipboard/" + segment));
        QCOMPARE(del.entryId, id);
        QCOMPARE(del.status, 200);
        QVERIFY(rig.autoPlumet->items().isEmpty());
        QCOMPARE(rig.service.violations(), QStringList());
    }

    // The history belongs to the signed-in account: it goes on sign-out and when another account
    // signs in, and a listing answered after the token changed is dropped.
    void historyFollowsTheAccount_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("sign-out") << u"out"_s;
        QTest::newRow("another account") << u"other"_s;
        QTest::newRow("same account again") << u"same"_s;
    }
    void historyFollowsTheAccount()
    {
        QFETCH(QString, change);
        Rig rig;
        rig.service.addToken(u"cas_beta"_s);
        rig.service.seed(kToken, wireEntry(u"alpha-1"_s, u"text"_s, false));
        rig.service.seed(u"cas_beta"_s, wireEntry(u"beta-1"_s, u"text"_s, false));
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 1);

        // A listing of the old session is in flight when the account changes.
        rig.service.injectFault(Endpoint::List, {0, false, false, 300});
        // The task of the slow refresh is kept so it can be awaited after the account change. Two
        // listings means the initial refresh plus this one.
        auto pending = rig.autoPlumet->refreshHistory();
        QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), 2);
        if (change == u"out")
            rig.session.signOut();
        else if (change == u"other")
            rig.session.signIn(u"ca_beta"_s, u"cas_beta"_s);
        else
            Q_EMIT rig.session.accountStateChanged();
        // On a real change the items are cleared at once, before the slow answer arrives;
        // re-announcing the same account clears nothing.
        if (change != u"same")
            QVERIFY(rig.autoPlumet->items().isEmpty());
        // Waits for the old listing's answer. For the same account it is applied; otherwise it has
        // to be dropped.
        TaskWait::result(std::move(pending));
        if (change == u"same") {
            QCOMPARE(rig.autoPlumet->items().first().id, u"alpha-1"_s);
            return;
        }
        QVERIFY(rig.autoPlumet->items().isEmpty());
        rig.refresh();
        // A fresh refresh then lists the new account's own history: beta-1 for the other account
        // and nothing after sign-out.
        QCOMPARE(rig.autoPlumet->items().size(), change == u"other" ? 1 : 0);
        if (change == u"other")
            QCOMPARE(rig.autoPlumet->items().first().id, u"beta-1"_s);
    }

    // A list answer of 20,000 entries (a service that ignores "limit") is read off the main
    // thread: the event loop runs between the answer's arrival and the new list, which holds the
    // newest 50.
    void longListIsReadOffTheMainThread()
    {
        Rig rig;
        // createdAt rises with i, so e19999 is the newest entry.
        for (int i = 0; i < 20000; ++i)
            rig.service.seed(kToken, wireEntry(u"e%1"_s.arg(i), u"text"_s, false, 1700000000000 + i));
        rig.service.setIgnoresLimit(true);
        bool loopRanBeforeTheList = false;
        bool answered = false;
        QObject watch; // ends the watching with the test
        // Runs on every finished reply. The zero-delay timer fires on a later pass of the event
        // loop, and the items are still empty then only if the list was not built inside the
        // finished handling.
        connect(&Network::shared(), &QNetworkAccessManager::finished, &watch, [&](QNetworkReply *) {
            answered = true;
            QTimer::singleShot(0, &watch, [&] { loopRanBeforeTheList = rig.autoPlumet->items().isEmpty(); });
        });
        rig.refresh();
        QVERIFY(answered);
        QVERIFY(loopRanBeforeTheList);
        // Only the newest 50 are kept, newest first: e19999 down to e19950.
        QCOMPARE(rig.autoPlumet->items().size(), 50);
        QCOMPARE(rig.autoPlumet->items().first().id, u"e19999"_s);
        QCOMPARE(rig.autoPlumet->items().last().id, u"e19950"_s);
    }

    // The listing after an upload is dropped too when the session changed meanwhile.
    void uploadListingAfterSignOutIsDropped()
    {
        Rig rig;
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"secret"_s); };
        // The slow listing keeps the follow-up listing of the upload in flight while the sign-out
        // happens.
        rig.service.injectFault(Endpoint::List, {0, false, false, 300});
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), 1);
        rig.session.signOut();
        QTRY_COMPARE(rig.service.requests(Endpoint::List).first().status, 200);
        rig.settle();
        QVERIFY(rig.autoPlumet->items().isEmpty());
    }
};

// QTEST_MAIN supplies main. The moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestAutoPlumet)
#include "tst_autoplumet.moc"
