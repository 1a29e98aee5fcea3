/*
 * Unit tests for the account value types and their JSON coding through CorvaneJSON. They cover
 * date formatting and strict parsing, account ID well-formedness, and the raw values of providers
 * and auth schemes. They also cover decoding rules, equality and round trips for CorvaneAccount,
 * CasResponse, LibVersionPolicy and StoredSession, plus session expiry against a FakeClock.
 * Data-driven cases pair a _data function with a slot that fetches each row. decodeFailure catches
 * a thrown CorvaneCodingError and returns its kind. The body builders start from a complete valid
 * object and apply removals, then overrides, so each row changes one thing.
 */
#include "account/AuthScheme.h"
#include "account/CasResponse.h"
#include "account/CorvaneAccount.h"
#include "account/CorvaneAccountID.h"
#include "account/CorvaneDeprecationNotice.h"
#include "account/CorvaneJSON.h"
#include "account/LibVersionPolicy.h"
#include "account/StoredSession.h"
#include "support/FakeClock.h"

#include <QtTest>

using Kind = CorvaneCodingError::Kind;

// Lets Kind be stored in a QVariant and used as a QTest data column.
Q_DECLARE_METATYPE(CorvaneCodingError::Kind)

namespace {

// Builds a UTC time; ms defaults to 0, so whole-second rows read the same as their text.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Invalid JSON gives an empty object rather than an error, because fromJson returns a null
// document.
QJsonObject object(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

// Decodes and reports the error kind, or nothing on success.
template <typename T>
std::optional<Kind> decodeFailure(const QByteArray &json, QString *description = nullptr)
{
    // The decoded value is discarded, since only whether and how decoding threw matters.
    // Exceptions of other types are not caught and fail the test.
    try {
        (void)CorvaneJSON::decoder().decode<T>(json);
        return std::nullopt;
    } catch (const CorvaneCodingError &e) {
        if (description)
            *description = e.description();
        return e.kind();
    }
}

// A minimal account: only the two required keys and no providers list.
const QByteArray kAccountJson
    = R"({"corvane_account_id":"ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6","email_primary":"a@example.test"})";

// Removals run before overrides, so a row can drop one key and add another. For example, removing
// "cas" and adding "session_token" leaves no cas key at all.
QByteArray casBody(const QJsonObject &overrides, const QStringList &removed = {})
{
    QJsonObject o{{"ok", true},
                  {"cas", "cas_token"},
                  {"expires_at", "2026-03-01T10:00:00.250Z"},
                  {"corvane_account_id", "ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6"},
                  {"email", "a@example.test"},
                  {"app_slug", "plumetta"}};
    for (const QString &k : removed)
        o.remove(k);
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        o.insert(it.key(), it.value());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Same scheme as casBody, but with the camelCase keys of the stored form and the account nested as
// an object.
QByteArray sessionBody(const QJsonObject &overrides, const QStringList &removed = {})
{
    QJsonObject o{{"cas", "cas_abc"},
                  {"refreshToken", "rt_1"},
                  {"expiresAt", "2026-03-01T10:00:00.000Z"},
                  {"account", object(kAccountJson)},
                  {"appSlug", "plumetta"},
                  {"issuedAt", "2026-02-01T10:00:00.000Z"}};
    for (const QString &k : removed)
        o.remove(k);
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        o.insert(it.key(), it.value());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

class TestAccountTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a time and the exact text formatDate must write; the test also parses that
    // text back.
    void datesAreWrittenInUtcWithMilliseconds_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole second") << utc(2026, 1, 2, 3, 4, 5) << "2026-01-02T03:04:05.000Z";
        QTest::newRow("milliseconds") << utc(2026, 12, 31, 23, 59, 59, 7) << "2026-12-31T23:59:59.007Z";
        // 02:30:00.120 at +02:00 is 00:30:00.120 in UTC.
        QTest::newRow("offset converted to UTC")
            << QDateTime(QDate(2026, 6, 1), QTime(2, 30, 0, 120), Qt::OffsetFromUTC, 2 * 3600)
            << "2026-06-01T00:30:00.120Z";
    }
    void datesAreWrittenInUtcWithMilliseconds()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        QCOMPARE(CorvaneJSON::formatDate(date), text);
        // QDateTime equality compares instants, so the UTC result of parsing equals the offset
        // input.
        QCOMPARE(CorvaneJSON::parseDate(text), std::optional<QDateTime>(date));
    }

    void dateReaderIsStrict_data()
    {
        QTest::addColumn<QString>("text");
        // An invalid QDateTime marks a row that must be rejected.
        QTest::addColumn<QDateTime>("expected"); // invalid = rejected
        QTest::newRow("fraction") << "2026-03-01T10:00:00.250Z" << utc(2026, 3, 1, 10, 0, 0, 250);
        QTest::newRow("no fraction") << "2026-03-01T10:00:00Z" << utc(2026, 3, 1, 10, 0, 0);
        // The fraction is read as a decimal, so one digit ".5" is 500 ms.
        QTest::newRow("one digit") << "2026-03-01T10:00:00.5Z" << utc(2026, 3, 1, 10, 0, 0, 500);
        // Digits beyond milliseconds are dropped: ".123456" reads as 123 ms.
        QTest::newRow("micro digits") << "2026-03-01T10:00:00.123456Z" << utc(2026, 3, 1, 10, 0, 0, 123);
        QTest::newRow("offset") << "2026-03-01T12:00:00+02:00" << utc(2026, 3, 1, 10, 0, 0);
        // 05:30 at -04:30 adds four and a half hours, giving 10:00 UTC.
        QTest::newRow("negative offset") << "2026-03-01T05:30:00.000-04:30" << utc(2026, 3, 1, 10, 0, 0);
        QTest::newRow("bare date") << "2026-03-01" << QDateTime();
        QTest::newRow("no zone") << "2026-03-01T10:00:00" << QDateTime();
        QTest::newRow("no seconds") << "2026-03-01T10:00Z" << QDateTime();
        QTest::newRow("space separator") << "2026-03-01 10:00:00Z" << QDateTime();
        QTest::newRow("trailing newline") << "2026-03-01T10:00:00Z\n" << QDateTime();
        QTest::newRow("trailing text") << "2026-03-01T10:00:00Zx" << QDateTime();
        QTest::newRow("empty fraction") << "2026-03-01T10:00:00.Z" << QDateTime();
        QTest::newRow("month 13") << "2026-13-01T10:00:00Z" << QDateTime();
        QTest::newRow("30 February") << "2026-02-30T10:00:00Z" << QDateTime();
        QTest::newRow("hour 24") << "2026-03-01T24:00:00Z" << QDateTime();
        // Offsets must carry a colon; "+0200" is rejected.
        QTest::newRow("offset without colon") << "2026-03-01T10:00:00+0200" << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
        // Only what the writer can write back is read: the years 1 to 9999 in UTC.
        QTest::newRow("last writable instant") << "9999-12-31T23:59:59.999Z" << utc(9999, 12, 31, 23, 59, 59, 999);
        QTest::newRow("first writable instant") << "0001-01-01T00:00:00Z" << utc(1, 1, 1, 0, 0, 0);
        // 23:59:59 at -01:00 is 00:59:59 UTC in year 10000. That is outside the writable range, so
        // it is rejected although its local year is 9999.
        QTest::newRow("offset into year 10000") << "9999-12-31T23:59:59-01:00" << QDateTime();
        // 00:30 at +01:00 falls back one hour into year 0 in UTC, so it is rejected.
        QTest::newRow("offset into year 0") << "0001-01-01T00:30:00+01:00" << QDateTime();
        QTest::newRow("year 0") << "0000-06-01T00:00:00Z" << QDateTime();
    }
    void dateReaderIsStrict()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = CorvaneJSON::parseDate(text);
        if (!expected.isValid()) {
            QVERIFY2(!parsed, qPrintable(text));
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(*parsed, expected);
        // Whatever was read can be written again.
        QCOMPARE(CorvaneJSON::parseDate(CorvaneJSON::formatDate(*parsed)), parsed);
    }

    void badDateNamesTheText()
    {
        QString description;
        // A string that is not a valid timestamp is dataCorrupted, and the description quotes the
        // offending text.
        QCOMPARE(decodeFailure<CasResponse>(casBody({{"expires_at", "2026-03-01"}}), &description),
                 std::optional<Kind>(Kind::dataCorrupted));
        QCOMPARE(description, QStringLiteral("Bad ISO 8601 date: 2026-03-01"));
        // A number is a type mismatch, not a bad date.
        QCOMPARE(decodeFailure<CasResponse>(casBody({{"expires_at", 1700000000}}), &description),
                 std::optional<Kind>(Kind::typeMismatch));
        QVERIFY(!description.startsWith(QStringLiteral("Bad ISO 8601 date")));
    }

    void accountIdWellFormedness_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("wellFormed");
        // Each later row changes one thing from this valid ID. The third group must start with 7,
        // the fourth with 8, 9, a or b. Hex digits and the prefix must be lower-case, and the
        // whole string must match with nothing before or after.
        QTest::newRow("version 7, variant 8") << "ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6" << true;
        QTest::newRow("variant 9") << "ca_0190f1a2-3b4c-7d5e-9f60-718293a4b5c6" << true;
        QTest::newRow("variant a") << "ca_0190f1a2-3b4c-7d5e-af60-718293a4b5c6" << true;
        QTest::newRow("variant b") << "ca_0190f1a2-3b4c-7d5e-bf60-718293a4b5c6" << true;
        QTest::newRow("variant c") << "ca_0190f1a2-3b4c-7d5e-cf60-718293a4b5c6" << false;
        QTest::newRow("version 4") << "ca_0190f1a2-3b4c-4d5e-8f60-718293a4b5c6" << false;
        QTest::newRow("upper-case digit") << "ca_0190F1a2-3b4c-7d5e-8f60-718293a4b5c6" << false;
        QTest::newRow("upper-case prefix") << "CA_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6" << false;
        QTest::newRow("no prefix") << "0190f1a2-3b4c-7d5e-8f60-718293a4b5c6" << false;
        QTest::newRow("text before") << "xca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6" << false;
        QTest::newRow("text after") << "ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6x" << false;
        QTest::newRow("trailing newline") << "ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6\n" << false;
        QTest::newRow("braces") << "ca_{0190f1a2-3b4c-7d5e-8f60-718293a4b5c6}" << false;
        QTest::newRow("short group") << "ca_0190f1a-3b4c-7d5e-8f60-718293a4b5c6" << false;
        QTest::newRow("empty") << "" << false;
    }
    void accountIdWellFormedness()
    {
        QFETCH(QString, raw);
        QFETCH(bool, wellFormed);
        QCOMPARE(CorvaneAccountID(raw).isWellFormed(), wellFormed);
    }

    // The ID encodes as a bare JSON string. Decoding does no well-formedness check, so empty and
    // spaced strings decode as they are.
    void accountIdIsABareString()
    {
        QCOMPARE(CorvaneJSON::encoder().encode(CorvaneAccountID(QStringLiteral("ca_x"))), QByteArray("\"ca_x\""));
        QCOMPARE(CorvaneJSON::decoder().decode<CorvaneAccountID>("\"\""), CorvaneAccountID(QString()));
        QCOMPARE(CorvaneJSON::decoder().decode<CorvaneAccountID>("\"  Not Valid \""),
                 CorvaneAccountID(QStringLiteral("  Not Valid ")));
        QCOMPARE(decodeFailure<CorvaneAccountID>("42"), std::optional<Kind>(Kind::typeMismatch));
        QCOMPARE(decodeFailure<CorvaneAccountID>("{\"raw\":\"ca_x\"}"), std::optional<Kind>(Kind::typeMismatch));
        // Two values in one text and empty input are dataCorrupted, while a JSON value of the
        // wrong type is typeMismatch.
        QCOMPARE(decodeFailure<CorvaneAccountID>("\"a\" \"b\""), std::optional<Kind>(Kind::dataCorrupted));
        QCOMPARE(decodeFailure<CorvaneAccountID>(""), std::optional<Kind>(Kind::dataCorrupted));
    }

    void providersAndSchemesMatchRawValuesExactly()
    {
        // Raw values are compared position by position with allCases, so this list fixes both the
        // strings and the order of the cases.
        const QStringList raws{"password", "email-link", "google.com", "apple.com", "passkey"};
        QCOMPARE(CorvaneProviders::allCases().size(), raws.size());
        for (qsizetype i = 0; i < raws.size(); ++i) {
            QCOMPARE(CorvaneProviders::rawValue(CorvaneProviders::allCases().at(i)), raws.at(i));
            QCOMPARE(CorvaneProviders::fromRawValue(raws.at(i)), std::optional(CorvaneProviders::allCases().at(i)));
        }
        // Raw-value lookup is case-sensitive, and an empty string matches no provider.
        QVERIFY(!CorvaneProviders::fromRawValue(QStringLiteral("Google.com")));
        QVERIFY(!CorvaneProviders::fromRawValue(QString()));

        QCOMPARE(AuthSchemes::allCases(),
                 (QList<AuthScheme>{AuthScheme::aswas, AuthScheme::loopback, AuthScheme::systemBrowser}));
        QCOMPARE(AuthSchemes::fromRawValue(QStringLiteral("systemBrowser")), std::optional(AuthScheme::systemBrowser));
        QVERIFY(!AuthSchemes::fromRawValue(QStringLiteral("systembrowser")));
        QVERIFY(!AuthSchemes::fromRawValue(QString()));
        QCOMPARE(CorvaneJSON::encoder().encode(AuthScheme::loopback), QByteArray("\"loopback\""));
        QCOMPARE(CorvaneJSON::decoder().decode<AuthScheme>("\"aswas\""), AuthScheme::aswas);
        QCOMPARE(decodeFailure<AuthScheme>("\"Aswas\""), std::optional<Kind>(Kind::dataCorrupted));
    }

    void accountDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // -1 means providers must decode as absent; a missing key and null both give absent, while
        // [] gives an empty list.
        QTest::addColumn<int>("providerCount"); // -1 = absent list
        QTest::newRow("no providers") << kAccountJson << true << -1;
        QTest::newRow("null providers") << QByteArray(
            R"({"corvane_account_id":"ca_1","email_primary":"e","providers":null})")
                                        << true << -1;
        QTest::newRow("empty providers") << QByteArray(
            R"({"corvane_account_id":"ca_1","email_primary":"e","providers":[]})")
                                         << true << 0;
        QTest::newRow("two providers, extra key") << QByteArray(
            R"({"corvane_account_id":"ca_1","email_primary":"e","providers":["apple.com","passkey"],"x":1})")
                                                  << true << 2;
        // A single unknown provider fails the whole account.
        QTest::newRow("unknown provider")
            << QByteArray(R"({"corvane_account_id":"ca_1","email_primary":"e","providers":["apple.com","github.com"]})")
            << false << 0;
        QTest::newRow("capitalised provider")
            << QByteArray(R"({"corvane_account_id":"ca_1","email_primary":"e","providers":["Google.com"]})") << false
            << 0;
        QTest::newRow("providers not a list")
            << QByteArray(R"({"corvane_account_id":"ca_1","email_primary":"e","providers":"apple.com"})") << false << 0;
        QTest::newRow("missing email") << QByteArray(R"({"corvane_account_id":"ca_1"})") << false << 0;
        // The ID must be a string; null and numbers are rejected.
        QTest::newRow("null id") << QByteArray(R"({"corvane_account_id":null,"email_primary":"e"})") << false << 0;
        QTest::newRow("numeric id") << QByteArray(R"({"corvane_account_id":7,"email_primary":"e"})") << false << 0;
        QTest::newRow("not an object") << QByteArray(R"(["ca_1","e"])") << false << 0;
    }
    void accountDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(int, providerCount);
        if (!decodes) {
            QVERIFY(decodeFailure<CorvaneAccount>(json));
            return;
        }
        const CorvaneAccount a = CorvaneJSON::decoder().decode<CorvaneAccount>(json);
        QCOMPARE(a.providers().has_value(), providerCount >= 0);
        if (providerCount >= 0)
            QCOMPARE(a.providers()->size(), providerCount);
        // Round trip keeps the value, including absent versus empty.
        QCOMPARE(CorvaneJSON::decoder().decode<CorvaneAccount>(CorvaneJSON::encoder().encode(a)), a);
    }

    void accountEncodingAndEquality()
    {
        const CorvaneAccountID id(QStringLiteral("ca_1"));
        const CorvaneAccount absent(id, QStringLiteral("e"), std::nullopt);
        const CorvaneAccount empty(id, QStringLiteral("e"), QList<CorvaneProvider>{});
        const CorvaneAccount listed(id, QStringLiteral("e"),
                                    QList<CorvaneProvider>{CorvaneProvider::google, CorvaneProvider::emailLink});
        // An absent providers list is left out of the encoded object entirely, while an empty list
        // is written as [].
        QCOMPARE(object(CorvaneJSON::encoder().encode(absent)),
                 QJsonObject({{"corvane_account_id", "ca_1"}, {"email_primary", "e"}}));
        QCOMPARE(object(CorvaneJSON::encoder().encode(empty)).value("providers"), QJsonValue(QJsonArray()));
        QCOMPARE(object(CorvaneJSON::encoder().encode(listed)).value("providers"),
                 QJsonValue(QJsonArray{"google.com", "email-link"}));
        QVERIFY(absent != empty);
        // The test also requires absent and empty to hash differently, not just compare unequal.
        QCOMPARE(qHash(absent) == qHash(empty), false);
        const CorvaneAccount reordered(id, QStringLiteral("e"),
                                       QList<CorvaneProvider>{CorvaneProvider::emailLink, CorvaneProvider::google});
        // Provider order is part of equality.
        QVERIFY(listed != reordered);
        QCOMPARE(listed,
                 CorvaneAccount(id, QStringLiteral("e"),
                                QList<CorvaneProvider>{CorvaneProvider::google, CorvaneProvider::emailLink}));
    }

    void casResponseDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        // Each required key gets two failing rows, missing and null, so null never stands in for a
        // required value.
        for (const char *key : {"ok", "cas", "expires_at", "corvane_account_id", "email", "app_slug"}) {
            QTest::addRow("missing %s", key) << casBody({}, {QString::fromLatin1(key)}) << false;
            QTest::addRow("null %s", key) << casBody({{QString::fromLatin1(key), QJsonValue::Null}}) << false;
        }
        // ok is read as a boolean value, not checked for success, so false still decodes; the text
        // "true" does not.
        QTest::newRow("ok false") << casBody({{"ok", false}}) << true;
        QTest::newRow("ok as text") << casBody({{"ok", "true"}}) << false;
        // Other spellings do not stand in for a required key: session_token does not replace cas,
        // and expires_in does not replace expires_at.
        QTest::newRow("session_token is no cas") << casBody({{"session_token", "cas_x"}}, {"cas"}) << false;
        QTest::newRow("expires_in is no expires_at") << casBody({{"expires_in", 3600}}, {"expires_at"}) << false;
        QTest::newRow("expires_in as text") << casBody({{"expires_in", "3600"}}) << false;
        // expires_in must be an integer; 1.5 and "3600" are rejected.
        QTest::newRow("expires_in fractional") << casBody({{"expires_in", 1.5}}) << false;
        // Optional keys accept null as absent but still reject a wrong type.
        QTest::newRow("optional null") << casBody({{"refresh_token", QJsonValue::Null}, {"platform", QJsonValue::Null}})
                                       << true;
        QTest::newRow("optional wrong type") << casBody({{"platform", 3}}) << false;
        QTest::newRow("bad optional date") << casBody({{"app_data_token_expires_at", "soon"}}) << false;
        QTest::newRow("date without fraction") << casBody({{"expires_at", "2026-03-01T10:00:00Z"}}) << true;
        // corvane_lib_version must be an object; a version string is rejected.
        QTest::newRow("policy not an object") << casBody({{"corvane_lib_version", "0.9"}}) << false;
        // Unknown keys are ignored, whatever their content.
        QTest::newRow("extra keys") << casBody({{"unknown", QJsonObject{{"a", 1}}}}) << true;
    }
    void casResponseDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(!decodeFailure<CasResponse>(json).has_value(), decodes);
    }

    void casResponseCarriesEveryField()
    {
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the later
        // comparison shows expires_in is read as an exact integer.
        const QByteArray json = casBody({{"session_token", "st"},
                                         {"refresh_token", "rt"},
                                         {"expires_in", qint64(9007199254740993LL)},
                                         {"platform", "mac"},
                                         {"app_data_token", "adt"},
                                         {"app_data_token_expires_at", "2026-03-02T00:00:00Z"},
                                         {"corvane_lib_version", QJsonObject{{"minVersion", "0.9.0"}}}});
        const CasResponse c = CorvaneJSON::decoder().decode<CasResponse>(json);
        QVERIFY(c.ok());
        QCOMPARE(c.cas(), QStringLiteral("cas_token"));
        QCOMPARE(c.sessionToken(), std::optional<QString>(QStringLiteral("st")));
        QCOMPARE(c.refreshToken(), std::optional<QString>(QStringLiteral("rt")));
        QCOMPARE(c.expiresIn(), std::optional<qint64>(9007199254740993LL));
        QCOMPARE(c.expiresAt(), utc(2026, 3, 1, 10, 0, 0, 250));
        QCOMPARE(c.corvaneAccountId().raw(), QStringLiteral("ca_0190f1a2-3b4c-7d5e-8f60-718293a4b5c6"));
        QCOMPARE(c.email(), QStringLiteral("a@example.test"));
        QCOMPARE(c.appSlug(), QStringLiteral("plumetta"));
        QCOMPARE(c.platform(), std::optional<QString>(QStringLiteral("mac")));
        QCOMPARE(c.appDataToken(), std::optional<QString>(QStringLiteral("adt")));
        QCOMPARE(c.appDataTokenExpiresAt(), std::optional<QDateTime>(utc(2026, 3, 2, 0, 0, 0)));
        // Only minVersion was given, so the other four policy fields are absent.
        QCOMPARE(c.libVersionPolicy(),
                 std::optional(LibVersionPolicy(QStringLiteral("0.9.0"), std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt)));
        QCOMPARE(CorvaneJSON::decoder().decode<CasResponse>(CorvaneJSON::encoder().encode(c)), c);

        const CasResponse bare = CorvaneJSON::decoder().decode<CasResponse>(casBody({}));
        QVERIFY(!bare.sessionToken() && !bare.refreshToken() && !bare.expiresIn() && !bare.platform()
                && !bare.appDataToken() && !bare.appDataTokenExpiresAt() && !bare.libVersionPolicy());
        // Absent optionals are omitted on encoding, so only the six required keys remain; keys()
        // returns them sorted.
        QCOMPARE(object(CorvaneJSON::encoder().encode(bare)).keys(),
                 (QStringList{"app_slug", "cas", "corvane_account_id", "email", "expires_at", "ok"}));
    }

    void libVersionPolicyKeys()
    {
        // An empty object decodes to the default policy, and that policy encodes back to {}.
        const LibVersionPolicy empty = CorvaneJSON::decoder().decode<LibVersionPolicy>("{}");
        QCOMPARE(empty, LibVersionPolicy());
        const LibVersionPolicy full(QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), QStringLiteral("https://x.test/"),
                                    QStringLiteral("old"), utc(2026, 5, 1, 0, 0, 0));
        QCOMPARE(object(CorvaneJSON::encoder().encode(full)),
                 QJsonObject({{"minVersion", "1.0.0"},
                              {"currentVersion", "1.2.0"},
                              {"replacement", "https://x.test/"},
                              {"reason", "old"},
                              {"expires", "2026-05-01T00:00:00.000Z"}}));
        QCOMPARE(CorvaneJSON::decoder().decode<LibVersionPolicy>(CorvaneJSON::encoder().encode(full)), full);
        QVERIFY(full != empty);
        // A numeric minVersion fails decoding even though a string sits under the snake-case
        // spelling.
        QVERIFY(decodeFailure<LibVersionPolicy>(R"({"min_version":"1","minVersion":1})"));
        QCOMPARE(CorvaneJSON::encoder().encode(empty), QByteArray("{}"));
    }

    void storedSessionFormat()
    {
        const CorvaneAccount account(CorvaneAccountID(QStringLiteral("ca_1")), QStringLiteral("e@x.test"),
                                     std::nullopt);
        const StoredSession withRefresh(QStringLiteral("cas_abc"), QStringLiteral("rt_1"), utc(2026, 3, 1, 10, 0, 0, 5),
                                        account, QStringLiteral("plumetta"), utc(2026, 2, 1, 10, 0, 0));
        // Dates are written with three fraction digits, so 5 ms becomes ".005" and a whole second
        // ".000".
        QCOMPARE(object(CorvaneJSON::encoder().encode(withRefresh)),
                 QJsonObject({{"cas", "cas_abc"},
                              {"refreshToken", "rt_1"},
                              {"expiresAt", "2026-03-01T10:00:00.005Z"},
                              {"account", QJsonObject{{"corvane_account_id", "ca_1"}, {"email_primary", "e@x.test"}}},
                              {"appSlug", "plumetta"},
                              {"issuedAt", "2026-02-01T10:00:00.000Z"}}));
        QCOMPARE(CorvaneJSON::decoder().decode<StoredSession>(CorvaneJSON::encoder().encode(withRefresh)), withRefresh);

        const StoredSession noRefresh(QStringLiteral("cas_abc"), std::nullopt, withRefresh.expiresAt(), account,
                                      QStringLiteral("plumetta"), withRefresh.issuedAt());
        // An absent refresh token is left out rather than written as null.
        QVERIFY(!object(CorvaneJSON::encoder().encode(noRefresh)).contains("refreshToken"));
        QCOMPARE(CorvaneJSON::decoder().decode<StoredSession>(CorvaneJSON::encoder().encode(noRefresh)), noRefresh);
        QVERIFY(noRefresh != withRefresh);
        // A difference of one millisecond in issuedAt is enough to break equality.
        QVERIFY(withRefresh
                != StoredSession(QStringLiteral("cas_abc"), QStringLiteral("rt_1"), withRefresh.expiresAt(), account,
                                 QStringLiteral("plumetta"), withRefresh.issuedAt().addMSecs(1)));
    }

    void storedSessionDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("complete") << sessionBody({}) << true;
        QTest::newRow("null refresh token") << sessionBody({{"refreshToken", QJsonValue::Null}}) << true;
        QTest::newRow("dates without fraction")
            << sessionBody({{"expiresAt", "2026-03-01T10:00:00Z"}, {"issuedAt", "2026-02-01T10:00:00Z"}}) << true;
        QTest::newRow("token without prefix decodes") << sessionBody({{"cas", "token"}}) << true;
        QTest::newRow("extra keys") << sessionBody({{"deviceId", "d"}}) << true;
        QTest::newRow("account with providers") << sessionBody(
            {{"account",
              QJsonObject{
                  {"corvane_account_id", "ca_1"}, {"email_primary", "e"}, {"providers", QJsonArray{"passkey"}}}}})
                                                << true;
        // refreshToken is left out of this loop because it is the only optional key.
        for (const char *key : {"cas", "expiresAt", "account", "appSlug", "issuedAt"})
            QTest::addRow("missing %s", key) << sessionBody({}, {QString::fromLatin1(key)}) << false;
        QTest::newRow("null cas") << sessionBody({{"cas", QJsonValue::Null}}) << false;
        QTest::newRow("refresh token as number") << sessionBody({{"refreshToken", 5}}) << false;
        QTest::newRow("bare date") << sessionBody({{"expiresAt", "2026-03-01"}}) << false;
        QTest::newRow("date as number") << sessionBody({{"issuedAt", 1700000000}}) << false;
        QTest::newRow("date past year 9999") << sessionBody({{"expiresAt", "9999-12-31T23:59:59-01:00"}}) << false;
        QTest::newRow("unknown provider") << sessionBody(
            {{"account",
              QJsonObject{
                  {"corvane_account_id", "ca_1"}, {"email_primary", "e"}, {"providers", QJsonArray{"github.com"}}}}})
                                          << false;
        // The stored form uses camelCase keys; snake-case keys leave required fields missing.
        QTest::newRow("snake-case keys") << QByteArray(R"({"cas":"cas_1","expires_at":"2026-03-01T10:00:00Z"})")
                                         << false;
        // Truncated JSON must fail as a decode error, not crash.
        QTest::newRow("not JSON") << QByteArray("{\"cas\":") << false;
    }
    void storedSessionDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(!decodeFailure<StoredSession>(json).has_value(), decodes);
        // A session that was read can always be written back.
        if (decodes) {
            const auto session = CorvaneJSON::decoder().decode<StoredSession>(json);
            QCOMPARE(CorvaneJSON::decoder().decode<StoredSession>(CorvaneJSON::encoder().encode(session)), session);
        }
    }

    void storedSessionExpiry()
    {
        const QDateTime expiry = utc(2026, 3, 1, 10, 0, 0, 0);
        const StoredSession s(
            QStringLiteral("cas_1"), std::nullopt, expiry,
            CorvaneAccount(CorvaneAccountID(QStringLiteral("ca_1")), QStringLiteral("e"), std::nullopt),
            QStringLiteral("plumetta"), expiry.addDays(-1));
        // Expiry is inclusive: the session is expired at exactly its expiry time, and not 1 ms
        // before.
        QVERIFY(!s.isExpired(expiry.addMSecs(-1)));
        QVERIFY(s.isExpired(expiry));
        QVERIFY(s.isExpired(expiry.addMSecs(1)));
        // isExpired without an argument reads the shared clock. The fake is removed before the
        // check, because a failing QVERIFY returns and would otherwise leave a pointer to this
        // local clock installed.
        FakeClock clock(expiry);
        Clock::setShared(&clock);
        const bool expiredNow = s.isExpired();
        Clock::setShared(nullptr);
        QVERIFY(expiredNow);
    }

    void deprecationNoticeEquality()
    {
        using N = CorvaneDeprecationNotice;
        // Equality compares all three fields; each inequality below changes just one of them.
        const auto endpoint
            = N::endpoint(QUrl(QStringLiteral("https://id.test/v2")), std::nullopt, QStringLiteral("moved"));
        QCOMPARE(endpoint,
                 N::endpoint(QUrl(QStringLiteral("https://id.test/v2")), std::nullopt, QStringLiteral("moved")));
        QVERIFY(endpoint
                != N::endpoint(QUrl(QStringLiteral("https://id.test/v3")), std::nullopt, QStringLiteral("moved")));
        QVERIFY(endpoint != N::endpoint(std::nullopt, std::nullopt, QStringLiteral("moved")));
        QVERIFY(endpoint != N::endpoint(QUrl(QStringLiteral("https://id.test/v2")), std::nullopt, QString()));
        const auto client = N::client(QStringLiteral("2.0.0"), std::nullopt, std::nullopt);
        QCOMPARE(client.kind(), N::Kind::client);
        QCOMPARE(client, N::client(QStringLiteral("2.0.0"), std::nullopt, std::nullopt));
        QVERIFY(client != N::client(QStringLiteral("2.0.0"), QStringLiteral("1.0.0"), std::nullopt));
        // A client notice never equals an endpoint notice, even when every field is absent.
        QVERIFY(client != N::endpoint(std::nullopt, std::nullopt, std::nullopt));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAccountTypes)
#include "tst_accounttypes.moc"
