/*
 * Checks that MinimalZip writes a valid single-entry stored archive. It checks every header field
 * at its byte offset, the CRC-32 against Python's zlib, how a moment packs into DOS time and date,
 * the 16-bit limit on the name's UTF-8 length, and that Python's zipfile and unzip -t open the
 * result. A FakeClock installed through ScopedClock fixes the moment archive() stamps, so the
 * expected time and date come from the same clock.now(). The time zone is set once in
 * initTestCase, before any test runs, so every local-time conversion below is predictable.
 */
#include "telemetry/MinimalZip.h"

#include "support/FakeClock.h"
#include "support/PythonRunner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {

// Each byte goes through quint8 first, so a byte above 0x7f is not sign-extended before the shift;
// bytes 0x14, 0x00 give 20.
quint16 le16(const QByteArray &b, qsizetype at) { return quint16(quint8(b.at(at)) | quint8(b.at(at + 1)) << 8); }

// The low half comes first, so bytes 01 00 00 00 read as 1.
quint32 le32(const QByteArray &b, qsizetype at) { return quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16; }

QByteArray randomBytes(qsizetype size)
{
    // No zero fill is needed, since the loop overwrites every byte; the contents differ from run
    // to run.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Opens an archive with Python's zipfile: testzip(), the names, the first entry's time and bytes.
constexpr auto kZipReader = R"PY(
import sys, json, zipfile, base64
with zipfile.ZipFile(sys.argv[1]) as z:
    info = z.infolist()[0]
    print(json.dumps({"testzip": z.testzip(), "names": z.namelist(), "date_time": list(info.date_time),
                      "compress_type": info.compress_type,
                      "bytes": base64.b64encode(z.read(info.filename)).decode()}))
)PY";

} // namespace

class TestMinimalZip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A zone far from UTC with a quarter-hour offset, so local time is told from UTC.
        qputenv("TZ", "Asia/Kathmandu");
        // tzset makes the C runtime read the new TZ; without it, local-time conversions could keep
        // the zone read at start-up.
        tzset();
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty contents") << u"diagnostic.json"_s << QByteArray();
        QTest::newRow("report") << u"diagnostic.json"_s << QByteArray(R"({"schema_version":1})");
        QTest::newRow("random bytes") << u"data.bin"_s << randomBytes(70000);
        QTest::newRow("non-ASCII name") << u"données é.txt"_s << QByteArray("x");
    }

    // Every field of the three records at its offset.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        // archive() takes its timestamp from this clock while the ScopedClock lives, so the time
        // and date fields are known in advance.
        FakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(8, 0), QTimeZone::utc()));
        ScopedClock scoped(&clock);
        const QByteArray zip = MinimalZip::archive(name, contents);
        const QByteArray n8 = name.toUtf8();
        const auto n = quint32(n8.size());
        const auto L = quint32(contents.size());
        // The total is a 30-byte local header, plus a 46-byte central header, plus a 22-byte end
        // record, with the name twice and the data once; "diagnostic.json" with empty contents
        // gives 98 + 30 + 0 = 128.
        QCOMPARE(quint32(zip.size()), 98 + 2 * n + L);
        const quint32 crc = MinimalZip::crc32(contents);
        const quint16 time = MinimalZip::dosTime(clock.now());
        const quint16 date = MinimalZip::dosDate(clock.now());
        // The CRC-32 of no bytes is 0.
        if (contents.isEmpty())
            QCOMPARE(crc, 0u);

        // Local header.
        QCOMPARE(zip.left(4), QByteArray("PK\x03\x04"));
        // Version needed is 20, then general-purpose flags 0 and method 0 (stored); because
        // nothing is compressed, both size fields below equal L.
        QCOMPARE(le16(zip, 4), 20);
        QCOMPARE(le16(zip, 6), 0);
        QCOMPARE(le16(zip, 8), 0);
        QCOMPARE(le16(zip, 10), time);
        QCOMPARE(le16(zip, 12), date);
        QCOMPARE(le32(zip, 14), crc);
        QCOMPARE(le32(zip, 18), L);
        QCOMPARE(le32(zip, 22), L);
        QCOMPARE(le16(zip, 26), n);
        // The extra field length is 0, so the data follows the name directly.
        QCOMPARE(le16(zip, 28), 0);
        QCOMPARE(zip.mid(30, n), n8);
        QCOMPARE(zip.mid(30 + n, L), contents);

        // Central directory header.
        const quint32 c = 30 + n + L;
        // The central directory starts right after the single entry's name and data.
        QCOMPARE(zip.mid(c, 4), QByteArray("PK\x01\x02"));
        QCOMPARE(le16(zip, c + 4), 20);
        // Version made by and version needed are both 20; the loop then checks that flags and
        // method are 0.
        QCOMPARE(le16(zip, c + 6), 20);
        for (quint32 at : {8u, 10u})
            QCOMPARE(le16(zip, c + at), 0);
        QCOMPARE(le16(zip, c + 12), time);
        QCOMPARE(le16(zip, c + 14), date);
        QCOMPARE(le32(zip, c + 16), crc);
        QCOMPARE(le32(zip, c + 20), L);
        QCOMPARE(le32(zip, c + 24), L);
        QCOMPARE(le16(zip, c + 28), n);
        // Extra, comment, start disk and internal attributes are all zero; at 38 the external
        // attributes are 0, and at 42 the local header offset is 0, because the one entry opens
        // the file.
        for (quint32 at : {30u, 32u, 34u, 36u})
            QCOMPARE(le16(zip, c + at), 0);
        QCOMPARE(le32(zip, c + 38), 0u);
        QCOMPARE(le32(zip, c + 42), 0u);
        QCOMPARE(zip.mid(c + 46, n), n8);

        // End record.
        const quint32 e = c + 46 + n;
        // The end record gives disk numbers 0, one entry on this disk and one in total, a
        // directory size of 46 + n, the directory offset c, and no archive comment.
        QCOMPARE(zip.mid(e, 4), QByteArray("PK\x05\x06"));
        QCOMPARE(le16(zip, e + 4), 0);
        QCOMPARE(le16(zip, e + 6), 0);
        QCOMPARE(le16(zip, e + 8), 1);
        QCOMPARE(le16(zip, e + 10), 1);
        QCOMPARE(le32(zip, e + 12), 46 + n);
        QCOMPARE(le32(zip, e + 16), c);
        QCOMPARE(le16(zip, e + 20), 0);
        QCOMPARE(quint32(zip.size()), e + 22);

        // With the 15-byte name: c = 30 + 15 + L = L + 45, the directory is 46 + 15 = 61 bytes,
        // and the file is L + 45 + 61 + 22 = L + 128.
        if (name == u"diagnostic.json"_s) {
            QCOMPARE(quint32(zip.size()), L + 128);
            QCOMPARE(c, L + 45);
            QCOMPARE(e - c, 61u);
        }
    }

    void crcMatchesZlib()
    {
        QCOMPARE(MinimalZip::crc32(QByteArray()), 0u);
        QCOMPARE(MinimalZip::crc32("123456789"), 0xCBF43926u); // the standard check value
        // The samples hold single 0x00 and 0xff bytes and lengths of 1, 3, 1000 and 100003.
        QList<QByteArray> samples{QByteArray(1, '\0'), QByteArray(1, '\xff'), randomBytes(1),
                                  randomBytes(3),      randomBytes(1000),     randomBytes(100003)};
        QJsonArray encoded;
        for (const QByteArray &s : samples)
            encoded.append(QString::fromLatin1(s.toBase64()));
        // The samples go to Python as base64 strings in a JSON array on stdin; zlib.crc32 returns
        // an unsigned value below 2^32, so it comes back through a JSON double exactly.
        const auto out
            = PythonRunner::run(u"import sys, json, zlib, base64\n"
                                "print(json.dumps([zlib.crc32(base64.b64decode(s)) for s in json.load(sys.stdin)]))"_s,
                                {}, QJsonDocument(encoded).toJson());
        QVERIFY(out);
        const QJsonArray expected = QJsonDocument::fromJson(*out).array();
        QCOMPARE(expected.size(), samples.size());
        for (qsizetype i = 0; i < samples.size(); ++i)
            QCOMPARE(MinimalZip::crc32(samples.at(i)), quint32(expected.at(i).toDouble()));
    }

    void dosTimeAndDate_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<int>("time");
        QTest::addColumn<int>("date");
        // Time is hour*2048 + minute*32 + seconds/2, so :59 and :58 both give 29. Date is
        // (year-1980)*512 + month*32 + day, and 2026 gives 46.
        QTest::newRow("13:07:59 local") << QDateTime(QDate(2026, 3, 4), QTime(13, 7, 59), Qt::LocalTime)
                                        << 13 * 2048 + 7 * 32 + 29 << 46 * 512 + 3 * 32 + 4;
        QTest::newRow("13:07:58 local") << QDateTime(QDate(2026, 3, 4), QTime(13, 7, 58), Qt::LocalTime)
                                        << 13 * 2048 + 7 * 32 + 29 << 46 * 512 + 3 * 32 + 4;
        // At midnight every time field is 0; 2000 is year 20.
        QTest::newRow("midnight") << QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime) << 0 << 20 * 512 + 32 + 1;
        // Milliseconds are dropped and 59 seconds halve to 29; 2024 is year 44.
        QTest::newRow("end of day") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::LocalTime)
                                    << 23 * 2048 + 59 * 32 + 29 << 44 * 512 + 2 * 32 + 29;
        QTest::newRow("first DOS day") << QDateTime(QDate(1980, 1, 1), QTime(12, 0), Qt::LocalTime) << 12 * 2048
                                       << 32 + 1;
        // Before 1980 the year field stays 0 and month and day remain.
        QTest::newRow("1979-12-31") << QDateTime(QDate(1979, 12, 31), QTime(12, 0), Qt::LocalTime) << 12 * 2048
                                    << 12 * 32 + 31;
        // 3 seconds halve to 1.
        QTest::newRow("1970-06-15") << QDateTime(QDate(1970, 6, 15), QTime(1, 2, 3), Qt::LocalTime)
                                    << 1 * 2048 + 2 * 32 + 1 << 6 * 32 + 15;
        // 2107 is year 127, the largest value of the 7-bit year field.
        QTest::newRow("last DOS year") << QDateTime(QDate(2107, 12, 31), QTime(6, 30), Qt::LocalTime)
                                       << 6 * 2048 + 30 * 32 << 127 * 512 + 12 * 32 + 31;
        // A UTC moment counts in local time (UTC+05:45): the next day already.
        QTest::newRow("UTC moment, local fields") << QDateTime(QDate(2025, 12, 31), QTime(20, 15, 10), QTimeZone::utc())
                                                  << 2 * 2048 + 0 * 32 + 5 << 46 * 512 + 1 * 32 + 1;
    }

    // No clock is involved here. The UTC row, 20:15:10 on 2025-12-31, is 02:00:10 on 2026-01-01 at
    // UTC+05:45, so it gives 2*2048 + 10/2 and 46*512 + 32 + 1.
    void dosTimeAndDate()
    {
        QFETCH(QDateTime, moment);
        QFETCH(int, time);
        QFETCH(int, date);
        QCOMPARE(int(MinimalZip::dosTime(moment)), time);
        QCOMPARE(int(MinimalZip::dosDate(moment)), date);
    }

    void nameLength_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fits");
        // The name length is a 16-bit field, so 65,535 UTF-8 bytes is the largest name that fits.
        QTest::newRow("65,535 bytes") << QString(65535, u'n') << true;
        QTest::newRow("65,536 bytes") << QString(65536, u'n') << false;
        // Bytes count, not characters: 32,768 two-byte characters.
        QTest::newRow("65,536 bytes in 32,768 characters") << QString(32768, QChar(0xe9)) << false;
    }

    void nameLength()
    {
        QFETCH(QString, name);
        QFETCH(bool, fits);
        // A row that fits must pass without a throw, and a row that does not must reach the catch;
        // either wrong path fails its QVERIFY.
        try {
            const QByteArray zip = MinimalZip::archive(name, "abc");
            QVERIFY(fits);
            // This is 98 + 2*65535 + 3, the name written twice and "abc" once.
            QCOMPARE(zip.size(), 98 + 2 * 65535 + 3);
            QCOMPARE(le16(zip, 26), 65535);
        } catch (const MinimalZip::ZipError &e) {
            QVERIFY(!fits);
            QCOMPARE(e.kind(), MinimalZip::ZipError::Kind::nameTooLong);
        }
    }

    // What real tools make of the archives: Python's zipfile and unzip -t.
    void standardToolsOpenTheArchive_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("json") << QByteArray(R"({"log_buffer":[{"msg":"hello"}]})");
        QTest::newRow("random 1 MB") << randomBytes(1024 * 1024);
    }

    void standardToolsOpenTheArchive()
    {
        QFETCH(QByteArray, contents);
        FakeClock clock(QDateTime(QDate(2026, 7, 9), QTime(21, 30, 17), QTimeZone::utc()));
        ScopedClock scoped(&clock);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"report.zip"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The archive goes to a file in a temporary directory, and both tools read it from that
        // path.
        file.write(MinimalZip::archive(u"diagnostic.json"_s, contents));
        file.close();

        const auto out = PythonRunner::run(QString::fromUtf8(kZipReader), {path});
        QVERIFY(out);
        const QJsonObject z = QJsonDocument::fromJson(*out).object();
        // testzip returns None, which is JSON null, when every entry's CRC matches its data.
        QVERIFY(z.value(u"testzip"_s).isNull());
        QCOMPARE(z.value(u"names"_s).toArray(), QJsonArray{u"diagnostic.json"_s});
        // compress_type 0 means stored.
        QCOMPARE(z.value(u"compress_type"_s).toInt(), 0);
        // 21:30:17 UTC is 03:15:17 in Kathmandu the next day; DOS keeps even seconds.
        QCOMPARE(z.value(u"date_time"_s).toArray(), (QJsonArray{2026, 7, 10, 3, 15, 16}));
        QCOMPARE(QByteArray::fromBase64(z.value(u"bytes"_s).toString().toLatin1()), contents);

        QProcess unzip;
        unzip.start(u"unzip"_s, {u"-t"_s, path});
        // unzip is looked up on PATH; if it fails to start or runs past 60 seconds,
        // waitForFinished returns false.
        QVERIFY(unzip.waitForFinished(60000));
        const QByteArray report = unzip.readAllStandardOutput();
        QVERIFY2(unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0, report.constData());
        QVERIFY2(report.contains("No errors detected"), report.constData());
    }
};

// The tests draw nothing, so no widget application is needed.
QTEST_GUILESS_MAIN(TestMinimalZip)
#include "tst_minimalzip.moc"
