#include "foundation/Multipart.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Parses a multipart/form-data body with Python's standard email package, the way a server built on
// the standard library reads it, and reports every part's name, file name, media type, headers and
// bytes (base64), with the parser's defects.
constexpr auto kParser = R"PY(
import sys, json, base64, email, email.policy
data = sys.stdin.buffer.read()
head = b"Content-Type: multipart/form-data; boundary=" + sys.argv[1].encode() + b"\r\n\r\n"
msg = email.message_from_bytes(head + data, policy=email.policy.HTTP)
out = {"multipart": msg.is_multipart(), "defects": [type(d).__name__ for d in msg.defects], "parts": []}
for p in (msg.iter_parts() if msg.is_multipart() else []):
    out["parts"].append({"name": p.get_param("name", header="content-disposition"),
                         "filename": p.get_filename(), "type": p.get_content_type(),
                         "headers": list(p.keys()), "defects": [type(d).__name__ for d in p.defects],
                         "bytes": base64.b64encode(p.get_payload(decode=True)).decode()})
print(json.dumps(out))
)PY";

QJsonObject parseWithPython(const QByteArray &body, const QByteArray &boundary)
{
    QProcess python;
    python.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(kParser), QString::fromLatin1(boundary)});
    if (!python.waitForStarted())
        return {};
    python.write(body);
    python.closeWriteChannel();
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

} // namespace

class TestMultipart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldBytes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("61-byte field")
            << u"deviceId"_s << u"abc"_s
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"deviceId\"\r\n\r\nabc\r\n");
        QTest::newRow("empty value") << u"mimeType"_s << QString()
                                     << QByteArray(
                                            "--B\r\nContent-Disposition: form-data; name=\"mimeType\"\r\n\r\n\r\n");
        QTest::newRow("non-ASCII value, no charset")
            << u"deviceLabel"_s << u"Zoë’s Mac 🍁"_s
            << "--B\r\nContent-Disposition: form-data; name=\"deviceLabel\"\r\n\r\n" + u"Zoë’s Mac 🍁"_s.toUtf8()
                + "\r\n";
        QTest::newRow("non-ASCII name") << u"näme"_s << u"v"_s
                                        << "--B\r\nContent-Disposition: form-data; name=\"" + u"näme"_s.toUtf8()
                + "\"\r\n\r\nv\r\n";
        // A name can neither close its quotes nor add a header or a part of its own.
        QTest::newRow("quote in name")
            << u"a\"; filename=\"x"_s << u"v"_s
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"a%22; filename=%22x\"\r\n\r\nv\r\n");
        QTest::newRow("CR LF in name")
            << u"a\r\nX-Injected: 1"_s << u"v"_s
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"a%0D%0AX-Injected: 1\"\r\n\r\nv\r\n");
        QTest::newRow("lone CR and LF in name")
            << u"a\rb\nc"_s << u"v"_s
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"a%0Db%0Ac\"\r\n\r\nv\r\n");
        QTest::newRow("backslash in name")
            << u"a\\"_s << u"v"_s << QByteArray("--B\r\nContent-Disposition: form-data; name=\"a%5C\"\r\n\r\nv\r\n");
        // Values are body data: written unchanged, whatever they hold.
        QTest::newRow("quote, CR and LF in value")
            << u"filename"_s << u"a\"b\r\nc\rd\ne\\"_s
            << QByteArray("--B\r\nContent-Disposition: form-data; name=\"filename\"\r\n\r\na\"b\r\nc\rd\ne\\\r\n");
    }

    void fieldBytes()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        QByteArray body("prefix");
        Multipart::appendMultipartField(body, name, value, "B");
        QCOMPARE(body, "prefix" + expected);
        if (QByteArray(QTest::currentDataTag()) == "61-byte field")
            QCOMPARE(expected.size(), 61);
    }

    void filePartBytes_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("headerName");
        QTest::addColumn<QByteArray>("headerMime");

        QTest::newRow("plain") << u"report.pdf"_s << u"application/pdf"_s << QByteArray("report.pdf")
                               << QByteArray("application/pdf");
        QTest::newRow("quote") << u"a\"b.txt"_s << u"text/plain"_s << QByteArray("a%22b.txt")
                               << QByteArray("text/plain");
        QTest::newRow("CR LF") << u"a\r\nContent-Type: text/html\r\n\r\n.txt"_s << u"text/plain"_s
                               << QByteArray("a%0D%0AContent-Type: text/html%0D%0A%0D%0A.txt")
                               << QByteArray("text/plain");
        QTest::newRow("non-ASCII") << u"café.png"_s << u"image/png"_s << u"café.png"_s.toUtf8()
                                   << QByteArray("image/png");
        QTest::newRow("empty name") << QString() << u"image/png"_s << QByteArray() << QByteArray("image/png");
        QTest::newRow("media type with a line break") << u"x.bin"_s << u"text/plain\r\nX-Evil: 1"_s
                                                      << QByteArray("x.bin") << QByteArray("application/octet-stream");
        QTest::newRow("media type with a tab")
            << u"x.bin"_s << u"text/plain;\tq=1"_s << QByteArray("x.bin") << QByteArray("application/octet-stream");
        QTest::newRow("empty media type")
            << u"x.bin"_s << QString() << QByteArray("x.bin") << QByteArray("application/octet-stream");
    }

    void filePartBytes()
    {
        QFETCH(QString, filename);
        QFETCH(QString, mime);
        QFETCH(QByteArray, headerName);
        QFETCH(QByteArray, headerMime);
        QByteArray body;
        Multipart::appendFilePartHeader(body, filename, mime, "B");
        QCOMPARE(body,
                 "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + headerName + "\"\r\n"
                     + "Content-Type: " + headerMime + "\r\n\r\n");
        QCOMPARE(Multipart::fileTailAndClose("B"), QByteArray("\r\n--B--\r\n"));
    }

    // The diagnostics upload's two parts: bytes with their own media type, and a file part the
    // service names "blob".
    void typedFieldAndNamedFilePart()
    {
        QByteArray body;
        Multipart::appendTypedField(body, u"meta\"data"_s, "text/plain; charset=utf-8", QByteArray("{\"a\":\r\n1}"),
                                    "B");
        Multipart::appendFilePartHeader(body, u"r.zip"_s, u"application/zip"_s, "B", u"blob"_s);
        QCOMPARE(body,
                 QByteArray("--B\r\nContent-Disposition: form-data; name=\"meta%22data\"\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\n{\"a\":\r\n1}\r\n"
                            "--B\r\nContent-Disposition: form-data; name=\"blob\"; filename=\"r.zip\"\r\n"
                            "Content-Type: application/zip\r\n\r\n"));
    }

    void boundariesAreFreshUpperCaseUuids()
    {
        QSet<QByteArray> seen;
        for (int i = 0; i < 20; ++i) {
            const QByteArray b = Multipart::makeBoundary();
            QCOMPARE(b.size(), 45);
            QVERIFY(b.startsWith("Boundary-"));
            const QByteArray uuid = b.mid(9);
            QCOMPARE(uuid, uuid.toUpper());
            QVERIFY(!QUuid::fromString(QLatin1StringView(uuid)).isNull());
            QCOMPARE(QUuid::fromString(QLatin1StringView(uuid)).toString(QUuid::WithoutBraces).toUpper().toLatin1(),
                     uuid);
            seen.insert(b);
        }
        QCOMPARE(seen.size(), 20);
    }

    // A whole body as the uploads write it, read back by a standard parser: the same names, values,
    // file name and bytes, also when the file holds CR LF and "--" and a name tries to break out.
    void standardParserReadsTheBodyBack()
    {
        const QByteArray boundary = Multipart::makeBoundary();
        QByteArray fileBytes("\x00\x01\r\n--", 6);
        fileBytes += "--" + boundary.left(20) + "\r\n--\r\n\xff\xfe binary\r\n";
        const QString hostileName = u"evil\"\r\nX-Injected: 1"_s;
        const QList<std::pair<QString, QString>> fields{
            {u"deviceId"_s, u"0f8fad5b-d9cb-469f-a165-70867728950e"_s},
            {u"deviceLabel"_s, u"Zoë’s laptop"_s},
            {u"empty"_s, QString()},
            {u"multiline"_s, u"line one\r\nline \"two\"\r\n--"_s},
            {hostileName, u"v"_s},
        };
        QByteArray body;
        for (const auto &[name, value] : fields)
            Multipart::appendMultipartField(body, name, value, boundary);
        Multipart::appendFilePartHeader(body, u"ré\"port\r\n.bin"_s, u"application/pdf"_s, boundary);
        body += fileBytes;
        body += Multipart::fileTailAndClose(boundary);

        const QJsonObject parsed = parseWithPython(body, boundary);
        QVERIFY2(parsed.value(u"multipart"_s).toBool(), "python3 did not read the body as multipart");
        QCOMPARE(parsed.value(u"defects"_s).toArray(), QJsonArray());
        const QJsonArray parts = parsed.value(u"parts"_s).toArray();
        QCOMPARE(parts.size(), fields.size() + 1);
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QJsonObject part = parts.at(i).toObject();
            const QString expectedName = i == fields.size() - 1 ? u"evil%22%0D%0AX-Injected: 1"_s : fields.at(i).first;
            QCOMPARE(part.value(u"name"_s).toString(), expectedName);
            QVERIFY(part.value(u"filename"_s).isNull());
            QCOMPARE(part.value(u"headers"_s).toArray(), QJsonArray{u"Content-Disposition"_s});
            QCOMPARE(part.value(u"defects"_s).toArray(), QJsonArray());
            QCOMPARE(QByteArray::fromBase64(part.value(u"bytes"_s).toString().toLatin1()),
                     fields.at(i).second.toUtf8());
        }
        const QJsonObject file = parts.last().toObject();
        QCOMPARE(file.value(u"name"_s).toString(), u"file"_s);
        QCOMPARE(file.value(u"filename"_s).toString(), u"ré%22port%0D%0A.bin"_s);
        QCOMPARE(file.value(u"type"_s).toString(), u"application/pdf"_s);
        QCOMPARE(QByteArray::fromBase64(file.value(u"bytes"_s).toString().toLatin1()), fileBytes);
    }
};

QTEST_GUILESS_MAIN(TestMultipart)
#include "tst_multipart.moc"
