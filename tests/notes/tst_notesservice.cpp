/*
 * Tests the notes service client and its wire format against a StandInNotesService installed as
 * the API, with one account reached through kToken. Each test gets a fresh TestEnvironment and
 * service from init, and cleanup fails the test when the service has recorded any violation. run()
 * blocks on each call with QCoro::waitFor, and the recorded method, path, query, headers and body
 * are then read back from the service. Faults injected per endpoint give error statuses and
 * dropped, cut-short, oversized, trickling and delayed answers. Other tests decode list bodies,
 * parse error messages and check SyncError's texts without any request.
 */
#include "foundation/DiagnosticLogger.h"
#include "notes/NotesService.h"
#include "notes/NotesServiceWire.h"
#include "notes/SyncError.h"
#include "support/StandInNotesService.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using Endpoint = StandInNotesService::Endpoint;
using Answer = NotesService::Answer;

namespace {

const QString kToken = QStringLiteral("cas_token-one");
const QString kAccount = QStringLiteral("ca_0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
const QString kDevice = QStringLiteral("device-1");
const QUuid kId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
// kId written in lower case without braces, the form every expected path and body here uses.
const QString kWireId = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");

Plumet note()
{
    Plumet p;
    p.id = kId;
    p.title = QStringLiteral("Groceries");
    // A double quote, a percent sign and a line break, so the exact upsert body shows their
    // escaping: \" and \n, with the percent sign kept as it is.
    p.text = QStringLiteral("milk \"2%\"\nbread");
    p.createdAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    // createdAt is 1000 ms and updatedAt 1234 ms; only updatedAt appears in the upsert body.
    p.updatedAt = QDateTime::fromMSecsSinceEpoch(1234, Qt::UTC);
    return p;
}

// Runs a call to the service and waits for its answer.
template <typename Call>
Answer run(Call call)
{
    // waitFor runs the event loop until the task has its answer, so each call has ended before the
    // test reads the service's records.
    return QCoro::waitFor(call());
}

} // namespace

class TestNotesService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    std::unique_ptr<StandInNotesService> m_service;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_service = std::make_unique<StandInNotesService>();
        m_service->installAsApi();
        m_service->addAccount(kToken, kAccount);
    }

    void cleanup()
    {
        // The guard covers an init that failed before the service existed; each recorded violation
        // is listed on its own line in the failure.
        if (m_service)
            QVERIFY2(m_service->violations().isEmpty(), qPrintable(m_service->violations().join(u'\n')));
        m_service.reset();
        m_env.reset();
    }

    void upsertSendsExactJson_data()
    {
        QTest::addColumn<std::optional<QString>>("color");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<QByteArray>("expected");
        // Keys come in alphabetical order, deviceId before plumet and color through updatedAt
        // inside it; a missing colour is written as JSON null rather than left out.
        QTest::newRow("no colour is null")
            << std::optional<QString>() << false
            << QByteArray("{\"deviceId\":\"device-1\",\"plumet\":{\"color\":null,\"id\":\"6f9619ff-8b86-d011-b42d-"
                          "00c04fc964ff\","
                          "\"pinned\":false,\"text\":\"milk "
                          "\\\"2%\\\"\\nbread\",\"title\":\"Groceries\",\"updatedAt\":1234}}");
        QTest::newRow("colour and pin")
            << std::optional<QString>(QStringLiteral("mint")) << true
            << QByteArray(
                   "{\"deviceId\":\"device-1\",\"plumet\":{\"color\":\"mint\",\"id\":\"6f9619ff-8b86-d011-b42d-"
                   "00c04fc964ff\","
                   "\"pinned\":true,\"text\":\"milk \\\"2%\\\"\\nbread\",\"title\":\"Groceries\",\"updatedAt\":1234}}");
    }

    void upsertSendsExactJson()
    {
        QFETCH(std::optional<QString>, color);
        QFETCH(bool, pinned);
        QFETCH(QByteArray, expected);
        Plumet p = note();
        p.color = color;
        p.pinned = pinned;
        // The attachment and the failed sync state are set but appear nowhere in the expected
        // body, so the upsert must leave them out.
        p.attachment = Plumet::Attachment{QStringLiteral("a.txt"), QStringLiteral("text/plain"), 3, {}, {}};
        p.syncState = Plumet::SyncState::failed;

        const Answer a = run([&] { return NotesService().upsert(p, kToken, kDevice); });
        QVERIFY(a.isSuccess());
        // The body built directly and the body that reached the service are both held to the same
        // bytes.
        QCOMPARE(NotesServiceWire::upsertBody(p, kDevice), expected);
        const auto r = m_service->requests(Endpoint::Upsert).value(0);
        QCOMPARE(r.body, expected);
        QCOMPARE(r.path, QStringLiteral("/api/plumetta/plumets"));
        QVERIFY(r.query.isEmpty());
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        QCOMPARE(r.header("accept"), QByteArray("application/json"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer cas_token-one"));
        QCOMPARE(m_service->note(kAccount, kWireId).value(QStringLiteral("title")).toString(),
                 QStringLiteral("Groceries"));
    }

    void multipartBodyIsExactAndEscaped_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerMime");
        QTest::newRow("plain") << "report.pdf"
                               << "application/pdf" << QByteArray("report.pdf") << QByteArray("application/pdf");
        // A quote, CR and LF in the file name are percent-encoded in the part header, so a"b CR LF
        // c.txt is sent as a%22b%0D%0Ac.txt.
        QTest::newRow("quote and line breaks")
            << "a\"b\r\nc.txt"
            << "text/plain" << QByteArray("a%22b%0D%0Ac.txt") << QByteArray("text/plain");
        // A standard parser reads a backslash as an escape: one at the end would swallow the
        // closing quote, one inside would vanish.
        QTest::newRow("backslash at the end") << "x\\"
                                              << "text/plain" << QByteArray("x%5C") << QByteArray("text/plain");
        QTest::newRow("backslash inside") << "a\\b.txt"
                                          << "text/plain" << QByteArray("a%5Cb.txt") << QByteArray("text/plain");
        // Non-ASCII letters are not encoded: the name goes as raw UTF-8.
        QTest::newRow("unicode name") << QStringLiteral("café.txt") << "text/plain"
                                      << QStringLiteral("café.txt").toUtf8() << QByteArray("text/plain");
        // A media type holding a line break is not sent: application/octet-stream takes its place,
        // so the part gets no extra header line.
        QTest::newRow("media type with a line break")
            << "x.bin"
            << "text/plain\r\nX-Evil: 1" << QByteArray("x.bin") << QByteArray("application/octet-stream");
    }

    void multipartBodyIsExactAndEscaped()
    {
        QFETCH(QString, filename);
        QFETCH(QString, mime);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerMime);
        // The service knows the note before its file arrives.
        QVERIFY(run([&] { return NotesService().upsert(note(), kToken, kDevice); }).isSuccess());

        const QString path = m_env->root() + QStringLiteral("/upload.bin");
        // The size 22 is given because the data starts with a NUL byte; the data also holds
        // "--Boundary-" and a CR LF, which the real boundary must not match.
        const QByteArray bytes("\x00\x01--Boundary-\r\nbinary\xff", 22);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        const Plumet::Attachment attachment{filename, mime, bytes.size(), path, {}};

        const Answer a
            = run([&] { return NotesService().uploadAttachment(kId, attachment, kToken, kDevice, QString()); });
        QCOMPARE(a.status, 200);
        const auto r = m_service->requests(Endpoint::UploadAttachment).value(0);
        const QByteArray contentType = r.header("content-type");
        QVERIFY(contentType.startsWith("multipart/form-data; boundary=Boundary-"));
        const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
        // The boundary is "Boundary-" (9 characters) and an upper-case UUID without braces (36),
        // 45 in all; the next two checks test its case and that it parses as a UUID.
        QCOMPARE(boundary.size(), 9 + 36);
        QCOMPARE(boundary.mid(9), boundary.mid(9).toUpper());
        QVERIFY(!QUuid::fromString(QString::fromLatin1(boundary.mid(9))).isNull());

        // Parts come in the order deviceId, plumetId, file, each opened by "--" and the boundary
        // with CRLF line ends; the file bytes follow the part headers unchanged, and the body
        // closes with "--", the boundary and "--".
        const QByteArray expected = "--" + boundary + "\r\n"
            + "Content-Disposition: form-data; name=\"deviceId\"\r\n\r\ndevice-1\r\n" + "--" + boundary + "\r\n"
            + "Content-Disposition: form-data; name=\"plumetId\"\r\n\r\n" + kWireId.toLatin1() + "\r\n" + "--"
            + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" + headerName + "\"\r\n"
            + "Content-Type: " + headerMime + "\r\n\r\n" + bytes + "\r\n" + "--" + boundary + "--\r\n";
        QCOMPARE(r.body, expected);
        QCOMPARE(r.header("accept"), QByteArray("application/json"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer cas_token-one"));
        QVERIFY(r.query.isEmpty());
        // The service reads the name back unchanged.
        const auto stored = m_service->attachment(kAccount, kWireId);
        QVERIFY(stored.has_value());
        QCOMPARE(stored->filename, filename);
        QCOMPARE(stored->bytes, bytes);
    }

    void uploadOfUnreadableFileSendsNothing()
    {
        const Plumet::Attachment attachment{QStringLiteral("gone.txt"),
                                            QStringLiteral("text/plain"),
                                            1,
                                            m_env->root() + QStringLiteral("/missing.txt"),
                                            {}};
        const Answer a
            = run([&] { return NotesService().uploadAttachment(kId, attachment, kToken, kDevice, QString()); });
        // The source file is missing, so the call ends as a failed transfer carrying the file's
        // error, and no request at all reaches the service.
        QCOMPARE(a.kind, Answer::Kind::transferFailed);
        QVERIFY(!a.fileError.isEmpty());
        QVERIFY(m_service->requests().isEmpty());
    }

    void requestShapes_data()
    {
        QTest::addColumn<int>("endpoint");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accept");
        QTest::newRow("list") << int(Endpoint::List) << QByteArray("GET") << "/api/plumetta/plumets" << true;
        QTest::newRow("delete") << int(Endpoint::Delete) << QByteArray("DELETE") << "/api/plumetta/plumets/" + kWireId
                                << true;
        // Only the download's row expects no Accept header.
        QTest::newRow("download") << int(Endpoint::DownloadAttachment) << QByteArray("GET")
                                  << "/api/plumetta/attachments/" + kWireId << false;
        QTest::newRow("delete attachment") << int(Endpoint::DeleteAttachment) << QByteArray("DELETE")
                                           << "/api/plumetta/attachments/" + kWireId << true;
    }

    // The calls that name the device in the query: method, path, headers, and each outcome.
    void requestShapes()
    {
        QFETCH(int, endpoint);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, accept);
        const auto e = Endpoint(endpoint);
        // A space, an ampersand and an equals sign must all be encoded in the query; the check
        // decodes the value fully and expects the same text back.
        const QString device = QStringLiteral("dev ice&=1");
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        // The lambda makes a fresh task each time, so every run(call) below sends a new request;
        // any endpoint not named falls to the attachment removal.
        auto call = [&] {
            switch (e) {
            case Endpoint::List: return NotesService().list(kToken, device);
            case Endpoint::Delete: return NotesService().remove(kId, kToken, device);
            case Endpoint::DownloadAttachment: return NotesService().download(kId, kToken, device, &sink);
            default: return NotesService().removeAttachment(kId, kToken, device);
            }
        };
        // A note and its file are put in first, so each of the four calls finds its target and
        // answers 200.
        m_service->putNote(kAccount, QJsonObject{{QStringLiteral("id"), kWireId}, {QStringLiteral("updatedAt"), 5}});
        m_service->putAttachment(kAccount, kWireId, {QStringLiteral("f.txt"), QStringLiteral("text/plain"), "abc"});

        const Answer ok = run(call);
        QCOMPARE(ok.kind, Answer::Kind::http);
        QCOMPARE(ok.status, 200);
        // The last recorded request is the one just made.
        const auto r = m_service->requests().constLast();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.query.queryItemValue(QStringLiteral("deviceId"), QUrl::FullyDecoded), device);
        QCOMPARE(r.hasHeader("accept"), accept);
        QVERIFY(!r.hasHeader("content-type"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer cas_token-one"));

        // An error answer keeps its status and body.
        m_service->injectFault(e, StandInNotesService::Fault::withStatus(503, "{\"error\":\"down for a moment\"}"));
        // The 503 is not a success, yet its status and the error text in its body still reach the
        // caller.
        const Answer failed = run(call);
        QCOMPARE(failed.status, 503);
        QCOMPARE(NotesServiceWire::parseErrorMessage(failed.body),
                 std::optional<QString>(QStringLiteral("down for a moment")));
        QVERIFY(!failed.isSuccess());

        // A dropped connection is a failed transfer with the network layer's text. (The network
        // layer resends once on a fresh connection, so every attempt is dropped.)
        m_service->injectFault(e, StandInNotesService::Fault::dropped(), -1);
        const Answer dropped = run(call);
        // The faults are cleared right after the call, so none reaches a later test step.
        m_service->clearFaults();
        QCOMPARE(dropped.kind, Answer::Kind::transferFailed);
        QVERIFY(!dropped.errorText.isEmpty());
    }

    // A body that ends before its Content-Length is a failed transfer, on the read-at-once path
    // (list) and on the streamed one (download), and nothing of it reaches the download's sink.
    void cutShortAnswersFail_data()
    {
        QTest::addColumn<int>("endpoint");
        QTest::newRow("list") << int(Endpoint::List);
        QTest::newRow("download") << int(Endpoint::DownloadAttachment);
    }

    void cutShortAnswersFail()
    {
        QFETCH(int, endpoint);
        const auto e = Endpoint(endpoint);
        m_service->putNote(kAccount, QJsonObject{{QStringLiteral("id"), kWireId}, {QStringLiteral("updatedAt"), 5}});
        // A 256 KiB file, so an answer cut short leaves the sink with less than the whole, which
        // the last check requires.
        m_service->putAttachment(
            kAccount, kWireId,
            {QStringLiteral("f.bin"), QStringLiteral("application/octet-stream"), QByteArray(256 * 1024, 'f')});
        m_service->injectFault(e, StandInNotesService::Fault::cutShort(), -1);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const Answer a = run([&] {
            return e == Endpoint::List ? NotesService().list(kToken, kDevice)
                                       : NotesService().download(kId, kToken, kDevice, &sink);
        });
        QCOMPARE(a.kind, Answer::Kind::transferFailed);
        QVERIFY(!a.isSuccess());
        QVERIFY(!a.errorText.isEmpty());
        QVERIFY(sink.data().size() < 256 * 1024);
    }

    void listAnswerCarriesTheList()
    {
        m_service->putNote(kAccount,
                           QJsonObject{{QStringLiteral("id"), kWireId},
                                       {QStringLiteral("title"), QStringLiteral("t")},
                                       {QStringLiteral("updatedAt"), 5000}});
        const Answer a = run([] { return NotesService().list(kToken, kDevice); });
        QVERIFY(a.isSuccess());
        const auto list = PlumetListWireResponse::decode(a.body);
        QCOMPARE(list.plumets.size(), 1);
        QCOMPARE(list.plumets.first().id, kId);

        // malformedBody still answers 200: the transfer succeeds and only decoding throws
        // NotesServiceDecodeError.
        m_service->injectFault(Endpoint::List, StandInNotesService::Fault::malformedBody());
        const Answer bad = run([] { return NotesService().list(kToken, kDevice); });
        QCOMPARE(bad.status, 200);
        QVERIFY_THROWS_EXCEPTION(NotesServiceDecodeError, PlumetListWireResponse::decode(bad.body));
    }

    // A list answer larger than any real one is read only up to the limit: the transfer stops
    // there, fails, and is logged. One that announces its length is not read at all; one that
    // does not is read up to the limit.
    void listAnswerPastItsLimitIsNotRead_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("length announced") << true;
        QTest::newRow("length unknown") << false;
    }

    void listAnswerPastItsLimitIsNotRead()
    {
        QFETCH(bool, announced);
        // 300 MiB of junk, sent with or without its length announced, as the row says.
        const qint64 junk = 300LL * 1024 * 1024;
        m_service->injectFault(Endpoint::List, StandInNotesService::Fault::junk(junk, announced));
        const Answer a = run([] { return NotesService().list(kToken, kDevice); });
        QCOMPARE(a.kind, Answer::Kind::transferFailed);
        QVERIFY(a.tooLarge);
        QVERIFY(a.body.isEmpty());
        // What the connection took beyond the limit is what the sockets hold, never the rest.
        QVERIFY2(m_service->junkTaken() < NotesService::listBodyLimit + 32 * 1024 * 1024,
                 qPrintable(QString::number(m_service->junkTaken())));
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const LogEntry &e) {
            return e.category == u"sync" && e.msg.startsWith(u"notes list refused");
        }));
    }

    // A list that trickles a byte a second, each byte well within the transfer's time-out, ends at
    // the deadline of the whole answer: refused, logged, nothing kept.
    void listTricklingPastItsDeadlineEnds()
    {
        m_service->putNote(kAccount, QJsonObject{{QStringLiteral("id"), kWireId}, {QStringLiteral("updatedAt"), 5}});
        // A byte every 1000 ms, while the whole answer is given 2000 ms; the limit shows as "2 s"
        // in the logged text.
        m_service->injectFault(Endpoint::List, StandInNotesService::Fault::trickling(1000));
        NotesService::Timeouts shortWhole;
        shortWhole.listWhole = 2000;
        const NotesService hurried(shortWhole);
        const Answer a = run([&] { return hurried.list(kToken, kDevice); });
        QCOMPARE(a.kind, Answer::Kind::transferFailed);
        QVERIFY(a.deadlinePassed);
        QCOMPARE(a.errorText, Network::deadlineText());
        QVERIFY(a.body.isEmpty());
        const QList<LogEntry> logged = DiagnosticLogger::shared().buffer();
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [](const LogEntry &e) {
            return e.category == u"sync"
                && e.msg.startsWith(u"notes list refused: the whole answer did not come within 2 s");
        }));
    }

    // Each client has the time-outs it was made with: a short one given to one client neither
    // reaches another nor stays behind it.
    void timeoutsBelongToTheirClient()
    {
        // The next two list requests are each delayed 400 ms. The hurried client waits only 100 ms
        // and fails; the default client meets the second delay and still succeeds, so its time-out
        // was not shortened by the first client's.
        m_service->injectFault(Endpoint::List, StandInNotesService::Fault::delayed(400), 2);
        NotesService::Timeouts shortList;
        shortList.list = 100;
        const NotesService hurried(shortList);
        const Answer cut = run([&] { return hurried.list(kToken, kDevice); });
        QCOMPARE(cut.kind, Answer::Kind::transferFailed);
        const Answer whole = run([] { return NotesService().list(kToken, kDevice); });
        QVERIFY(whole.isSuccess());
        QCOMPARE(NotesService().timeouts().list, NotesService::Timeouts().list);
    }

    void unknownTokenIsRefused()
    {
        const Answer a = run([] { return NotesService().list(QStringLiteral("cas_unknown"), kDevice); });
        QCOMPARE(a.status, 401);
        // An empty token is refused with 401 too, and its request carries no Authorization header
        // at all.
        const Answer none = run([] { return NotesService().upsert(note(), QString(), kDevice); });
        QCOMPARE(none.status, 401);
        QVERIFY(!m_service->requests().constLast().hasHeader("authorization"));
    }

    void downloadWritesOnlySuccessfulBodiesToTheSink()
    {
        m_service->putNote(kAccount, QJsonObject{{QStringLiteral("id"), kWireId}, {QStringLiteral("updatedAt"), 5}});
        // 3 MiB plus 17 bytes, with the first and last bytes unlike the rest, so a lost or shifted
        // byte at either end changes the comparison.
        QByteArray big(3 * 1024 * 1024 + 17, 'x');
        big[0] = 'a';
        big[big.size() - 1] = 'z';
        m_service->putAttachment(kAccount, kWireId,
                                 {QStringLiteral("big.bin"), QStringLiteral("application/octet-stream"), big});

        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const Answer a = run([&] { return NotesService().download(kId, kToken, kDevice, &sink); });
        QVERIFY(a.isSuccess());
        // A successful download streams into the sink and leaves the answer's body empty.
        QVERIFY(a.body.isEmpty());
        QCOMPARE(sink.data(), big);

        QBuffer errorSink;
        errorSink.open(QIODevice::WriteOnly);
        m_service->injectFault(Endpoint::DownloadAttachment,
                               StandInNotesService::Fault::withStatus(404, "{\"error\":\"gone\"}"));
        // The 404 keeps its body in the answer while the error sink stays empty.
        const Answer missing = run([&] { return NotesService().download(kId, kToken, kDevice, &errorSink); });
        QCOMPARE(missing.status, 404);
        QCOMPARE(missing.body, QByteArray("{\"error\":\"gone\"}"));
        QVERIFY(errorSink.data().isEmpty());
    }

    void unconfiguredServiceSendsNothing()
    {
        // With the API URL variable unset, the client answers a failed transfer with
        // notConfiguredText and sends no request.
        qunsetenv("PLUMETTA_API_URL");
        const Answer a = run([] { return NotesService().list(kToken, kDevice); });
        QCOMPARE(a.kind, Answer::Kind::transferFailed);
        QCOMPARE(a.errorText, NotesService::notConfiguredText());
        QVERIFY(m_service->requests().isEmpty());
    }

    // An answer that is no list is refused whole, with its reason; an entry that cannot be read is
    // left out (where and why, never what it holds) and the others are read.
    void listDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("read"); // entries read; -1: the answer is refused
        QTest::addColumn<QString>("skipped");
        // The id may be in upper case; every member other than id and updatedAt is optional.
        QTest::newRow("only id and updatedAt")
            << QByteArray("{\"plumets\":[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"updatedAt\":1500}]}") << 1
            << QString();
        QTest::newRow("nulls count as absent")
            << QByteArray("{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1500,\"title\":"
                          "null,\"pinned\":null,\"attachment\":null}]}")
            << 1 << QString();
        QTest::newRow("unknown keys ignored") << QByteArray("{\"plumets\":[],\"next\":\"x\"}") << 0 << QString();
        QTest::newRow("one bad entry left out")
            << QByteArray("{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1},{\"id\":"
                          "\"6f9619ff-8b86-d011-b42d-00c04fc964fe\"}]}")
            << 1 << u"plumets[1].updatedAt: missing"_s;
        // The first title is not UTF-8, so only the second entry is read; the skipped text names
        // the field and the reason, never the title's contents.
        QTest::newRow("title not UTF-8") << QByteArray(
            "{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1,\"title\":"
            "\"secret \xff\xfe title\"},{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964fe\",\"updatedAt\":2,"
            "\"title\":\"caf\xc3\xa9\"}]}")
                                         << 1 << u"plumets[0].title: not valid UTF-8"_s;
        QTest::newRow("surrogate in UTF-8")
            << QByteArray("{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1,\"text\":"
                          "\"a\xed\xa0\x80\"}]}")
            << 0 << u"plumets[0].text: not valid UTF-8"_s;
        QTest::newRow("not UTF-8 outside a text") << QByteArray("{\"plumets\":[\xff]}") << -1 << QString();
        // A braced id is not taken as a UUID.
        QTest::newRow("id not a uuid") << QByteArray(
            "{\"plumets\":[{\"id\":\"{6f9619ff-8b86-d011-b42d-00c04fc964ff}\",\"updatedAt\":1}]}")
                                       << 0 << u"plumets[0].id: not a UUID"_s;
        QTest::newRow("title of wrong type") << QByteArray(
            "{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1,\"title\":3}]}")
                                             << 0 << u"plumets[0].title: not a string"_s;
        // 1.5 is refused: times must be whole numbers of milliseconds.
        QTest::newRow("fractional time") << QByteArray(
            "{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1.5}]}")
                                         << 0 << u"plumets[0].updatedAt: not a 64-bit integer"_s;
        QTest::newRow("attachment without file name")
            << QByteArray("{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1,"
                          "\"attachment\":{\"mime\":\"a/b\"}}]}")
            << 0 << u"plumets[0].attachment.filename: missing"_s;
        QTest::newRow("entry not an object") << QByteArray("{\"plumets\":[3]}") << 0 << u"plumets[0]: not an object"_s;
        QTest::newRow("no list") << QByteArray("{\"notes\":[]}") << -1 << QString();
        QTest::newRow("not json") << QByteArray("<html>") << -1 << QString();
        QTest::newRow("list of wrong type") << QByteArray("{\"plumets\":{}}") << -1 << QString();
        // Times must be dates the notes file can hold: years 1 to 9999.
        const auto timed = [](const char *key, qint64 ms) -> QByteArray {
            return "{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1500,\""
                + QByteArray(key) + "\":" + QByteArray::number(ms) + "}]}";
        };
        const QString late = u"plumets[0].updatedAt: not a time between the years 1 and 9999"_s;
        const QString early = u"plumets[0].createdAt: not a time between the years 1 and 9999"_s;
        // A microsecond count read as milliseconds lies past year 9999 and is refused.
        QTest::newRow("microseconds as milliseconds") << timed("updatedAt", 1767268800000000LL) << 0 << late;
        // 253402300799999 is the last millisecond of 9999 and -62135596800000 the first of year 1;
        // one millisecond past either end is refused.
        QTest::newRow("last millisecond of 9999") << timed("updatedAt", 253402300799999LL) << 1 << QString();
        QTest::newRow("after 9999") << timed("updatedAt", 253402300800000LL) << 0 << late;
        QTest::newRow("first millisecond of year 1") << timed("createdAt", -62135596800000LL) << 1 << QString();
        QTest::newRow("before year 1") << timed("createdAt", -62135596800001LL) << 0 << early;
        // A file size no attachment can have.
        const auto sized = [](qint64 size) -> QByteArray {
            return "{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"updatedAt\":1,"
                   "\"attachment\":{\"filename\":\"a.bin\",\"size\":"
                + QByteArray::number(size) + "}}]}";
        };
        const QString badSize = u"plumets[0].attachment.size: not a file size"_s;
        QTest::newRow("negative size") << sized(-1) << 0 << badSize;
        // 10737418240 bytes (10 GiB) is the largest size accepted; one byte more is refused, and
        // so is 2^53.
        QTest::newRow("size at the file limit") << sized(10737418240LL) << 1 << QString();
        QTest::newRow("size over the file limit") << sized(10737418241LL) << 0 << badSize;
        QTest::newRow("huge size") << sized(9007199254740992LL) << 0 << badSize;
    }

    void listDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, read);
        QFETCH(QString, skipped);
        try {
            const PlumetListWireResponse list = PlumetListWireResponse::decode(body);
            QCOMPARE(int(list.plumets.size()), read);
            // One message per entry left out; each row here expects at most one.
            QCOMPARE(list.skipped, skipped.isEmpty() ? QStringList() : QStringList{skipped});
            for (const WirePlumet &w : list.plumets)
                QVERIFY(!w.title.value_or(QString()).contains(QChar(0xFDD0)));
        } catch (const NotesServiceDecodeError &e) {
            // Only rows marked -1 may throw, and the description must begin with the fixed
            // sentence.
            QCOMPARE(read, -1);
            QVERIFY(e.description().startsWith(QStringLiteral("The notes list could not be read: ")));
            // The sentence is what a view catching UserFacingError shows.
            const UserFacingError &shown = e;
            QCOMPARE(shown.userMessage(), e.description());
        }
    }

    void listedEntryBecomesNote()
    {
        const auto minimal = PlumetListWireResponse::decode(
            "{\"plumets\":[{\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"updatedAt\":1234567}]}");
        // With only id and updatedAt, the note has empty title and text, no attachment, colour or
        // pin, comes out synced, and takes updatedAt as its createdAt.
        const Plumet p = minimal.plumets.first().toPlumet();
        QCOMPARE(p.id, kId);
        QCOMPARE(p.title, QString());
        QCOMPARE(p.text, QString());
        QVERIFY(!p.attachment);
        QVERIFY(!p.color);
        QVERIFY(!p.pinned);
        QCOMPARE(p.syncState, Plumet::SyncState::synced);
        QCOMPARE(p.updatedAt.toMSecsSinceEpoch(), 1234567);
        QCOMPARE(p.createdAt, p.updatedAt);

        const auto full
            = PlumetListWireResponse::decode("{\"plumets\":[{\"id\":\"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\"title\":"
                                             "\"T\",\"text\":\"x\",\"updatedAt\":2000,"
                                             "\"createdAt\":1000,\"color\":\"not-a-paper\",\"pinned\":true,\"deleted\":"
                                             "false,\"attachment\":{\"filename\":\"a.png\"}}]}");
        const WirePlumet &w = full.plumets.first();
        // deleted is kept as read, false here rather than absent.
        QCOMPARE(w.deleted, std::optional<bool>(false));
        const Plumet q = w.toPlumet();
        QCOMPARE(q.createdAt.toMSecsSinceEpoch(), 1000);
        // The colour is kept as given even when no paper has it; an attachment with only a file
        // name gets application/octet-stream, size 0, no local path and the remote key "synced".
        QCOMPARE(q.color, std::optional<QString>(QStringLiteral("not-a-paper")));
        QVERIFY(q.pinned);
        QVERIFY(q.attachment.has_value());
        QCOMPARE(q.attachment->filename, QStringLiteral("a.png"));
        QCOMPARE(q.attachment->mimeType, QStringLiteral("application/octet-stream"));
        QCOMPARE(q.attachment->sizeBytes, 0);
        QVERIFY(!q.attachment->localPath);
        QCOMPARE(q.attachment->remoteKey, std::optional<QString>(QStringLiteral("synced")));
    }

    void errorMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // Only a string "error" member of a JSON object gives a message; numbers, other members,
        // arrays, non-JSON and empty bodies give none.
        QTest::newRow("string error") << QByteArray("{\"error\":\"quota exceeded\"}") << "quota exceeded";
        QTest::newRow("numeric error") << QByteArray("{\"error\":42}") << QString();
        QTest::newRow("no error member") << QByteArray("{\"message\":\"x\"}") << QString();
        QTest::newRow("array") << QByteArray("[\"error\"]") << QString();
        QTest::newRow("not json") << QByteArray("Bad Gateway") << QString();
        QTest::newRow("empty") << QByteArray() << QString();
        // Shown and logged: a long one is cut, saying so.
        QTest::newRow("long error") << QByteArray("{\"error\":\"" + QByteArray(100000, 'x') + "\"}")
                                    << QString(300, u'x') + QStringLiteral("\u2026 (shortened from 100000 characters)");
    }

    void errorMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(NotesServiceWire::parseErrorMessage(body).value_or(QString()), message);
    }

    void errorTexts()
    {
        QCOMPARE(SyncError::fileNotFound(QStringLiteral("a.txt")).errorDescription(),
                 QStringLiteral("Attachment file not found: a.txt"));
        QCOMPARE(SyncError::serverError(QStringLiteral("HTTP 500")).errorDescription(),
                 QStringLiteral("Sync failed: HTTP 500"));
        QCOMPARE(SyncError::notAuthenticated().errorDescription(),
                 QStringLiteral("Sign in to sync your Plumet across devices."));
        QCOMPARE(SyncError::notReady().errorDescription(), QStringLiteral("Sync isn't ready yet. Please try again."));
        QCOMPARE(SyncError::invalidURL().errorDescription(), QStringLiteral("Invalid sync URL."));
        QCOMPARE(SyncError::networkError().errorDescription(), QStringLiteral("Network error during sync."));
        // transferFailed's what() is the given text unchanged, without the "Sync failed: " prefix
        // that serverError adds.
        QCOMPARE(QString::fromUtf8(SyncError::transferFailed(QStringLiteral("Connection refused")).what()),
                 QStringLiteral("Connection refused"));
    }
};

QTEST_GUILESS_MAIN(TestNotesService)
#include "tst_notesservice.moc"
