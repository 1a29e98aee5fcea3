/*
 * Table-driven Qt tests fix the behaviour of the identity client's small codecs: the
 * deprecation-header parser, dotted version comparison, base64url decoding and encoding, random
 * URL-safe strings and PKCE pairs. Each *_data slot fills rows that its same-named slot reads back
 * with QFETCH, so the column names and types in both must agree. Random output is checked only for
 * its alphabet, its length and that two draws differ. PKCE is also checked against a fixed
 * verifier and challenge pair.
 */
#include "account/internal/Base64URL.h"
#include "account/internal/CorvaneDeprecationParser.h"
#include "account/internal/PKCE.h"
#include "account/internal/SecureRandom.h"
#include "account/internal/Semver.h"
#include "platform/Network.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

// The small codecs of the identity client: the deprecation header, version comparison,
// base64url, secure random strings and PKCE.

using Notice = CorvaneDeprecationNotice;
// Needed so QTest::addColumn<QList<Notice>> and QFETCH can carry the notice list in a row; without
// it the column type would not compile.
Q_DECLARE_METATYPE(QList<CorvaneDeprecationNotice>)

namespace {

// Expected expiry times are built in UTC so they compare equal to the parser's result whatever the
// machine's local zone is; omitted time parts default to midnight.
QDateTime utc(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone::utc());
}

} // namespace

class TestIdentityCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void deprecationHeader_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QList<Notice>>("expected");

        // Built once from the same text that appears in the header, so the expected notice's URL
        // compares equal to the one the parser reads.
        const QUrl replacement(QStringLiteral("https://id.example.com/api/v2/app-sessions/refresh"));
        QTest::newRow("empty") << QString() << QList<Notice>{};
        // Empty items between separators are skipped rather than producing notices.
        QTest::newRow("commas and blanks only") << QStringLiteral(" , ,\t,") << QList<Notice>{};
        QTest::newRow("endpoint with every parameter") << QStringLiteral(
            "endpoint;replacement=https://id.example.com/api/v2/app-sessions/refresh;expires=2026-01-31;reason=moved")
                                                       << QList<Notice>{Notice::endpoint(replacement, utc(2026, 1, 31),
                                                                                         QStringLiteral("moved"))};
        // Parameter names are matched without regard to case, and blanks around ';' are trimmed;
        // no reason is given, so the third field is nullopt.
        QTest::newRow("client, names in any case, blanks around separators")
            << QStringLiteral("Client; Min-Version=2.0.0; current=2.1.0")
            << QList<Notice>{Notice::client(QStringLiteral("2.0.0"), QStringLiteral("2.1.0"), std::nullopt)};
        // A client notice needs min-version, and without it the whole item is dropped, while an
        // endpoint notice stands with no parameters at all.
        QTest::newRow("client without min-version") << QStringLiteral("client;current=1.0") << QList<Notice>{};
        QTest::newRow("unknown kind") << QStringLiteral("server;min-version=1") << QList<Notice>{};
        QTest::newRow("bare endpoint") << QStringLiteral("endpoint")
                                       << QList<Notice>{Notice::endpoint(std::nullopt, std::nullopt, std::nullopt)};
        QTest::newRow("expires with time and zone")
            << QStringLiteral("endpoint;expires=2026-01-31T12:00:00Z")
            << QList<Notice>{Notice::endpoint(std::nullopt, utc(2026, 1, 31, 12), std::nullopt)};
        // The offset is applied when converting: 12:00 at +02:00 becomes 10:00 UTC.
        QTest::newRow("expires with an offset")
            << QStringLiteral("endpoint;expires=2026-01-31T12:00:00+02:00")
            << QList<Notice>{Notice::endpoint(std::nullopt, utc(2026, 1, 31, 10), std::nullopt)};
        // An unreadable expiry clears only that field; the notice and its other parameters
        // survive.
        QTest::newRow("unreadable expires keeps the notice")
            << QStringLiteral("endpoint;expires=soon;reason=x")
            << QList<Notice>{Notice::endpoint(std::nullopt, std::nullopt, QStringLiteral("x"))};
        // Fractional seconds make the expiry unreadable, so it ends up nullopt as in the row
        // above.
        QTest::newRow("fractional seconds are not read")
            << QStringLiteral("endpoint;expires=2026-01-31T12:00:00.5Z")
            << QList<Notice>{Notice::endpoint(std::nullopt, std::nullopt, std::nullopt)};
        // Items are cut at every comma before quotes are looked at, so the reason keeps its
        // opening quote, and the remainder forms an item that names no known kind and is dropped.
        QTest::newRow("a quoted reason is split at its comma")
            << QStringLiteral("endpoint;reason=\"moved, sorry\"")
            << QList<Notice>{Notice::endpoint(std::nullopt, std::nullopt, QStringLiteral("\"moved"))};
        // Notices keep header order, and the later min-version=3 overwrites the earlier 1.
        QTest::newRow("header order; a repeated parameter keeps its last value")
            << QStringLiteral("client;min-version=1;min-version=3, endpoint;reason=a")
            << QList<Notice>{Notice::client(QStringLiteral("3"), std::nullopt, std::nullopt),
                             Notice::endpoint(std::nullopt, std::nullopt, QStringLiteral("a"))};
        // Only the first '=' separates name from value, giving "1=2"; "reason=" with an empty
        // value, "=x" with an empty name and "current" without '=' all leave their fields nullopt.
        QTest::newRow("value with = and pieces without value")
            << QStringLiteral("client;min-version=1=2;reason=;=x;current")
            << QList<Notice>{Notice::client(QStringLiteral("1=2"), std::nullopt, std::nullopt)};
        // A replacement that is not a valid URL becomes nullopt while the notice itself remains.
        QTest::newRow("invalid replacement URL")
            << QStringLiteral("endpoint;replacement=http://a b")
            << QList<Notice>{Notice::endpoint(std::nullopt, std::nullopt, std::nullopt)};
    }

    void deprecationHeader()
    {
        QFETCH(QString, header);
        QFETCH(QList<Notice>, expected);
        // Compares whole lists, so every field of each notice, including the optional ones, must
        // match.
        QCOMPARE(CorvaneDeprecationParser::parse(header), expected);
    }

    // The answer's header is found in any letter case; no header, no notices.
    void noticesOfAnAnswer()
    {
        // An HTTP answer with status 200 but no headers at all yields no notices.
        Network::Answer answer;
        answer.kind = Network::Answer::Kind::http;
        answer.status = 200;
        QVERIFY(CorvaneDeprecationParser::notices(answer).isEmpty());
        // The value goes through the same parsing as in deprecationHeader, so min-version alone
        // yields one client notice.
        answer.headers = {{"corvane-deprecation", "client;min-version=9"}};
        QCOMPARE(CorvaneDeprecationParser::notices(answer),
                 QList<Notice>{Notice::client(QStringLiteral("9"), std::nullopt, std::nullopt)});
    }

    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // The sign of compare(a, b): -1, 0 or 1.
        QTest::addColumn<int>("expected");
        // A missing piece counts as zero, so "1.2" equals "1.2.0".
        QTest::newRow("trailing zero") << "1.2"
                                       << "1.2.0" << 0;
        // Pieces compare as integers: 10 > 9 even though "1" sorts before "9" as text.
        QTest::newRow("numeric, not textual") << "1.10"
                                              << "1.9" << 1;
        QTest::newRow("2 < 10") << "2"
                                << "10" << -1;
        // Empty pieces are dropped, so "1..2" reads as the pieces 1 and 2.
        QTest::newRow("empty piece dropped") << "1..2"
                                             << "1.2" << 0;
        // A piece that does not read as an integer counts as 0: "3-beta" gives 0, so 1.2.3-beta is
        // below 1.2.3 but equal to 1.2.0.
        QTest::newRow("3-beta counts 0, below 3") << "1.2.3-beta"
                                                  << "1.2.3" << -1;
        QTest::newRow("3-beta counts 0, equal to 0") << "1.2.3-beta"
                                                     << "1.2.0" << 0;
        QTest::newRow("rc1 counts 0") << "1.rc1"
                                      << "1.0" << 0;
        // A leading sign is accepted: "+2" reads as 2, and "-1" reads as -1, which is below 0.
        QTest::newRow("signed piece") << "1.+2"
                                      << "1.2" << 0;
        QTest::newRow("negative piece") << "1.-1"
                                        << "1.0" << -1;
        // " 2" with a leading blank does not read as 2; it counts as 0, so "1. 2" equals "1.0".
        QTest::newRow("blank piece counts 0") << "1. 2"
                                              << "1.0" << 0;
        // An empty string has no pieces, which equals any version made only of zeros.
        QTest::newRow("empty against zero") << ""
                                            << "0.0" << 0;
        QTest::newRow("higher") << "2.0.1"
                                << "2.0" << 1;
    }

    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        QCOMPARE(Semver::compare(a, b), expected);
        // Swapping the arguments must negate the result, so each row checks both orders.
        QCOMPARE(Semver::compare(b, a), -expected);
    }

    void base64URLDecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "" << true << QByteArray();
        // Padding is optional: "YQ", "YQ=" and "YQ==" all decode to "a".
        QTest::newRow("unpadded") << "YQ" << true << QByteArray("a");
        QTest::newRow("padded") << "YQ==" << true << QByteArray("a");
        QTest::newRow("partly padded") << "YQ=" << true << QByteArray("a");
        QTest::newRow("two bytes") << "YWI" << true << QByteArray("ab");
        // The URL-safe '-' '_' and the standard '+' '/' are both accepted and give the same bytes.
        QTest::newRow("url alphabet") << "-_8" << true << QByteArray("\xfb\xff", 2);
        QTest::newRow("standard alphabet too") << "+/8" << true << QByteArray("\xfb\xff", 2);
        // Five characters leave one character of 6 bits over, which cannot make a whole byte, so
        // the text is refused.
        QTest::newRow("length 1 mod 4") << "YWJjZ" << false << QByteArray();
        // Whitespace, including a trailing newline, is rejected rather than skipped.
        QTest::newRow("blank") << "YW Jj" << false << QByteArray();
        QTest::newRow("other character") << "YW*j" << false << QByteArray();
        // '=' is allowed only as trailing padding; '=' inside the text, more than two padding
        // characters, or data after padding all fail.
        QTest::newRow("= inside") << "Y=Jj" << false << QByteArray();
        QTest::newRow("too much padding") << "Y===" << false << QByteArray();
        QTest::newRow("text after padding") << "YQ==YQ==" << false << QByteArray();
        QTest::newRow("newline") << "YQ\n" << false << QByteArray();
    }

    void base64URLDecode()
    {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> decoded = Base64URL::decode(text);
        QCOMPARE(decoded.has_value(), decodes);
        // For rows that fail to decode, the bytes column is not checked.
        if (decodes)
            QCOMPARE(*decoded, bytes);
    }

    void base64URLRoundTrip()
    {
        // Lengths 0 to 69 cover every remainder mod 3, so each tail case of the encoder, and empty
        // input, is encoded and decoded back.
        for (int n = 0; n < 70; ++n) {
            const QByteArray bytes = SecureRandom::bytes(n);
            const QString text = Base64URL::encode(bytes);
            // Encoder output must carry no padding and only URL-safe characters.
            QVERIFY(!text.contains(u'=') && !text.contains(u'+') && !text.contains(u'/'));
            QCOMPARE(Base64URL::decode(text), bytes);
        }
    }

    void urlSafeStrings()
    {
        // Anchored at both ends, so the whole string must be drawn from the base64url alphabet.
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
        const QString a = SecureRandom::urlSafeString(16);
        // The length matches unpadded base64 of the byte count, ceil(4n/3): 16 gives 22, 32 gives
        // 43, 1 gives 2 and 0 gives an empty string.
        QCOMPARE(a.size(), 22);
        QVERIFY(alphabet.match(a).hasMatch());
        // A probabilistic check: two draws of 16 random bytes coincide with negligible chance.
        QVERIFY(a != SecureRandom::urlSafeString(16));
        QCOMPARE(SecureRandom::urlSafeString(32).size(), 43);
        QCOMPARE(SecureRandom::urlSafeString(1).size(), 2);
        QCOMPARE(SecureRandom::urlSafeString(0), QString());
    }

    // RFC 7636, appendix B.
    void pkceKnownAnswer()
    {
        // Building from an existing verifier derives the challenge deterministically, so this
        // fixed verifier must give exactly this challenge.
        const PKCE pair(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
        QCOMPARE(pair.codeVerifier(), QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
        QCOMPARE(pair.codeChallenge(), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        QCOMPARE(pair.codeChallengeMethod(), QStringLiteral("S256"));
    }

    void pkceGenerated()
    {
        const PKCE a = PKCE::generate();
        const PKCE b = PKCE::generate();
        // 43 characters is the length urlSafeString(32) gives, as checked in urlSafeStrings.
        QCOMPARE(a.codeVerifier().size(), 43);
        QVERIFY(a != b);
        // Rebuilding from the generated verifier must give an equal pair, so generate derives its
        // challenge the same way the verifier constructor does.
        QCOMPARE(PKCE(a.codeVerifier()), a);
    }
};

// Provides main with a QCoreApplication; the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestIdentityCodec)
#include "tst_identitycodec.moc"
