#include "autoplumet/AccessibilityPermission.h"
#include "autoplumet/AutoPlumetPanelHost.h"
#include "autoplumet/AutoPlumetService.h"
#include "autoplumet/ClipboardWire.h"
#include "autoplumet/HotkeyKeys.h"
#include "autoplumet/HotkeyManager.h"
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
#include <QTextBoundaryFinder>
#include <QtTest>

#include <X11/X.h>

using namespace Qt::StringLiterals;
using Endpoint = StandInClipboardService::Endpoint;

Q_DECLARE_METATYPE(Endpoint)
using ClipboardData = QHash<QString, QByteArray>;

namespace {

const QString kToken = u"cas_alpha"_s;
const QString kDevice = u"0f0e0d0c-aaaa-4bbb-8ccc-123456789abc"_s;

struct Event
{
    QString name;
    QVariantMap properties;
};

int graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

QJsonObject wireEntry(const QString &id, const QString &contentType, bool hasBlob, qint64 createdAt = 1700000000000)
{
    return {{u"id"_s, id},
            {u"contentType"_s, contentType},
            {u"preview"_s, QString(u"p-"_s + id)},
            {u"hasBlob"_s, hasBlob},
            {u"byteSize"_s, 3},
            {u"createdAt"_s, createdAt}};
}

QByteArray pngBytes()
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

class FakePanelHost : public AutoPlumetPanelHost
{
public:
    bool isPanelVisible() const override { return visible; }
    void showPanel() override
    {
        visible = true;
        ++shows;
    }
    void closePanel() override
    {
        visible = false;
        ++closes;
    }
    bool visible = false;
    int shows = 0;
    int closes = 0;
};

// The service over fakes of the platform and a stand-in clipboard service, signed in as one
// account with the stand-in's token.
struct Rig : AutoPlumetFakes
{
    TestEnvironment env;
    StandInClipboardService service;
    FakeAutoPlumetSession session;
    QList<Event> events;
    std::unique_ptr<AutoPlumetService> autoPlumet;

    Rig()
    {
        service.installAsApi();
        service.addToken(kToken);
        session.token = kToken;
        session.account = u"ca_alpha"_s;
        session.signedIn = true;
        TestAnalytics::setTrack([this](const QString &name, const QVariantMap &properties) {
            events.append({name, properties});
        });
        autoPlumet = std::make_unique<AutoPlumetService>(fakeParts(&session, kDevice, u"desk \"one\""_s));
        autoPlumet->setCaptureTimeout(20);
    }
    ~Rig() { TestAnalytics::setTrack({}); }

    void refresh() { TaskWait::result(autoPlumet->refreshHistory()); }
    QStringList eventNames() const
    {
        QStringList names;
        for (const Event &e : events)
            names.append(e.name);
        return names;
    }
    // Waits until the stand-in has answered `count` requests in all.
    bool waitRequests(int count)
    {
        return QTest::qWaitFor([&] {
            const auto &r = service.requests();
            return r.size() >= count && std::all_of(r.cbegin(), r.cend(), [](const auto &x) { return x.status != 0; });
        });
    }
    // Lets running tasks finish: a round trip to the stand-in that nothing else waits for.
    void settle() { QTest::qWait(150); }
};

const QPair<quint32, char32_t> kCtrlC{ControlMask, U'c'};
const QPair<quint32, char32_t> kCtrlV{ControlMask, U'v'};

} // namespace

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
        rig.service.seed(kToken, wireEntry(u"img-1"_s, u"image"_s, true), QByteArray("PNGDATA"));
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        rig.service.clearRequests();
        const ClipboardItem first = rig.autoPlumet->items().first();

        switch (endpoint) {
        case Endpoint::List: rig.refresh(); break;
        case Endpoint::AddText:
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
        default: QFAIL("no such case");
        }
        QVERIFY(QTest::qWaitFor([&] { return !rig.service.requests(endpoint).isEmpty(); }));
        rig.settle();
        QCOMPARE(rig.service.violations(), QStringList());
        const auto r = rig.service.requests(endpoint).first();
        QCOMPARE(r.header("authorization"), QByteArray("Bearer cas_alpha"));
        QCOMPARE(r.status, 200);
        const bool upload = endpoint == Endpoint::AddText || endpoint == Endpoint::AddBlob;
        if (!upload)
            QCOMPARE(r.query.first(), (QPair<QString, QString>(u"deviceId"_s, kDevice)));
        if (endpoint == Endpoint::List)
            QCOMPARE(r.query.size(), 2);
        if (endpoint == Endpoint::FetchBlob) {
            QCOMPARE(r.encodedPath, QByteArray("/api/plumetta/clipboard/img-1/blob"));
            QCOMPARE(rig.pasteboard->data(u"image/png"_s), QByteArray("PNGDATA"));
        }
        if (upload) {
            // The listing after an upload shows the new entry first.
            QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), 1);
            QTRY_COMPARE(rig.autoPlumet->items().size(), 2);
            QCOMPARE(rig.autoPlumet->items().first().deviceLabel, u"desk \"one\""_s);
        }
        if (endpoint == Endpoint::AddText) {
            QCOMPARE(rig.autoPlumet->items().first().textContent, u"héllo"_s);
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
        QVERIFY(blobs.at(0).header("content-type") != blobs.at(1).header("content-type"));
    }

    // How a listing's answer changes the history.
    void listingAnswers_data()
    {
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<StandInClipboardService::Fault>("fault");
        QTest::addColumn<int>("expected"); // entries afterwards; -1: unchanged

        const StandInClipboardService::Fault none;
        const QJsonObject good = wireEntry(u"t1"_s, u"text"_s, false, 1500);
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
        QTest::newRow("optional keys null") << QJsonArray{with(u"textContent"_s, QJsonValue::Null)} << none << 1;
        QTest::newRow("no hasBlob") << QJsonArray{good, without(u"hasBlob"_s)} << none << -1;
        QTest::newRow("no byteSize") << QJsonArray{without(u"byteSize"_s)} << none << -1;
        QTest::newRow("no createdAt") << QJsonArray{without(u"createdAt"_s)} << none << -1;
        QTest::newRow("hasBlob as text") << QJsonArray{with(u"hasBlob"_s, u"true"_s)} << none << -1;
        QTest::newRow("hasBlob as number") << QJsonArray{with(u"hasBlob"_s, 1)} << none << -1;
        QTest::newRow("byteSize fraction") << QJsonArray{with(u"byteSize"_s, 1.5)} << none << -1;
        QTest::newRow("createdAt fraction") << QJsonArray{with(u"createdAt"_s, 1500.25)} << none << -1;
        QTest::newRow("byteSize past 64 bits") << QJsonArray{with(u"byteSize"_s, 1.0e19)} << none << -1;
        QTest::newRow("id a number") << QJsonArray{with(u"id"_s, 7)} << none << -1;
        QTest::newRow("filename a number") << QJsonArray{with(u"filename"_s, 7)} << none << -1;
        QTest::newRow("401") << QJsonArray{good} << StandInClipboardService::Fault{401, false, false, 0} << -1;
        QTest::newRow("500") << QJsonArray{good} << StandInClipboardService::Fault{500, false, false, 0} << -1;
        QTest::newRow("malformed") << QJsonArray{good} << StandInClipboardService::Fault{0, true, false, 0} << -1;
        QTest::newRow("dropped") << QJsonArray{good} << StandInClipboardService::Fault{0, false, true, 0} << -1;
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
        if (expected < 0) {
            QCOMPARE(rig.autoPlumet->items(), before);
            return;
        }
        QCOMPARE(rig.autoPlumet->items().size(), expected);
        if (expected > 0) {
            const ClipboardItem item = rig.autoPlumet->items().first();
            QCOMPARE(item.createdAt, QDateTime::fromMSecsSinceEpoch(1500, Qt::UTC));
            QCOMPARE(item.id, u"t1"_s);
            QCOMPARE(item.textContent, std::nullopt);
        }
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
        AutoPlumetService service(std::move(parts));
        service.setCaptureTimeout(10);
        rig.service.seed(kToken, wireEntry(u"t1"_s, u"text"_s, false));
        TaskWait::result(service.refreshHistory());
        QCOMPARE(service.items().size(), 1);
        const QList<ClipboardItem> before = service.items();
        rig.service.seed(kToken, wireEntry(u"t2"_s, u"text"_s, false));
        rig.service.clearRequests();

        rig.session.token = token;
        currentDevice = deviceId;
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

    // What the copy shortcut uploads from what the focused program put on the clipboard.
    void capture_data()
    {
        QTest::addColumn<bool>("changes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<ClipboardData>("data");
        QTest::addColumn<QString>("uploaded"); // "text", "image" or "" for nothing

        QImage image(5, 5, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray tiff;
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "TIFF"));
        const QByteArray png = pngBytes();

        QTest::newRow("nothing selected") << false << QString() << QHash<QString, QByteArray>() << QString();
        QTest::newRow("empty text") << true << QString() << QHash<QString, QByteArray>() << QString();
        QTest::newRow("text") << true << u"hello"_s << QHash<QString, QByteArray>() << u"text"_s;
        QTest::newRow("text JSON must escape")
            << true << u"q\"b\\s/\n\t\r\u0001\u001f é \U0001F600"_s << QHash<QString, QByteArray>() << u"text"_s;
        QTest::newRow("text with an image")
            << true << u"caption"_s << QHash<QString, QByteArray>{{u"image/png"_s, png}} << u"text"_s;
        QTest::newRow("PNG") << true << QString() << QHash<QString, QByteArray>{{u"image/png"_s, png}} << u"image"_s;
        QTest::newRow("TIFF only") << true << QString() << QHash<QString, QByteArray>{{u"image/tiff"_s, tiff}}
                                   << u"image"_s;
        QTest::newRow("broken TIFF") << true << QString() << QHash<QString, QByteArray>{{u"image/tiff"_s, "II*\0junk"}}
                                     << QString();
        QTest::newRow("image at the limit")
            << true << QString() << QHash<QString, QByteArray>{{u"image/png"_s, QByteArray(10485760, 'x')}}
            << u"image"_s;
        QTest::newRow("image past the limit")
            << true << QString() << QHash<QString, QByteArray>{{u"image/png"_s, QByteArray(10485761, 'x')}}
            << QString();
    }
    void capture()
    {
        QFETCH(bool, changes);
        QFETCH(QString, text);
        QFETCH(ClipboardData, data);
        QFETCH(QString, uploaded);
        Rig rig;
        if (changes)
            rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(text, data); };
        rig.autoPlumet->altCopy();
        QCOMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlC}));
        if (uploaded.isEmpty()) {
            QTest::qWait(200);
            QVERIFY(rig.events.isEmpty());
            QCOMPARE(rig.service.requests().size(), 0);
            return;
        }
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(rig.service.violations(), QStringList());
        QCOMPARE(rig.eventNames(), QStringList{u"auto_plumet_copied"_s});
        const QVariantMap props = rig.events.first().properties;
        QCOMPARE(props.value(u"content_type"_s).toString(), uploaded);
        QCOMPARE(props.value(u"source"_s).toString(), u"hotkey"_s);
        const ClipboardItem item = rig.autoPlumet->items().first();
        QCOMPARE(item.contentType, uploaded);
        if (uploaded == u"text") {
            QCOMPARE(item.textContent, text);
            QCOMPARE(props.value(u"byte_size"_s).toLongLong(), qint64(text.toUtf8().size()));
            return;
        }
        const QByteArray blob = *rig.service.history(kToken).first().blob;
        QCOMPARE(props.value(u"byte_size"_s).toLongLong(), qint64(blob.size()));
        QCOMPARE(item.filename, u"clipboard.png"_s);
        QCOMPARE(item.mimeType, u"image/png"_s);
        if (data.contains(u"image/tiff"_s)) {
            QVERIFY(blob.startsWith("\x89PNG"));
            QCOMPARE(QImage::fromData(blob, "PNG").size(), QSize(5, 5));
        } else {
            QCOMPARE(blob, data.value(u"image/png"_s));
        }
    }

    // Characters are what the user sees: a letter with a combining mark counts once.
    void longTextIsCut()
    {
        Rig rig;
        QString text;
        for (int i = 0; i < 102401; ++i)
            text += (i % 2 ? u"e\u0301"_s : u"\U0001F44D\U0001F3FD"_s); // é as two code points; a toned emoji
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(text); };
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.autoPlumet->items().size(), 1);
        QCOMPARE(rig.service.violations(), QStringList());
        const QJsonObject sent = QJsonDocument::fromJson(rig.service.requests(Endpoint::AddText).first().body).object();
        const QString content = sent.value(u"textContent"_s).toString();
        const QString preview = sent.value(u"preview"_s).toString();
        QCOMPARE(graphemes(content), 102400);
        QVERIFY(text.startsWith(content));
        QVERIFY(content.endsWith(u"e\u0301"_s)); // never a mark cut from its letter
        QCOMPARE(graphemes(preview), 280);
        QVERIFY(text.startsWith(preview));
        QCOMPARE(rig.events.first().properties.value(u"byte_size"_s).toLongLong(), qint64(content.toUtf8().size()));
    }

    // The cut counts clusters, also where one is longer than the piece the text is read in.
    void cutText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("contentCharacters");
        QTest::addColumn<int>("previewCharacters");
        const QString longCluster = u"a"_s + QString(70000, QChar(0x0301));
        QTest::newRow("empty") << QString() << 0 << 0;
        QTest::newRow("short") << u"hé"_s << 2 << 2;
        QTest::newRow("281 characters") << QString(281, u'x') << 281 << 280;
        QTest::newRow("a cluster longer than a piece") << QString(longCluster + u"b"_s) << 2 << 2;
        QTest::newRow("102,401 characters") << QString(102401, u'y') << 102400 << 280;
        QTest::newRow("long cluster, then many") << QString(longCluster + QString(102400, u'z')) << 102400 << 280;
    }
    void cutText()
    {
        QFETCH(QString, text);
        QFETCH(int, contentCharacters);
        QFETCH(int, previewCharacters);
        const ClipboardWire::TextCut cut = ClipboardWire::cutText(text);
        QCOMPARE(graphemes(cut.content), contentCharacters);
        QCOMPARE(graphemes(cut.preview), previewCharacters);
        QVERIFY(text.startsWith(cut.content));
        QVERIFY(text.startsWith(cut.preview));
    }

    // What the paste puts on the clipboard, and whether it posts Ctrl+V and tracks the paste.
    void paste_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QByteArray>("blob");  // none when null
        QTest::addColumn<int>("blobStatus");   // an injected status for the fetch; 0: none
        QTest::addColumn<QString>("prepare");  // "dir": a folder holds the file's name; "link": a link does
        QTest::addColumn<int>("kind");         // FakePasteboard::Kind afterwards; none: failed paste
        QTest::addColumn<QString>("fileName"); // the file written, for file entries

        const int none = int(FakePasteboard::Kind::none);
        QJsonObject text = wireEntry(u"t"_s, u"text"_s, true);
        text.insert(u"textContent"_s, u"full text"_s);
        QJsonObject previewOnly = wireEntry(u"t"_s, u"text"_s, false);
        const QJsonObject image = wireEntry(u"i"_s, u"image"_s, true);
        auto file = [](const QString &name) {
            QJsonObject o = wireEntry(u"f"_s, u"file"_s, true);
            o.insert(u"filename"_s, name);
            return o;
        };
        const QByteArray bytes("\x00\x01 bytes", 8);

        QTest::newRow("text") << text << QByteArray() << 0 << QString() << int(FakePasteboard::Kind::text) << QString();
        QTest::newRow("text from its preview")
            << previewOnly << QByteArray() << 0 << QString() << int(FakePasteboard::Kind::text) << QString();
        QTest::newRow("image") << image << bytes << 0 << QString() << int(FakePasteboard::Kind::image) << QString();
        QTest::newRow("image, failed download") << image << bytes << 500 << QString() << none << QString();
        QTest::newRow("image without a blob") << image << QByteArray() << 0 << QString() << none << QString();
        QTest::newRow("file") << file(u"report.pdf"_s) << bytes << 0 << QString() << int(FakePasteboard::Kind::file)
                              << u"report.pdf"_s;
        QTest::newRow("file, failed download")
            << file(u"report.pdf"_s) << bytes << 404 << QString() << none << QString();
        QTest::newRow("file name with a path") << file(u"../../../.bashrc"_s) << bytes << 0 << QString()
                                               << int(FakePasteboard::Kind::file) << u".bashrc"_s;
        QTest::newRow("file name absolute")
            << file(u"/etc/passwd"_s) << bytes << 0 << QString() << int(FakePasteboard::Kind::file) << u"passwd"_s;
        QTest::newRow("file name with NUL")
            << file(u"a\u0000b.txt"_s) << bytes << 0 << QString() << int(FakePasteboard::Kind::file) << u"ab.txt"_s;
        QTest::newRow("file name ..") << file(u"x/.."_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("file name .") << file(u"."_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("file name empty after /") << file(u"dir/"_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("file name only NUL") << file(u"\u0000"_s) << bytes << 0 << QString() << none << QString();
        QTest::newRow("failed write") << file(u"busy"_s) << bytes << 0 << u"dir"_s << none << QString();
        QTest::newRow("link in the way") << file(u"linked"_s) << bytes << 0 << u"link"_s
                                         << int(FakePasteboard::Kind::file) << u"linked"_s;
        QTest::newRow("neither image nor name")
            << wireEntry(u"b"_s, u"file"_s, true) << bytes << 0 << QString() << none << QString();
    }
    void paste()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QByteArray, blob);
        QFETCH(int, blobStatus);
        QFETCH(QString, prepare);
        QFETCH(int, kind);
        QFETCH(QString, fileName);
        Rig rig;
        rig.service.seed(kToken, entry, blob.isNull() ? std::nullopt : std::optional<QByteArray>(blob));
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), 1);
        if (blobStatus)
            rig.service.injectFault(Endpoint::FetchBlob, {blobStatus, false, false, 0});
        const QString folder = Paths::privateTempDir() + u"/AutoPlumet"_s;
        const QString outside = rig.env.root() + u"/outside.txt"_s;
        if (!prepare.isEmpty()) {
            QVERIFY(QDir().mkpath(folder));
            const QString path = folder + u'/' + entry.value(u"filename"_s).toString();
            if (prepare == u"dir")
                QVERIFY(QDir().mkpath(path + u"/inner"_s));
            if (prepare == u"link") {
                QFile target(outside);
                QVERIFY(target.open(QIODevice::WriteOnly));
                target.write("keep me");
                target.close();
                QVERIFY(QFile::link(outside, path));
            }
        }
        rig.pasteboard->offer(u"before"_s);
        rig.service.clearRequests();

        rig.autoPlumet->altPaste();
        rig.settle();
        if (kind == int(FakePasteboard::Kind::none)) {
            QCOMPARE(rig.pasteboard->kind(), FakePasteboard::Kind::other);
            QCOMPARE(rig.pasteboard->text(), u"before"_s);
            QVERIFY(rig.keys->chords.isEmpty());
            QVERIFY(rig.events.isEmpty());
            // An entry that cannot be pasted whatever its blob holds is not even downloaded.
            const QByteArray tag = QTest::currentDataTag();
            if (tag.startsWith("file name") || tag.startsWith("neither"))
                QCOMPARE(rig.service.requests(Endpoint::FetchBlob).size(), 0);
            return;
        }
        QCOMPARE(int(rig.pasteboard->kind()), kind);
        QCOMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlV}));
        QCOMPARE(rig.eventNames(), QStringList{u"auto_plumet_pasted"_s});
        const QVariantMap props = rig.events.first().properties;
        QCOMPARE(props.value(u"content_type"_s).toString(), entry.value(u"contentType"_s).toString());
        QCOMPARE(props.value(u"source"_s).toString(), u"hotkey"_s);
        QVERIFY(props.value(u"item_age_ms"_s).toLongLong() > 0);
        if (kind == int(FakePasteboard::Kind::text)) {
            QCOMPARE(rig.pasteboard->text(), entry.contains(u"textContent"_s) ? u"full text"_s : u"p-t"_s);
            QCOMPARE(rig.service.requests(Endpoint::FetchBlob).size(), 0);
        }
        if (kind == int(FakePasteboard::Kind::image))
            QCOMPARE(rig.pasteboard->data(u"image/png"_s), blob);
        if (kind == int(FakePasteboard::Kind::file)) {
            QCOMPARE(rig.pasteboard->file(), folder + u'/' + fileName);
            QFileInfo info(rig.pasteboard->file());
            QVERIFY(!info.isSymLink());
            QFile written(info.filePath());
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), blob);
            const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                | QFile::WriteOther | QFile::ExeOther;
            QCOMPARE(QFileInfo(folder).permissions() & others, QFile::Permissions());
            if (prepare == u"link") {
                QFile target(outside);
                QVERIFY(target.open(QIODevice::ReadOnly));
                QCOMPARE(target.readAll(), QByteArray("keep me"));
            }
        }
    }

    // Pasting from the list while untrusted: on the clipboard and tracked, but no Ctrl+V; an
    // entry from the future has age 0; a local copy never posts a key.
    void pasteFromListAndLocalCopy()
    {
        Rig rig;
        QJsonObject future = wireEntry(u"t"_s, u"text"_s, false, QDateTime::currentMSecsSinceEpoch() + 3600000);
        rig.service.seed(kToken, future);
        rig.refresh();
        const ClipboardItem item = rig.autoPlumet->items().first();
        rig.trusted = false;
        rig.accessibility->recheck();
        rig.autoPlumet->pasteItem(item, u"tap"_s);
        QTRY_COMPARE(rig.eventNames(), QStringList{u"auto_plumet_pasted"_s});
        QCOMPARE(rig.events.first().properties.value(u"item_age_ms"_s).toLongLong(), 0);
        QCOMPARE(rig.events.first().properties.value(u"source"_s).toString(), u"tap"_s);
        QVERIFY(rig.keys->chords.isEmpty());
        rig.trusted = true;
        rig.accessibility->recheck();
        rig.events.clear();
        rig.autoPlumet->copyItemToLocalClipboard(item);
        QTRY_COMPARE(rig.eventNames(), QStringList{u"auto_plumet_item_selected"_s});
        QCOMPARE(rig.events.first().properties, (QVariantMap{{u"content_type"_s, u"text"_s}}));
        QVERIFY(rig.keys->chords.isEmpty());
    }

    // Shortcuts pressed without trust wait for the grant; the last one pressed runs once then.
    void pendingActionRunsOnGrant()
    {
        Rig rig;
        rig.service.seed(kToken, wireEntry(u"t"_s, u"text"_s, false));
        rig.refresh();
        rig.trusted = false;
        rig.accessibility->recheck();
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"copied"_s); };
        rig.autoPlumet->altCopy();
        rig.autoPlumet->altPaste();
        QTest::qWait(50);
        QVERIFY(rig.keys->chords.isEmpty());
        QVERIFY(rig.events.isEmpty());

        rig.trusted = true;
        rig.accessibility->recheck();
        QTRY_COMPARE(rig.eventNames(), (QStringList{u"auto_plumet_permission_granted"_s, u"auto_plumet_pasted"_s}));
        QCOMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlV}));
        rig.trusted = false;
        rig.accessibility->recheck();
        rig.trusted = true;
        rig.accessibility->recheck(); // a second grant has nothing waiting
        QTest::qWait(50);
        QCOMPARE(rig.keys->chords.size(), 1);
        QCOMPARE(rig.eventNames().count(u"auto_plumet_pasted"_s), 1);

        // With an empty history the paste shortcut does nothing.
        rig.session.signOut();
        rig.events.clear();
        rig.autoPlumet->altPaste();
        QTest::qWait(50);
        QVERIFY(rig.events.isEmpty());
        QCOMPARE(rig.keys->chords.size(), 1);
    }

    void enabledAndShortcuts()
    {
        Rig rig;
        QVERIFY(!rig.autoPlumet->enabled());
        QVERIFY(!rig.autoPlumet->hotkeys().isActive());
        rig.autoPlumet->setEnabled(false);
        QVERIFY(Preferences::shared().contains(AutoPlumetService::enabledPreferenceKey));
        QVERIFY(rig.events.isEmpty());
        QSignalSpy changed(rig.autoPlumet.get(), &AutoPlumetService::enabledChanged);
        rig.autoPlumet->setEnabled(true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(rig.autoPlumet->hotkeys().isActive());
        QCOMPARE(rig.backend->grabs().size(), 3);
        QCOMPARE(rig.eventNames(), QStringList{u"auto_plumet_enabled"_s});
        QCOMPARE(rig.events.first().properties, (QVariantMap{{u"enabled"_s, true}}));
        QVERIFY(Preferences::shared().boolValue(AutoPlumetService::enabledPreferenceKey));
        const int grabs = rig.backend->grabCount();
        rig.autoPlumet->setEnabled(true);
        QCOMPARE(rig.backend->grabCount(), grabs);
        QCOMPARE(rig.events.size(), 1);

        // The shortcuts drive the actions; the panel shortcut toggles the panel.
        FakePanelHost panel;
        rig.autoPlumet->setPanelHost(&panel);
        const auto chordOf = [](HotkeyAction a) { return *HotkeyKeys::x11Chord(defaultHotkey(a)); };
        QVERIFY(rig.backend->press(chordOf(HotkeyAction::openPanel)));
        QTRY_COMPARE(panel.shows, 1);
        QVERIFY(rig.backend->press(chordOf(HotkeyAction::openPanel)));
        QTRY_COMPARE(panel.closes, 1);
        QVERIFY(rig.backend->press(chordOf(HotkeyAction::altCopy)));
        QTRY_COMPARE(rig.keys->chords, (QList<QPair<quint32, char32_t>>{kCtrlC}));

        rig.autoPlumet->setEnabled(false);
        QVERIFY(rig.backend->grabs().isEmpty());
        QCOMPARE(rig.events.last().properties, (QVariantMap{{u"enabled"_s, false}}));

        // A new service starts from the stored value without tracking it.
        rig.autoPlumet->setEnabled(true);
        rig.events.clear();
        AutoPlumetFakes fakes;
        AutoPlumetService second(fakes.fakeParts(&rig.session, kDevice, u"desk"_s));
        QVERIFY(second.enabled());
        QCOMPARE(fakes.backend->grabs().size(), 3);
        QVERIFY(rig.events.isEmpty());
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
        auto pending = rig.autoPlumet->refreshHistory();
        QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), 2);
        if (change == u"out")
            rig.session.signOut();
        else if (change == u"other")
            rig.session.signIn(u"ca_beta"_s, u"cas_beta"_s);
        else
            Q_EMIT rig.session.accountStateChanged();
        if (change != u"same")
            QVERIFY(rig.autoPlumet->items().isEmpty());
        TaskWait::result(std::move(pending));
        if (change == u"same") {
            QCOMPARE(rig.autoPlumet->items().first().id, u"alpha-1"_s);
            return;
        }
        QVERIFY(rig.autoPlumet->items().isEmpty());
        rig.refresh();
        QCOMPARE(rig.autoPlumet->items().size(), change == u"other" ? 1 : 0);
        if (change == u"other")
            QCOMPARE(rig.autoPlumet->items().first().id, u"beta-1"_s);
    }

    // The listing after an upload is dropped too when the session changed meanwhile.
    void uploadListingAfterSignOutIsDropped()
    {
        Rig rig;
        rig.keys->onChord = [&](quint32, char32_t) { rig.pasteboard->offer(u"secret"_s); };
        rig.service.injectFault(Endpoint::List, {0, false, false, 300});
        rig.autoPlumet->altCopy();
        QTRY_COMPARE(rig.service.requests(Endpoint::List).size(), 1);
        rig.session.signOut();
        QTRY_COMPARE(rig.service.requests(Endpoint::List).first().status, 200);
        rig.settle();
        QVERIFY(rig.autoPlumet->items().isEmpty());
    }
};

QTEST_MAIN(TestAutoPlumet)
#include "tst_autoplumet.moc"
