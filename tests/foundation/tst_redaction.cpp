#include "account/CorvaneRedaction.h"
#include "foundation/CorvaneLogLevel.h"
#include "foundation/LogRedaction.h"

#include <QtTest>

class TestRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redact_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << "" << "";
        QTest::newRow("harmless text") << "Saved 3 notes in the store" << "Saved 3 notes in the store";
        // The header pass leaves "Authorization: <redacted>", which the key=value pass rewrites.
        QTest::newRow("bearer header") << "Authorization: Bearer abc.def" << "Authorization=<redacted>";
        QTest::newRow("basic header") << "Authorization: Basic dXNlcjpwYXNz" << "Authorization=<redacted>";
        QTest::newRow("dpop header") << "authorization: DPoP k3y" << "authorization=<redacted>";
        // Every cookie of the header goes, however the pairs are spaced.
        QTest::newRow("cookie header") << "Cookie: sid=abc; theme=dark" << "Cookie=<redacted>";
        QTest::newRow("cookie header, three cookies") << "sent Cookie: a=1;b=2; c=3 to host"
                                                      << "sent Cookie=<redacted> to host";
        QTest::newRow("token scheme") << "Authorization: Token abc123 sent" << "Authorization=<redacted> sent";
        QTest::newRow("scheme after key") << "token=Basic xyz" << "token=<redacted>";
        QTest::newRow("query") << "GET /cb?code=abc123&state=xyz789&foo=bar next"
                               << "GET /cb?code=<redacted> next";
        // The key=value pass then takes everything up to the next white space.
        QTest::newRow("query value only") << "url https://h/p?x=1&access_token=t0k#frag next"
                                          << "url https://h/p?x=1&access_token=<redacted> next";
        QTest::newRow("json double quotes") << R"({"token":"abc","name":"x"})" << R"({"token":"<redacted>","name":"x"})";
        QTest::newRow("json single quotes") << "{'password': 'hunter2'}" << "{'password': '<redacted>'}";
        QTest::newRow("json scheme") << R"({"authorization":"DPoP abc"})" << R"({"authorization":"<redacted>"})";
        // The application's own key names, in every form a message carries them.
        QTest::newRow("refreshToken json") << R"({"refreshToken":"rt-1","userId":"u"})"
                                           << R"({"refreshToken":"<redacted>","userId":"u"})";
        QTest::newRow("refreshToken keyed") << "stored refreshToken=rt-1 ok" << "stored refreshToken=<redacted> ok";
        QTest::newRow("session_token json") << R"({"session_token": "st-1"})" << R"({"session_token": "<redacted>"})";
        QTest::newRow("session_token keyed") << "session_token: st-1 ok" << "session_token=<redacted> ok";
        QTest::newRow("app_data_token json") << R"({"app_data_token":"adt-1"})" << R"({"app_data_token":"<redacted>"})";
        QTest::newRow("app_data_token keyed") << "app_data_token=adt-1 ok" << "app_data_token=<redacted> ok";
        QTest::newRow("app_data_token query") << "GET /x?app_data_token=adt-1&n=1 ok" << "GET /x?app_data_token=<redacted> ok";
        QTest::newRow("refresh_token form") << "body grant_type=refresh_token&refresh_token=rt-1 ok"
                                            << "body grant_type=refresh_token&refresh_token=<redacted> ok";
        QTest::newRow("refresh_token json") << R"({"refresh_token":"rt-1"})" << R"({"refresh_token":"<redacted>"})";
        QTest::newRow("code_verifier json") << R"({"code_verifier":"cv-1"})" << R"({"code_verifier":"<redacted>"})";
        QTest::newRow("code_verifier form") << "code_verifier=cv-1 ok" << "code_verifier=<redacted> ok";
        QTest::newRow("status code") << "status code: 401" << "status code=<redacted>";
        QTest::newRow("state value") << "state=signedIn" << "state=<redacted>";
        QTest::newRow("session token short") << "session cas_abc" << "session <redacted>";
        QTest::newRow("session token punctuation") << "got cas_x1, retrying" << "got <redacted>, retrying";
        QTest::newRow("session token long") << "t cas_0123456789abcdefghijklmnopqrstuvwxyz end" << "t <redacted> end";
        QTest::newRow("session token quoted") << R"(value "cas_q")" << R"(value "<redacted>")";
        QTest::newRow("email") << "mail john.doe@example.com now" << "mail j****@example.com now";
        QTest::newRow("ipv4 with port") << "host 192.168.1.20:8080 up" << "host <redacted-ip> up";
        QTest::newRow("version text") << "version 1.2.3.4" << "version <redacted-ip>";
        QTest::newRow("clock time") << "at 12:34:56" << "at <redacted-ip>";
        QTest::newRow("double colon") << "a :: b" << "a <redacted-ip> b";
        QTest::newRow("ipv6") << "peer fe80::1 gone" << "peer <redacted-ip> gone";
        QTest::newRow("uuid") << "id 123e4567-e89b-12d3-a456-426614174000" << "id <redacted>";
        QTest::newRow("long path") << "/Users/johnappleseed/Library/ApplicationSupport/Plumetta/notes.json"
                                   << "/<redacted>.json";
        QTest::newRow("short path") << "open /tmp/x.log failed" << "open <redacted-path> failed";
        QTest::newRow("home path") << "file /home/ann/a.b.c" << "file <redacted-path>";
        QTest::newRow("windows path") << R"(at C:\Users\ann\file.txt)" << "at <redacted-path>";
        QTest::newRow("relative path kept") << "src/home/x" << "src/home/x";
        QTest::newRow("token shape") << "aaaaaaaa.bbbbbbbb.cccccccc" << "<redacted-token>";
        QTest::newRow("opaque blob") << "key QUJDREVGR0hJSktMTU5PUFFSU1RVVldY== end" << "key <redacted>== end";
    }

    void redact()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString once = LogRedaction::redact(input);
        QCOMPARE(once, expected);
        // A second redaction changes nothing.
        QCOMPARE(LogRedaction::redact(once), once);
    }

    // Text cut in the middle of a character (a truncated emoji, a stray half of a pair) is still
    // redacted: the broken half becomes U+FFFD and the passes run as usual.
    void loneSurrogates_data()
    {
        const QString high(QChar(char16_t(0xD83D))); // first half of U+1F600
        const QString low(QChar(char16_t(0xDE00)));  // second half of U+1F600
        const QString emoji = high + low;
        const QString replacement(QChar(QChar::ReplacementCharacter));
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("lone high before token") << "x" + high + " Authorization: Bearer abc"
                                                << "x" + replacement + " Authorization=<redacted>";
        QTest::newRow("lone low after token") << "token=abc " + low << "token=<redacted> " + replacement;
        QTest::newRow("lone low touching token") << "token=abc" + low << "token=<redacted>";
        QTest::newRow("cut emoji at end") << "mail ann@example.com said " + high
                                          << "mail a****@example.com said " + replacement;
        QTest::newRow("cut emoji in the middle") << emoji + high + " refresh_token=rt-1 " + emoji
                                                 << emoji + replacement + " refresh_token=<redacted> " + emoji;
        QTest::newRow("halves reversed") << low + high + " cas_abc" << replacement + replacement + " <redacted>";
        QTest::newRow("whole emoji kept") << emoji + " token=abc" << emoji + " token=<redacted>";
    }

    void loneSurrogates()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        const QString once = LogRedaction::redact(input);
        QCOMPARE(once, expected);
        QCOMPARE(LogRedaction::redact(once), once);
    }

    void redactFromManyThreads()
    {
        const QString text = QStringLiteral("Authorization: Bearer abc mail a.b@example.com");
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    if (LogRedaction::redact(text) != u"Authorization=<redacted> mail a****@example.com")
                        ++wrong;
                }
            });
        }
        for (auto &t : threads)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }

    void logLevelFromRawValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level"); // -1: none
        QTest::newRow("debug") << "debug" << int(CorvaneLogLevel::debug);
        QTest::newRow("warning") << "warning" << int(CorvaneLogLevel::warning);
        QTest::newRow("error") << "error" << int(CorvaneLogLevel::error);
        QTest::newRow("warn") << "warn" << -1;
        QTest::newRow("capitalised") << "Warning" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void logLevelFromRawValue()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        const auto parsed = CorvaneLogLevels::fromRawValue(text);
        QCOMPARE(parsed ? int(*parsed) : -1, level);
        if (parsed)
            QCOMPARE(CorvaneLogLevels::rawValue(*parsed), text);
    }

    void logLevelCasesInSeverityOrder()
    {
        QStringList names;
        for (CorvaneLogLevel level : CorvaneLogLevels::allCases)
            names << CorvaneLogLevels::rawValue(level);
        QCOMPARE(names, QStringList({"debug", "info", "warning", "error"}));
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query and fragment") << "https://id.test/v1/session?code=x#frag" << "https://id.test/v1/session";
        QTest::newRow("fragment only") << "/v1/cb#token=1" << "/v1/cb";
        QTest::newRow("fragment before query") << "/a#b?c" << "/a";
        QTest::newRow("neither") << "https://id.test/v1/refresh" << "https://id.test/v1/refresh";
        QTest::newRow("empty") << "" << "";
    }

    void endpoint()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(CorvaneRedaction::endpoint(url), expected);
    }

    void fieldMaps()
    {
        const CorvaneLogFields decode = CorvaneRedaction::decodeFailure(QStringLiteral("/v1/session?x=1"));
        QCOMPARE(decode, CorvaneLogFields({{"endpoint", "/v1/session"}, {"class", "decode"}}));
        QCOMPARE(CorvaneRedaction::decodeFailure(QStringLiteral("/v1/s"), QStringLiteral("expires_at")),
                 CorvaneLogFields({{"endpoint", "/v1/s"}, {"class", "decode"}, {"field", "expires_at"}}));

        const CorvaneLogFields timeout =
            CorvaneRedaction::transportFailure(QStringLiteral("https://id.test/v1/refresh?t=1"), QNetworkReply::TimeoutError);
        const QString code = QString::number(int(QNetworkReply::TimeoutError));
        QCOMPARE(timeout, CorvaneLogFields({{"endpoint", "https://id.test/v1/refresh"},
                                            {"class", "transport"},
                                            {"error_domain", "QNetworkReply"},
                                            {"error_code", code},
                                            {"url_error", code}}));

        const CorvaneLogFields other = CorvaneRedaction::transportFailure(
            QStringLiteral("/v1/x"), CorvaneRedaction::ErrorInfo{QStringLiteral("DPoPSigner"), 3, std::nullopt});
        QCOMPARE(other, CorvaneLogFields({{"endpoint", "/v1/x"},
                                          {"class", "transport"},
                                          {"error_domain", "DPoPSigner"},
                                          {"error_code", "3"}}));
    }
};

QTEST_GUILESS_MAIN(TestRedaction)
#include "tst_redaction.moc"
