/*
 * Pins down ErrorFingerprint's pure functions with fixed inputs: message normalization, the frame
 * digest, the event fingerprint, the per-install daily token and exception type names. Expected
 * digests are recomputed with a local SHA-256 helper, so each test states the exact text that gets
 * hashed and how much of the hex is kept. Normalization and frame digests are table-driven through
 * data functions. One test changes the process default locale, so cleanup restores C after every
 * test to keep later tests unaffected.
 */
#include "telemetry/ErrorFingerprint.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QTimeZone>
#include <QtTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

namespace inner {
// Nested inside two namespaces so that typeNames can show that only the bare class name is
// reported.
struct SyncStalled : std::runtime_error
{
    SyncStalled()
        : std::runtime_error("stalled")
    {
    }
};
} // namespace inner

// Builds a UTC date-time, so no result depends on the machine's time zone.
QDateTime utc(int y, int m, int d, int h, int min, int s, int ms = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), QTimeZone::utc());
}

// Lowercase hex of SHA-256 over the UTF-8 bytes, cut to the first length characters. Frame digests
// keep 12 characters and fingerprints keep 16.
QString sha(const QString &text, int length)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(length));
}

} // namespace

class TestErrorFingerprint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Undoes the default locale set in dailyTokenIgnoresLocale so it cannot leak into later tests.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void normalizeMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<std::optional<QString>>("exceptionType");
        QTest::addColumn<QString>("expected");
        const std::optional<QString> none;
        // Text is lowercased apart from the placeholders. E-mail addresses and ISO timestamps
        // become <email> and <ts>, including a timestamp with a space and an offset.
        QTest::newRow("e-mail and ISO timestamp")
            << u"Login failed for Bob.Smith@Example.com at 2026-03-04T05:06:07.123Z"_s << none
            << u"login failed for <email> at <ts>"_s;
        QTest::newRow("timestamp with a space and an offset")
            << u"sync at 2026-03-04 05:06:07+02:00 stalled"_s << none << u"sync at <ts> stalled"_s;
        QTest::newRow("account id") << u"no notes for ca_Abc-123x"_s << none << u"no notes for <ca_id>"_s;
        // A three-digit number such as a status survives, while 1500 becomes <n>.
        QTest::newRow("status stays, four digits become <n>")
            << u"HTTP 503 after 1500 ms"_s << none << u"http 503 after <n> ms"_s;
        QTest::newRow("path ends at a comma")
            << u"cannot open /home/ann/notes.json, giving up"_s << none << u"cannot open <path>, giving up"_s;
        // The drive-letter rule matches first, at the scheme's last letter and its colon.
        QTest::newRow("web address") << u"GET https://id.example.com/api/x?y=1 failed"_s << none
                                     << u"get http<path> failed"_s;
        QTest::newRow("drive path") << u"C:\\Users\\ann\\x.txt missing"_s << none << u"<path> missing"_s;
        QTest::newRow("double backslash path") << u"share \\\\srv\\notes gone"_s << none << u"share <path> gone"_s;
        // A run of hex letters and digits becomes <hex>, and so does an 8-digit number. A run
        // glued to a preceding letter is left alone.
        QTest::newRow("hex run") << u"token deadBEEF12 rejected"_s << none << u"token <hex> rejected"_s;
        QTest::newRow("8-digit number is hex") << u"order 12345678 lost"_s << none << u"order <hex> lost"_s;
        QTest::newRow("hex inside a word stays") << u"id xdeadbeef99 kept"_s << none << u"id xdeadbeef99 kept"_s;
        // A UUID is replaced whole by <uuid>, never split into hex pieces.
        QTest::newRow("UUID, never hex") << u"note 123E4567-e89b-12d3-a456-426614174000 gone"_s << none
                                         << u"note <uuid> gone"_s;
        // Non-ASCII decimal digits count as digits for the <n> rule.
        QTest::newRow("Arabic-Indic digits are digits")
            << u"code \u0661\u0662\u0663\u0664\u0665 seen"_s << none << u"code <n> seen"_s;
        // Runs of spaces, tabs and newlines become one space, and both ends are trimmed.
        QTest::newRow("white space collapses")
            << u"  Save\t\tFAILED \n\n for   good  "_s << none << u"save failed for good"_s;
        // A short message gets the exception type appended in its original case, while an empty
        // type counts as no type.
        QTest::newRow("short gets the type in its case")
            << u"Oops"_s << std::optional<QString>(u"DecodingError"_s) << u"oops DecodingError"_s;
        QTest::newRow("short without a type") << u"Oops"_s << none << u"oops"_s;
        QTest::newRow("empty type is no type") << u"Bad"_s << std::optional<QString>(QString()) << u"bad"_s;
        // White space alone comes back unchanged rather than collapsed.
        QTest::newRow("only white space") << u" \t\n "_s << none << u" \t\n "_s;
        // An empty message with a type yields the type by itself.
        QTest::newRow("empty message with a type") << QString() << std::optional<QString>(u"Err"_s) << u"Err"_s;
    }

    void normalizeMessage()
    {
        QFETCH(QString, message);
        QFETCH(std::optional<QString>, exceptionType);
        QFETCH(QString, expected);
        QCOMPARE(ErrorFingerprint::normalizeMessage(message, exceptionType), expected);
    }

    void frameDigest_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("sameAs");
        // Each frame is trimmed and lowercased, and its parameter list and return arrow are
        // removed.
        QTest::newRow("parameters and arrow go")
            << QStringList{u"  Store.save(plumet: Plumet) -> Bool  "_s} << QStringList{u"store.save"_s};
        // Only the first three frames count.
        QTest::newRow("a fourth frame has no effect")
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s} << QStringList{u"a"_s, u"b"_s, u"c"_s};
        // No frames hashes the same as one empty frame, because both join to empty text.
        QTest::newRow("empty list and one empty frame") << QStringList{} << QStringList{QString()};
        QTest::newRow("tabs and case") << QStringList{u"\tMain\t"_s, u"Run(x)"_s} << QStringList{u"main"_s, u"run"_s};
    }

    void frameDigest()
    {
        QFETCH(QStringList, frames);
        QFETCH(QStringList, sameAs);
        const QString digest = ErrorFingerprint::computeFrameDigest(frames);
        QCOMPARE(digest, ErrorFingerprint::computeFrameDigest(sameAs));
        // The digest is the 12-character SHA-256 prefix of up to three normalized frames joined by
        // '|'; for frames a, b, c the hashed text is a|b|c.
        QCOMPARE(digest, sha(sameAs.mid(0, 3).join(u'|'), 12));
        QVERIFY(digest != ErrorFingerprint::computeFrameDigest({u"other"_s}));
    }

    void fingerprints()
    {
        using namespace ErrorFingerprint;
        // A warn fingerprint for a category and a raw message, with no frame digest.
        const auto fp = [](const QString &category, const QString &message) {
            return fingerprint(u"plumetta"_s, u"mac"_s, u"warn"_s, category,
                               ErrorFingerprint::normalizeMessage(message), QString());
        };
        // Five separators, the absent digest as empty text.
        QCOMPARE(fp(u"store"_s, u"Save failed"_s), sha(u"plumetta|mac|warn|store|save failed|"_s, 16));
        // Messages that differ only in e-mail addresses or UUIDs normalize alike, so they share a
        // fingerprint.
        QCOMPARE(fp(u"store"_s, u"mail to ann@example.com failed"_s),
                 fp(u"store"_s, u"mail to bob@example.org failed"_s));
        QCOMPARE(fp(u"store"_s, u"note 123e4567-e89b-12d3-a456-426614174000 lost"_s),
                 fp(u"store"_s, u"note 00000000-0000-4000-8000-000000000001 lost"_s));
        // The category is part of the hashed text.
        QVERIFY(fp(u"store"_s, u"Save failed"_s) != fp(u"sync"_s, u"Save failed"_s));
        // The digest of an empty frame list is a 12-character hash rather than empty text, so
        // passing it gives a different fingerprint from passing no digest.
        QVERIFY(fingerprint(u"plumetta"_s, u"mac"_s, u"warn"_s, u"c"_s, u"t"_s, computeFrameDigest({}))
                != fingerprint(u"plumetta"_s, u"mac"_s, u"warn"_s, u"c"_s, u"t"_s, QString()));
    }

    void dailyTokens()
    {
        using namespace ErrorFingerprint;
        const QDateTime day = utc(2026, 5, 6, 8, 0, 0);
        const QString token = computeDailyToken(u"install-a"_s, day);
        QCOMPARE(token.size(), 16);
        // Sixteen lowercase hex characters and nothing else.
        QVERIFY(QRegularExpression(u"^[0-9a-f]{16}$"_s).match(token).hasMatch());
        // Any time within the same UTC day, up to its last millisecond, gives the same token.
        // Another install id or the next day gives a different one.
        QCOMPARE(computeDailyToken(u"install-a"_s, utc(2026, 5, 6, 23, 59, 59, 999)), token);
        QVERIFY(computeDailyToken(u"install-b"_s, day) != token);
        QVERIFY(computeDailyToken(u"install-a"_s, utc(2026, 5, 7, 0, 0, 0)) != token);
        // The UTC date counts, not the local one: 20:00 UTC on the 6th is already the 7th at UTC+14.
        QCOMPARE(computeDailyToken(u"install-a"_s, utc(2026, 5, 6, 20, 0, 0).toTimeZone(QTimeZone(14 * 3600))), token);
    }

    void dailyTokenIgnoresLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("Arabic") << QLocale(QLocale::Arabic, QLocale::Egypt);
        QTest::newRow("Thai") << QLocale(QLocale::Thai, QLocale::Thailand);
        QTest::newRow("Persian") << QLocale(QLocale::Persian, QLocale::Iran);
    }

    void dailyTokenIgnoresLocale()
    {
        QFETCH(QLocale, locale);
        const QDateTime t = utc(2026, 1, 2, 3, 4, 5);
        const QString expected = ErrorFingerprint::computeDailyToken(u"install-a"_s, t);
        // Set only after the expected token is computed, so any locale influence on the date text
        // would show up as a mismatch. The date must stay year-month-day in ASCII digits.
        QLocale::setDefault(locale);
        QCOMPARE(ErrorFingerprint::utcDateString(t), u"2026-01-02"_s);
        QCOMPARE(ErrorFingerprint::computeDailyToken(u"install-a"_s, t), expected);
    }

    void typeNames()
    {
        // Only the unqualified class name is kept; std and the nested namespaces are dropped.
        QCOMPARE(ErrorFingerprint::typeName(std::runtime_error("x")), u"runtime_error"_s);
        QCOMPARE(ErrorFingerprint::typeName(inner::SyncStalled()), u"SyncStalled"_s);
        // A name given as text passes through unchanged.
        QCOMPARE(ErrorFingerprint::typeNameOf(u"Plain"_s), u"Plain"_s);
    }
};

QTEST_GUILESS_MAIN(TestErrorFingerprint)
#include "tst_errorfirehose_fingerprint.moc"
