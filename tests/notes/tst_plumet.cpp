/*
 * Checks how Plumet records are encoded to and decoded from JSON objects, how their ISO 8601 dates
 * are read and written, how equality, hashing and id ordering behave, how PlumetTheme picks a
 * paper and colours, and the text of PlumetStoreError messages. Most decoding cases start from the
 * one valid record kMinimal and change it by appending a member or replacing a substring, so each
 * row differs from a known good record in one place. Each data-driven slot pairs a _data table
 * with a body that QtTest runs once per row.
 */
#include "notes/Plumet.h"
#include "notes/PlumetStoreError.h"
#include "notes/PlumetTheme.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Builds a UTC time on the same day as the dates in kMinimal, so decoded dates can be compared
// against it; milliseconds default to zero.
QDateTime utc(int h, int m, int s, int ms = 0) { return QDateTime(QDate(2026, 3, 4), QTime(h, m, s, ms), Qt::UTC); }

// On a parse error this gives an empty object rather than a failure, which the decoding body
// checks for.
QJsonObject parse(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

// Holds only the required members; createdAt is the only date at ten o'clock, so replacing that
// timestamp text changes createdAt alone.
const QByteArray kMinimal = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"T","text":"X",
    "createdAt":"2026-03-04T10:00:00Z","updatedAt":"2026-03-04T11:00:00Z","syncState":"synced"})";

QByteArray withMember(const QByteArray &member)
{
    QByteArray json = kMinimal;
    // Drops the closing brace so the member can go before a new one; this relies on kMinimal
    // ending in '}' with nothing after it.
    json.chop(1);
    return json + "," + member + "}";
}

QByteArray replacing(const QByteArray &from, const QByteArray &to)
{
    QByteArray json = kMinimal;
    // Every occurrence is replaced, so each pattern passed in must appear only where the row means
    // to change the record.
    return json.replace(from, to);
}

} // namespace

class TestPlumet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodesEveryFieldAndReadsItBack()
    {
        Plumet p;
        p.id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
        p.title = QStringLiteral("Groceries");
        p.text = QStringLiteral("milk\n\"eggs\"");
        p.attachment = Attachment{QStringLiteral("list.pdf"), QStringLiteral("application/pdf"), 1234,
                                  QStringLiteral("/x/list.pdf"), QStringLiteral("synced")};
        p.createdAt = utc(10, 0, 0);
        p.updatedAt = utc(11, 30, 15, 999);
        p.color = QStringLiteral("mint");
        p.pinned = true;
        p.syncState = SyncState::failed;

        const QJsonObject o = p.toJson();
        // The id is written in upper case even though it was set from lower-case text.
        QCOMPARE(o.value(u"id").toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        // Milliseconds are kept.
        QCOMPARE(o.value(u"updatedAt").toString(), QStringLiteral("2026-03-04T11:30:15.999Z"));
        // A whole-second date still gets three fraction digits.
        QCOMPARE(o.value(u"createdAt").toString(), QStringLiteral("2026-03-04T10:00:00.000Z"));
        QCOMPARE(o.value(u"syncState").toString(), QStringLiteral("failed"));
        // QJsonObject::keys returns names sorted, so the list is alphabetical; all five attachment
        // members are written when set.
        QCOMPARE(o.value(u"attachment").toObject().keys(),
                 (QStringList{"filename", "localPath", "mimeType", "remoteKey", "sizeBytes"}));

        // Decoding the encoded object must give an equal record, so every field, milliseconds
        // included, has to survive the round trip.
        QCOMPARE(Plumet::fromJson(o), p);
    }

    void absentOptionalsAreLeftOut()
    {
        // Only the three required attachment members are given, leaving localPath and remoteKey
        // unset.
        const Plumet p
            = Plumet::fromJson(parse(withMember(R"("attachment":{"filename":"a","mimeType":"b","sizeBytes":3})")));
        QVERIFY(!p.color);
        QVERIFY(!p.pinned);
        QVERIFY(!p.attachment->localPath && !p.attachment->remoteKey);
        const QJsonObject o = p.toJson();
        // pinned is written as false although it was absent, while the unset color is left out
        // entirely.
        QCOMPARE(o.keys(),
                 (QStringList{"attachment", "createdAt", "id", "pinned", "syncState", "text", "title", "updatedAt"}));
        QCOMPARE(o.value(u"pinned"), QJsonValue(false));
        QCOMPARE(o.value(u"attachment").toObject().keys(), (QStringList{"filename", "mimeType", "sizeBytes"}));
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");

        QTest::newRow("minimal") << kMinimal << true;
        QTest::newRow("lower-case id") << replacing("0F8FAD5B-D9CB-469F-A165-70867728950E",
                                                    "0f8fad5b-d9cb-469f-a165-70867728950e")
                                       << true;
        QTest::newRow("pinned null") << withMember(R"("pinned":null)") << true;
        QTest::newRow("attachment and color null") << withMember(R"("attachment":null,"color":null)") << true;
        QTest::newRow("unknown keys") << withMember(R"("extra":[1,2],"tags":{})") << true;
        QTest::newRow("unknown color kept") << withMember(R"("color":"Crimson")") << true;
        // A whole-valued number counts as an integer size, while 1.5 is refused further down.
        QTest::newRow("size written as 3.0")
            << withMember(R"("attachment":{"filename":"a","mimeType":"b","sizeBytes":3.0})") << true;
        // 12:00 at +02:00 is 10:00 UTC, so the body's check on createdAt still holds for this row.
        QTest::newRow("offset date") << replacing("2026-03-04T10:00:00Z", "2026-03-04T12:00:00+02:00") << true;

        QTest::newRow("no title") << replacing(R"("title":"T",)", "") << false;
        QTest::newRow("title not text") << replacing(R"("title":"T")", R"("title":5)") << false;
        // Rows from here on must make fromJson throw.
        QTest::newRow("id not uuid") << replacing("0F8FAD5B-D9CB-469F-A165-70867728950E", "not-a-uuid") << false;
        // Braces are refused here even though QUuid::fromString itself accepts them.
        QTest::newRow("id with braces") << replacing("\"0F8FAD5B-D9CB-469F-A165-70867728950E\"",
                                                     "\"{0F8FAD5B-D9CB-469F-A165-70867728950E}\"")
                                        << false;
        // 950E occurs only at the end of the id, so this appends one character to it.
        QTest::newRow("id with trailing text") << replacing("950E", "950E0") << false;
        // The state must match its lower-case name exactly.
        QTest::newRow("state in capitals") << replacing("\"synced\"", "\"Synced\"") << false;
        QTest::newRow("state empty") << replacing("\"synced\"", "\"\"") << false;
        QTest::newRow("state unknown") << replacing("\"synced\"", "\"pending\"") << false;
        QTest::newRow("date without zone") << replacing("2026-03-04T10:00:00Z", "2026-03-04T10:00:00") << false;
        QTest::newRow("bare date") << replacing("2026-03-04T10:00:00Z", "2026-03-04") << false;
        // A point must be followed by at least one digit, and at most nine, as the next row shows.
        QTest::newRow("point without digits") << replacing("2026-03-04T10:00:00Z", "2026-03-04T10:00:00.Z") << false;
        QTest::newRow("ten fraction digits")
            << replacing("2026-03-04T10:00:00Z", "2026-03-04T10:00:00.1234567890Z") << false;
        QTest::newRow("fraction without zone") << replacing("2026-03-04T10:00:00Z", "2026-03-04T10:00:00.123") << false;
        QTest::newRow("fraction with letters")
            << replacing("2026-03-04T10:00:00Z", "2026-03-04T10:00:00.12aZ") << false;
        // February has no thirtieth day, so a well-formed string can still be refused.
        QTest::newRow("impossible date") << replacing("2026-03-04T10:00:00Z", "2026-02-30T10:00:00Z") << false;
        QTest::newRow("pinned not bool") << withMember(R"("pinned":"yes")") << false;
        QTest::newRow("attachment without size")
            << withMember(R"("attachment":{"filename":"a","mimeType":"b"})") << false;
        QTest::newRow("size not integer")
            << withMember(R"("attachment":{"filename":"a","mimeType":"b","sizeBytes":1.5})") << false;
    }

    // Whole seconds, as files written before hold them, and fractions of one to nine digits, kept
    // to the millisecond.
    void dateForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("whole seconds") << "2026-03-04T10:00:07Z" << utc(10, 0, 7);
        QTest::newRow("milliseconds") << "2026-03-04T10:00:07.123Z" << utc(10, 0, 7, 123);
        QTest::newRow("one digit") << "2026-03-04T10:00:07.5Z" << utc(10, 0, 7, 500);
        // Digits past the third are dropped, not rounded: .987654321 becomes 987 ms.
        QTest::newRow("nine digits") << "2026-03-04T10:00:07.987654321Z" << utc(10, 0, 7, 987);
        // 12:00:07.040 at +02:00 is 10:00:07.040 UTC, and .040 is 40 ms.
        QTest::newRow("fraction and offset") << "2026-03-04T12:00:07.040+02:00" << utc(10, 0, 7, 40);
    }

    void dateForms()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, date);
        QCOMPARE(Plumet::parseIso8601(text), std::optional<QDateTime>(date));
        // Written back with milliseconds, which read as the same date.
        const QString written = Plumet::formatIso8601(date);
        // 24 characters is the date (10), T, the time (8), a point with three digits (4) and Z.
        QCOMPARE(written.size(), 24);
        QCOMPARE(Plumet::parseIso8601(written), std::optional<QDateTime>(date));
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const QJsonObject object = parse(json);
        // An unparsable row would give an empty object, which would throw and pass as an invalid
        // case without this check.
        QVERIFY(!object.isEmpty());
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(PlumetDecodeError, Plumet::fromJson(object));
            return;
        }
        const Plumet p = Plumet::fromJson(object);
        // Every valid row keeps the same id and createdAt instant, the lower-case id and offset
        // rows included.
        QCOMPARE(p.idText(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        QCOMPARE(p.createdAt, utc(10, 0, 0));
        // What was read is written back: an unknown colour stays as it was.
        QCOMPARE(Plumet::fromJson(p.toJson()), p);
        // Only string colours are compared; the null-colour row has nothing to carry back.
        if (object.contains(u"color") && object.value(u"color").isString())
            QCOMPARE(p.toJson().value(u"color"), object.value(u"color"));
    }

    void equalityAndHashCoverEveryField()
    {
        const Plumet a = Plumet::fromJson(parse(kMinimal));
        Plumet b = a;
        // An exact copy must hash the same.
        QCOMPARE(qHash(a), qHash(b));
        b.syncState = SyncState::uploading;
        QVERIFY(a != b);
        // The ids still match, so equality and the hash must look beyond the id.
        QCOMPARE(a.id, b.id);
        QVERIFY(qHash(a) != qHash(b));
        b = a;
        b.attachment = Attachment{QStringLiteral("f"), QStringLiteral("m"), 1, std::nullopt, std::nullopt};
        Plumet c = b;
        // A change nested inside the optional attachment must also count for both.
        c.attachment->localPath = QStringLiteral("/p");
        QVERIFY(b != c);
        QVERIFY(qHash(b) != qHash(c));
    }

    void idOrderFollowsUpperCaseText()
    {
        QList<QUuid> ids;
        for (int i = 0; i < 200; ++i)
            ids.append(QUuid::createUuid());
        // Two fixed ids that differ only in the last character, a letter against a numeral, join
        // the random ones.
        ids.append(QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000A")));
        ids.append(QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000009")));
        for (const QUuid &a : ids) {
            // Each of the 202 ids is compared against each of the first 20 random ones.
            for (const QUuid &b : ids.mid(0, 20))
                QCOMPARE(Plumet::idLess(a, b), Plumet::idText(a) < Plumet::idText(b));
        }
    }

    void defaultPaper_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<PlumetTheme::Paper>("paper");
        QTest::newRow("all zero") << "00000000-0000-0000-0000-000000000000" << PlumetTheme::Paper::peach;
        QTest::newRow("all f") << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" << PlumetTheme::Paper::lilac;
        QTest::newRow("counts lower case") << "A1B2C3D4-0000-0000-0000-000000000000" << PlumetTheme::Paper::sky;
    }

    void defaultPaper()
    {
        QFETCH(QString, id);
        QFETCH(PlumetTheme::Paper, paper);
        // The default paper is worked out from the id alone; each row pins one id to its expected
        // paper.
        QCOMPARE(PlumetTheme::paper(QUuid::fromString(id)), paper);
    }

    void storedPaperWinsOnlyWhenItNamesOne_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<PlumetTheme::Paper>("shown");
        // The id gives peach by default.
        QTest::newRow("mint") << "mint" << PlumetTheme::Paper::mint;
        // Matching is exact: a capitalised name is no paper, so the id's default shows.
        QTest::newRow("capitals") << "Mint" << PlumetTheme::Paper::peach;
        QTest::newRow("other word") << "red" << PlumetTheme::Paper::peach;
        QTest::newRow("empty") << "" << PlumetTheme::Paper::peach;
    }

    void storedPaperWinsOnlyWhenItNamesOne()
    {
        QFETCH(QString, color);
        QFETCH(PlumetTheme::Paper, shown);
        Plumet p;
        p.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000000"));
        p.color = color;
        QCOMPARE(PlumetTheme::paper(p), shown);
        // Working out the paper leaves the stored colour string as it was, even when it names no
        // paper.
        QCOMPARE(*p.color, color);
    }

    void papersAndColours()
    {
        // Each paper's raw value must map back to the same paper.
        QCOMPARE(PlumetTheme::allPapers().size(), 5);
        for (PlumetTheme::Paper paper : PlumetTheme::allPapers())
            QVERIFY(PlumetTheme::paperFromRawValue(PlumetTheme::rawValue(paper)) == paper);
        QVERIFY(!PlumetTheme::paperFromRawValue(u"Yellow"));
        const QColor face = PlumetTheme::face(PlumetTheme::Paper::lilac);
        // QColor keeps components at limited precision, so the float values are compared within
        // 0.001.
        QVERIFY(qAbs(face.redF() - 0.83) < 0.001 && qAbs(face.greenF() - 0.7) < 0.001
                && qAbs(face.blueF() - 0.96) < 0.001);
        QCOMPARE(face.alphaF(), 1.0f);
        QVERIFY(qAbs(PlumetTheme::pinGold().greenF() - 0.643) < 0.001);
    }

    void errorDescriptions_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        // The limit message shows the count it was given.
        QTest::newRow("limit") << PlumetStoreError::plumetLimitReached(9999, 9999).description()
                               << "You've reached the maximum of 9999 Plumets. Delete one to make room.";
        // The second argument, 10737418240 bytes, is shown as 10240 MB, that count divided by 1024
        // twice.
        QTest::newRow("too large") << PlumetStoreError::fileTooLarge(10737418241LL, 10737418240LL).description()
                                   << "File is larger than your remaining storage (10240 MB).";
        // Here the third argument is shown in decimal units: 10737418240 divided by 10^9 is 10.74
        // to two places.
        QTest::newRow("quota") << PlumetStoreError::storageQuotaExceeded(1, 2, 10737418240LL).description()
                               << "That would push you over your 10.74 GB of storage.";
        QTest::newRow("not found") << PlumetStoreError::plumetNotFound().description()
                                   << "That Plumet no longer exists.";
        QTest::newRow("bytes") << PlumetStoreError::formatFileBytes(512) << "512 bytes";
        // 1500 bytes rounds to a whole 2 KB, while megabytes keep one decimal (2.5 MB) and drop a
        // zero one (3 MB).
        QTest::newRow("kilobytes") << PlumetStoreError::formatFileBytes(1500) << "2 KB";
        QTest::newRow("megabytes") << PlumetStoreError::formatFileBytes(2500000) << "2.5 MB";
        QTest::newRow("round megabytes") << PlumetStoreError::formatFileBytes(3000000) << "3 MB";
        // Zero reads as Zero KB rather than 0 bytes, although 512 is shown in bytes.
        QTest::newRow("zero") << PlumetStoreError::formatFileBytes(0) << "Zero KB";
    }

    void errorDescriptions()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        // The message is built in the data table, so the body only compares the two strings.
        QCOMPARE(description, expected);
    }
};

// Runs every private slot under a QCoreApplication, as no widgets are needed.
QTEST_GUILESS_MAIN(TestPlumet)
#include "tst_plumet.moc"
