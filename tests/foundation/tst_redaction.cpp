#include "account/CorvaneRedaction.h"
#include "foundation/CorvaneLogLevel.h"
#include "foundation/LogRedaction.h"

#include <QtTest>

#include <random>

using namespace Qt::StringLiterals;

class TestRedaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redact_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("harmless text") << "Saved 3 notes in the store"
                                       << "Saved 3 notes in the store";
        // The header pass leaves "Authorization: <redacted>", which the key=value pass rewrites.
        QTest::newRow("bearer header") << "Authorization: Bearer abc.def"
                                       << "Authorization=<redacted>";
        QTest::newRow("basic header") << "Authorization: Basic dXNlcjpwYXNz"
                                      << "Authorization=<redacted>";
        QTest::newRow("dpop header") << "authorization: DPoP k3y"
                                     << "authorization=<redacted>";
        // Every cookie of the header goes, however the pairs are spaced.
        QTest::newRow("cookie header") << "Cookie: sid=abc; theme=dark"
                                       << "Cookie=<redacted>";
        QTest::newRow("cookie header, three cookies") << "sent Cookie: a=1;b=2; c=3 to host"
                                                      << "sent Cookie=<redacted> to host";
        QTest::newRow("token scheme") << "Authorization: Token abc123 sent"
                                      << "Authorization=<redacted> sent";
        QTest::newRow("scheme after key") << "token=Basic xyz"
                                          << "token=<redacted>";
        QTest::newRow("query") << "GET /cb?code=abc123&state=xyz789&foo=bar next"
                               << "GET /cb?code=<redacted> next";
        // The key=value pass then takes everything up to the next white space.
        QTest::newRow("query value only") << "url https://h/p?x=1&access_token=t0k#frag next"
                                          << "url https://h/p?x=1&access_token=<redacted> next";
        QTest::newRow("json double quotes") << R"({"token":"abc","name":"x"})"
                                            << R"({"token":"<redacted>","name":"x"})";
        QTest::newRow("json single quotes") << "{'password': 'hunter2'}"
                                            << "{'password': '<redacted>'}";
        QTest::newRow("json scheme") << R"({"authorization":"DPoP abc"})"
                                     << R"({"authorization":"<redacted>"})";
        // The application's own key names, in every form a message carries them.
        QTest::newRow("refreshToken json") << R"({"refreshToken":"rt-1","userId":"u"})"
                                           << R"({"refreshToken":"<redacted>","userId":"u"})";
        QTest::newRow("refreshToken keyed") << "stored refreshToken=rt-1 ok"
                                            << "stored refreshToken=<redacted> ok";
        QTest::newRow("session_token json") << R"({"session_token": "st-1"})"
                                            << R"({"session_token": "<redacted>"})";
        QTest::newRow("session_token keyed") << "session_token: st-1 ok"
                                             << "session_token=<redacted> ok";
        QTest::newRow("app_data_token json") << R"({"app_data_token":"adt-1"})"
                                             << R"({"app_data_token":"<redacted>"})";
        QTest::newRow("app_data_token keyed") << "app_data_token=adt-1 ok"
                                              << "app_data_token=<redacted> ok";
        QTest::newRow("app_data_token query") << "GET /x?app_data_token=adt-1&n=1 ok"
                                              << "GET /x?app_data_token=<redacted> ok";
        QTest::newRow("refresh_token form") << "body grant_type=refresh_token&refresh_token=rt-1 ok"
                                            << "body grant_type=refresh_token&refresh_token=<redacted> ok";
        QTest::newRow("refresh_token json") << R"({"refresh_token":"rt-1"})"
                                            << R"({"refresh_token":"<redacted>"})";
        QTest::newRow("code_verifier json") << R"({"code_verifier":"cv-1"})"
                                            << R"({"code_verifier":"<redacted>"})";
        QTest::newRow("code_verifier form") << "code_verifier=cv-1 ok"
                                            << "code_verifier=<redacted> ok";
        QTest::newRow("status code") << "status code: 401"
                                     << "status code=<redacted>";
        QTest::newRow("state value") << "state=signedIn"
                                     << "state=<redacted>";
        QTest::newRow("session token short") << "session cas_abc"
                                             << "session <redacted>";
        QTest::newRow("session token punctuation") << "got cas_x1, retrying"
                                                   << "got <redacted>, retrying";
        QTest::newRow("session token long") << "t cas_0123456789abcdefghijklmnopqrstuvwxyz end"
                                            << "t <redacted> end";
        QTest::newRow("session token quoted") << R"(value "cas_q")"
                                              << R"(value "<redacted>")";
        QTest::newRow("email") << "mail john.doe@example.com now"
                               << "mail j****@example.com now";
        QTest::newRow("ipv4 with port") << "host 192.168.1.20:8080 up"
                                        << "host <redacted-ip> up";
        QTest::newRow("version text") << "version 1.2.3.4"
                                      << "version <redacted-ip>";
        QTest::newRow("clock time") << "at 12:34:56"
                                    << "at <redacted-ip>";
        QTest::newRow("double colon") << "a :: b"
                                      << "a <redacted-ip> b";
        QTest::newRow("ipv6") << "peer fe80::1 gone"
                              << "peer <redacted-ip> gone";
        QTest::newRow("uuid") << "id 123e4567-e89b-12d3-a456-426614174000"
                              << "id <redacted>";
        QTest::newRow("long path") << "/Users/johnappleseed/Library/ApplicationSupport/Plumetta/notes.json"
                                   << "<redacted-path>";
        // A long run that ends at a letter of another script inside the user name takes no part of
        // the path: the path goes whole first.
        QTest::newRow("long run into a path")
            << u"see plumetta-notes-export-/home/j\u00f6rg/.config"_s << "see plumetta-notes-export-<redacted-path>";
        // Nor does a token run take a drive letter from the path after it.
        QTest::newRow("session token into a windows path") << R"(cas_m_==C:\Users\name\notes.json)"
                                                           << "<redacted><redacted-path>";
        QTest::newRow("token shape into a windows path") << R"(aaaaaaaa.bbbbbbbb.cccccccc-C:\Users\name\x)"
                                                         << "<redacted-token><redacted-path>";
        QTest::newRow("short path") << "open /tmp/x.log failed"
                                    << "open <redacted-path> failed";
        QTest::newRow("home path") << "file /home/ann/a.b.c"
                                   << "file <redacted-path>";
        QTest::newRow("windows path") << R"(at C:\Users\ann\file.txt)"
                                      << "at <redacted-path>";
        QTest::newRow("relative path kept") << "src/home/x"
                                            << "src/home/x";
        QTest::newRow("file url") << "open file:///home/ann/notes.json failed"
                                  << "open file://<redacted-path> failed";
        QTest::newRow("url path kept") << "GET https://example.com/home/index.html"
                                       << "GET https://example.com/home/index.html";
        QTest::newRow("token shape") << "aaaaaaaa.bbbbbbbb.cccccccc"
                                     << "<redacted-token>";
        QTest::newRow("opaque blob") << "key QUJDREVGR0hJSktMTU5PUFFSU1RVVldY== end"
                                     << "key <redacted> end";
        // Tokens glued to letters of other scripts: an ASCII boundary still holds there.
        QTest::newRow("token before umlaut") << "refresh token rt_Zm9vYmFyYmF6cXV4LTk4ZXhhbXBsZQLTk4\u00fc"
                                             << "refresh token <redacted>\u00fc";
        QTest::newRow("session token after umlaut") << "Sitzung\u00e4cas_Qm9vZ2llX3Rva2VuX3ZhbHVl"
                                                    << "Sitzung\u00e4<redacted>";
        QTest::newRow("token inside chinese") << "\u4ee4\u724crt_Zm9vYmFyYmF6cXV4LTk4ZXhhbXBsZQ\u5df2\u8fc7\u671f"
                                              << "\u4ee4\u724c<redacted>\u5df2\u8fc7\u671f";
        // The local part of an address may be written in any script.
        QTest::newRow("email with umlaut") << "from m\u00fcller@example.com ok"
                                           << "from m****@example.com ok";
        QTest::newRow("email after chinese") << "\u90ae\u4ef6 ann.lee@example.com"
                                             << "\u90ae\u4ef6 a****@example.com";
        // One pass reaches what a second one would: chained addresses, a quoted header.
        QTest::newRow("address glued to address") << "j.doe@example.come@example.com"
                                                  << "j****@example.com";
        QTest::newRow("quoted header") << "\"Authorization: Token SECRET\""
                                       << "\"Authorization=<redacted>\"";
        QTest::newRow("quoted keyed value") << "sent 'token=abc' ok"
                                            << "sent 'token=<redacted>' ok";
        QTest::newRow("folder name runs on") << "saved /homecookie=a; b=c"
                                             << "saved <redacted-path> b=c";
        QTest::newRow("ip before path") << "GET http://192.168.1.20/home/ann/x"
                                        << "GET http://<redacted-ip><redacted-path>";
        QTest::newRow("double colon in a name") << "Foo::bar failed"
                                                << "Foo<redacted-ip>bar failed";
        // The local part runs to the "@", whatever characters an address may hold on the way.
        QTest::newRow("email with apostrophe") << "mail sean.o'reilly@example.com now"
                                               << "mail s****@example.com now";
        QTest::newRow("email with exclamation mark") << "mail sean.o!reilly@example.com"
                                                     << "mail s****@example.com";
        QTest::newRow("email with hash") << "mail sean.o#reilly@example.com"
                                         << "mail s****@example.com";
        QTest::newRow("email in quotes") << "to 'bob@example.com' ok"
                                         << "to 'b****@example.com' ok";
        // A path glued to a word of another script is a path all the same.
        QTest::newRow("path after chinese") << "\u65e5\u5fd7/home/alice/notes.json"
                                            << "\u65e5\u5fd7<redacted-path>";
        QTest::newRow("path after accented letter") << "fichier\u00e9/home/alice/notes.json"
                                                    << "fichier\u00e9<redacted-path>";
        // The support code a diagnostic upload answers is for the user to quote: it stays.
        QTest::newRow("support code kept") << "manual diagnostic upload succeeded code=K7QF2M"
                                           << "manual diagnostic upload succeeded code=K7QF2M";
        QTest::newRow("other code redacted") << "exchange code=K7QF2M"
                                             << "exchange code=<redacted>";
        // An address is seen whole, before any pass that can take its domain: a domain of three
        // long labels, a hexadecimal top-level domain before a port.
        QTest::newRow("domain of long labels") << "mail bob.smithers@students.engineering.stanford.edu failed"
                                               << "mail b****@<redacted-token>.edu failed";
        QTest::newRow("domain of long labels, department") << "to mailserver.admin@mailserver.department.university.edu"
                                                           << "to m****@<redacted-token>.edu";
        QTest::newRow("domain of long labels, country") << "from ann.lee@accounts.internals.corporate.co.uk."
                                                        << "from a****@<redacted-token>.co.uk.";
        QTest::newRow("hex top-level domain before a port") << "alice.keller@example.de:25: refused"
                                                            << "a****@example.<redacted-ip> refused";
        QTest::newRow("hex top-level domain, ca") << "smtp bob.smithers@mail.example.ca:587: timeout"
                                                  << "smtp b****@mail.example.<redacted-ip> timeout";
        // A pass that takes the letter an address keeps leaves the asterisks, which start no address.
        QTest::newRow("address after a long url path")
            << "see https://example.org/projects/plumetta-notes-export/bob@example.com"
            << "see https://example.<redacted>/b****@example.com";
        QTest::newRow("token before asterisks and @") << "x adt_8f3a9c2e7b1d4f6a0e5c9b2d7a4f1e3cer****@ y"
                                                      << "x <redacted>****@ y";
        QTest::newRow("address glued to an ip and port") << "at 10.0.0.1:5bob@example.com"
                                                         << "at <redacted-ip>****@example.com";
        // Boundaries are ASCII letters, digits and "_" exactly: the long s and the Kelvin sign are
        // letters only when case is ignored.
        QTest::newRow("path after long s") << u"log\u017f/home/alice/notes.json"_s << u"log\u017f<redacted-path>"_s;
        QTest::newRow("path after kelvin sign") << u"\u212a/home/alice/notes.json"_s << u"\u212a<redacted-path>"_s;
        QTest::newRow("windows path after long s")
            << u"\u017fC:\\Users\\alice\\notes.json"_s << u"\u017f<redacted-path>"_s;
        QTest::newRow("header after long s")
            << u"\u017fAuthorization: Bearer abc"_s << u"\u017fAuthorization=<redacted>"_s;
        QTest::newRow("header after kelvin sign") << u"\u212aCookie: sid=abc"_s << u"\u212aCookie=<redacted>"_s;
        QTest::newRow("keyed secret after kelvin sign")
            << u"\u212apassword=hunter2 ok"_s << u"\u212apassword=<redacted> ok"_s;
        // A drive letter is no group of an IPv6 address.
        QTest::newRow("windows path after a colon") << R"(path:C:\Users\name\notes.json)"
                                                    << "path:<redacted-path>";
        QTest::newRow("windows path after a clock time") << R"(at 12:34:C:\Users\name\x)"
                                                         << "at <redacted-ip><redacted-path>";
        QTest::newRow("windows path after a double colon") << R"(x::C:\Users\name\x)"
                                                           << "x<redacted-ip><redacted-path>";
        // The user information of a URL goes whole.
        QTest::newRow("url with user and password") << "GET https://alice:hunter2@example.com/x ok"
                                                    << "GET https://<redacted>@example.com/x ok";
        QTest::newRow("url with user") << "ftp://alice@files.example.com/"
                                       << "ftp://<redacted>@files.example.com/";
        QTest::newRow("url with @ in the password") << "https://alice:p@ss@example.com"
                                                    << "https://<redacted>@example.com";
        QTest::newRow("url with a password of address groups") << "https://alice:ab:cd:ef@example.com/x"
                                                               << "https://<redacted>@example.com/x";
        QTest::newRow("url in angle brackets") << "<https://example.com>,<bob@example.com>"
                                               << "<https://example.com>,<b****@example.com>";
        QTest::newRow("url without user kept, an address in its path goes") << "https://example.com/a@b"
                                                                            << "https://example.com/a****@b";
        // A file set aside is named by the time it was set aside: the name is no token.
        QTest::newRow("notes file set aside")
            << "unreadable notes file moved aside as plumets.json.corrupt-20261214T194230Z"
            << "unreadable notes file moved aside as plumets.json.corrupt-20261214T194230Z";
        QTest::newRow("notes file set aside, second of the second")
            << "unreadable notes file moved aside as plumets.json.corrupt-20261214T194230Z-2"
            << "unreadable notes file moved aside as plumets.json.corrupt-20261214T194230Z-2";
        QTest::newRow("token longer than a stamp") << "t corrupt-20261214T194230ZQm9vZ2llX3Rva2Vu end"
                                                   << "t <redacted> end";
        // An address, written encoded or escaped, loses its local part all the same; its "@" is
        // written plainly.
        QTest::newRow("percent-encoded address") << "mail john.doe%40example.com now"
                                                 << "mail j****@example.com now";
        QTest::newRow("percent-encoded address in a query") << "GET /invite?email=john.doe%40example.com&x=1 ok"
                                                            << "GET /invite?email=j****@example.com&x=1 ok";
        QTest::newRow("percent-encoded mailto") << "open mailto:john.doe%40example.com"
                                                << "open mailto:j****@example.com";
        QTest::newRow("mailto") << "open mailto:john.doe@example.com"
                                << "open mailto:j****@example.com";
        QTest::newRow("address escaped in JSON") << R"({"error":"no account for john.doe\u0040example.com"})"
                                                 << R"({"error":"no account for j****@example.com"})";
        QTest::newRow("address escaped twice") << R"(reason: "no account for john.doe\\u0040example.com")"
                                               << R"(reason: "no account for j****@example.com")";
        QTest::newRow("encoded address glued to address") << "j.doe%40example.come@example.com"
                                                          << "j****@example.com";
        // Addresses at hosts that have no domain name.
        QTest::newRow("address at localhost") << "from ann@localhost ok"
                                              << "from a****@localhost ok";
        QTest::newRow("address at an IPv4 literal") << "to ann@[192.168.1.20] ok"
                                                    << "to a****@[<redacted-ip>] ok";
        QTest::newRow("address at an IPv6 literal") << "to ann@[IPv6:2001:db8::1] ok"
                                                    << "to a****@[IPv6<redacted-ip>] ok";
        QTest::newRow("address at an IPv4 address") << "to ann@192.168.1.20 ok"
                                                    << "to a****@<redacted-ip> ok";
        QTest::newRow("address at an IPv6 address") << "to ann@2001:db8::1 ok"
                                                    << "to a****@<redacted-ip> ok";
        QTest::newRow("underscore in the domain") << "to ann@mail_server.example.com ok"
                                                  << "to a****@mail_server.example.com ok";
        // Paths encoded in a URL or escaped in JSON, and paths from a home folder.
        QTest::newRow("percent-encoded path") << "GET /open?path=%2Fhome%2Fann%2Fnotes.json ok"
                                              << "GET /open?path=<redacted-path> ok";
        QTest::newRow("percent-encoded path, lower case") << "path=%2fUsers%2fann%2fx ok"
                                                          << "path=<redacted-path> ok";
        QTest::newRow("percent-encoded file url") << "file%3A%2F%2F%2Fhome%2Fann%2Fnotes.json"
                                                  << "file%3A%2F%2F<redacted-path>";
        QTest::newRow("percent-encoded relative path kept") << "src%2Fhome%2Fx"
                                                            << "src%2Fhome%2Fx";
        QTest::newRow("path escaped in JSON") << R"({"path":"\/home\/ann\/notes.json"})"
                                              << R"({"path":"<redacted-path>"})";
        QTest::newRow("path escaped twice") << R"(path: "\\/home\\/ann\\/notes.json")"
                                            << R"(path: "<redacted-path>")";
        QTest::newRow("file url escaped in JSON") << R"({"url":"file:\/\/\/home\/ann\/x"})"
                                                  << R"({"url":"file:\/\/<redacted-path>"})";
        QTest::newRow("path of a user's home") << "saved ~ann/notes.json ok"
                                               << "saved <redacted-path> ok";
        QTest::newRow("path of the home") << "saved ~/Documents/ann.txt ok"
                                          << "saved <redacted-path> ok";
        QTest::newRow("tilde inside a word kept") << "x~ann/y"
                                                  << "x~ann/y";
        // A path glued to a drive's path takes it whole, not only its letter.
        QTest::newRow("path glued to a windows path")
            << u"see ~/x/\u00e9C:\\Users\\name\\notes.json ok"_s << "see <redacted-path> ok";
        // A quoted credential goes whole, whatever quotes it; each header line stands alone.
        QTest::newRow("header value in double quotes") << R"(Authorization: "Bearer abc def" sent)"
                                                       << "Authorization=<redacted> sent";
        QTest::newRow("header value in single quotes") << "Authorization: 'Basic dXNlcjpwYXNz' sent"
                                                       << "Authorization=<redacted> sent";
        QTest::newRow("header value in escaped quotes") << "Authorization: \\\"Bearer abc\\\" sent"
                                                        << "Authorization=<redacted> sent";
        QTest::newRow("header with an empty value") << "Cookie:\r\nAuthorization: Bearer abc\r\n"
                                                    << "Cookie:\r\nAuthorization=<redacted>\r\n";
        QTest::newRow("header with an empty value, then a token header") << "Authorization:\nX-Token: abc"
                                                                         << "Authorization:\nX-Token=<redacted>";
        QTest::newRow("folded header") << "Authorization:\r\n Bearer abc"
                                       << "Authorization=<redacted>";
        QTest::newRow("keyed value in quotes") << R"(password: "hunter two" ok)"
                                               << "password=<redacted> ok";
        QTest::newRow("keyed scheme in quotes") << "token='Bearer abc def' ok"
                                                << "token=<redacted> ok";
        QTest::newRow("keyed value glued to its quotes") << "token='abc'def ok"
                                                         << "token=<redacted> ok";
        // A key with nothing after it on its line takes the next line's first token, unless that
        // token is a key or a header name of its own.
        QTest::newRow("value on the next line, colon") << "password:\nhunter2"
                                                       << "password=<redacted>";
        QTest::newRow("value on the next line, equals") << "password=\nhunter2 ok"
                                                        << "password=<redacted> ok";
        QTest::newRow("value on the next line after a space") << "secret= \r\nhunter2"
                                                              << "secret=<redacted>";
        QTest::newRow("header value on the next line") << "Authorization:\nBearer abc.def"
                                                       << "Authorization=<redacted>";
        QTest::newRow("empty header, then a header with a scheme") << "Authorization: \nX-Other: Bearer qzdatok"
                                                                   << "Authorization: \nX-Other: Bearer <redacted>";
        QTest::newRow("empty key, then a header line another pass changes") << "password:\nat :3:"
                                                                            << "password:\nat <redacted-ip>";
        QTest::newRow("empty key, then a keyed line") << "password=\nuser=ann"
                                                      << "password=\nuser=ann";
        // A key with an empty value followed on its line by another key or header.
        QTest::newRow("header naming a header") << "Cookie: Authorization: Bearer qzdbtok"
                                                << "Cookie: Authorization=<redacted>";
        QTest::newRow("key naming a key") << "state: code: hunter2 ok"
                                          << "state: code=<redacted> ok";
        QTest::newRow("header naming a key") << "Authorization: token: 'qzd tok' ok"
                                             << "Authorization: token=<redacted> ok";
        QTest::newRow("cookie named like a key") << "Cookie: token=abc; sid=xyz ok"
                                                 << "Cookie=<redacted> ok";
        QTest::newRow("padded value kept whole") << "token=abc== ok"
                                                 << "token=<redacted> ok";
        // A credential after a scheme word, whatever stands before it.
        QTest::newRow("bearer alone") << "sent Bearer qzdatok"
                                      << "sent Bearer <redacted>";
        QTest::newRow("bearer after another header") << "X-Forwarded-Auth: Bearer qzdatok ok"
                                                     << "X-Forwarded-Auth: Bearer <redacted> ok";
        QTest::newRow("basic alone") << "Basic dXNlcjpwYXNz"
                                     << "Basic <redacted>";
        QTest::newRow("dpop in lower case") << "with dpop qzdatok"
                                            << "with dpop <redacted>";
        QTest::newRow("negotiate") << "Proxy-Authorization: Negotiate YIIGhg ok"
                                   << "Proxy-Authorization=<redacted> ok";
        QTest::newRow("ntlm") << "WWW-Authenticate: NTLM TlRMTVNTUAAB"
                              << "WWW-Authenticate: NTLM <redacted>";
        QTest::newRow("negotiate header") << "Authorization: Negotiate YIIGhg ok"
                                          << "Authorization=<redacted> ok";
        QTest::newRow("digest parameters")
            << R"(X: Digest username="ann", realm="r", nonce="n1", uri="/x", response="6629fae4", opaque="o" ok)"
            << "X: Digest <redacted> ok";
        QTest::newRow("digest header") << R"(Authorization: Digest username="ann", response="6629fae4" ok)"
                                       << "Authorization=<redacted> ok";
        QTest::newRow("aws signature")
            << "Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20261215/us-east-1/s3/aws4_request, "
               "SignedHeaders=host;x-amz-date, Signature=fe5f80f77d5fa3beca038a248ff027 ok"
            << "Authorization=<redacted> ok";
        QTest::newRow("aws parameters alone")
            << "sig Credential=AKIDEXAMPLE/20261215/us-east-1/s3/aws4_request Signature=fe5f80f7 ok"
            << "sig Credential=<redacted> Signature=<redacted> ok";
        QTest::newRow("aws query") << "GET /b?X-Amz-Signature=fe5f80f7&n=1 ok"
                                   << "GET /b?X-Amz-Signature=<redacted> ok";
        QTest::newRow("second credential after a comma") << "Authorization: Bearer qzda, Basic qzdb ok"
                                                         << "Authorization=<redacted> Basic <redacted> ok";
        QTest::newRow("second scheme after a comma") << "auth Bearer qzda,Bearer qzdb ok"
                                                     << "auth Bearer <redacted>,Bearer <redacted> ok";
        // Typographic quotes, backticks, brackets and JSON arrays count as quotes.
        QTest::newRow("typographic quotes") << u"password: \u201chunter two\u201d ok"_s << "password=<redacted> ok";
        QTest::newRow("single typographic quotes")
            << u"password=\u2018hunter two\u2019 ok"_s << "password=<redacted> ok";
        QTest::newRow("guillemets") << u"password=\u00abhunter two\u00bb ok"_s << "password=<redacted> ok";
        QTest::newRow("backticks") << "password=`hunter two` ok"
                                   << "password=<redacted> ok";
        QTest::newRow("brackets") << "password=[hunter two] ok"
                                  << "password=<redacted> ok";
        QTest::newRow("parentheses") << "token: (qzd tok) ok"
                                     << "token=<redacted> ok";
        QTest::newRow("json array") << R"({"password":["hunter","two"],"n":1})"
                                    << R"({"password":[<redacted>],"n":1})";
        // (Not raw strings: moc reads a quote in them as the start of a literal.)
        QTest::newRow("json escaped quote") << "{\"password\":\"a\\\"b\",\"n\":1}"
                                            << R"({"password":"<redacted>","n":1})";
        QTest::newRow("json apostrophe inside") << "{\"password\":\"it's mine\",\"n\":1}"
                                                << R"({"password":"<redacted>","n":1})";
        QTest::newRow("json string cut short") << "{\"password\":\"hunter two"
                                               << "{\"password\":\"<redacted>";
        // Personal data in encoded forms: decoded before the passes read it.
        QTest::newRow("double percent-encoded address") << "mail john.doe%2540example.com now"
                                                        << "mail j****@example.com now";
        QTest::newRow("triple percent-encoded address") << "mail john.doe%252540example.com now"
                                                        << "mail j****@example.com now";
        QTest::newRow("double percent-encoded path") << "GET /open?path=%252Fhome%252Fann%252Fnotes.json ok"
                                                     << "GET /open?path=<redacted-path> ok";
        QTest::newRow("percent-encoded dots") << "mail a%2Eb%40c%2Ecom ok"
                                              << "mail a****@c.com ok";
        QTest::newRow("decimal entity") << "to john.doe&#64;example.com ok"
                                        << "to j****@example.com ok";
        QTest::newRow("hexadecimal entity") << "to john.doe&#x40;example.com ok"
                                            << "to j****@example.com ok";
        QTest::newRow("named entity") << "to john.doe&commat;example.com ok"
                                      << "to j****@example.com ok";
        QTest::newRow("entity of an entity") << "to john.doe&amp;#64;example.com ok"
                                             << "to j****@example.com ok";
        QTest::newRow("path of entities") << "open &#47;home&#47;ann&#47;x ok"
                                          << "open <redacted-path> ok";
        QTest::newRow("path escaped as unicode in JSON") << "{\"path\":\"\\u002Fhome\\u002Fann\\u002Fx\"}"
                                                         << "{\"path\":\"<redacted-path>\"}";
        QTest::newRow("address of a C escape") << "user john.doe\\x40example.com ok"
                                               << "user j****@example.com ok";
        QTest::newRow("address of a C escape escaped again") << "user john.doe\\\\x40example.com ok"
                                                             << "user j****@example.com ok";
        QTest::newRow("percent-encoded home folder") << "saved %7Eann/notes.json ok"
                                                     << "saved <redacted-path> ok";
        QTest::newRow("percent-encoded home folder and slash") << "saved %7Eann%2Fnotes.json ok"
                                                               << "saved <redacted-path> ok";
        QTest::newRow("home folder after a slash") << "GET http://host/~ann/notes ok"
                                                   << "GET http://host/<redacted-path> ok";
        QTest::newRow("home folder after an entity of a slash") << "x@&#47;~qzv/n.json ok"
                                                                << "x@/<redacted-path> ok";
        QTest::newRow("windows path after an entity of a dot") << "at&#46;C:\\Users\\qzv\\n.json ok"
                                                               << "at.<redacted-path> ok";
        QTest::newRow("address at a bare host") << "from ann@mailhost ok"
                                                << "from a****@mailhost ok";
        QTest::newRow("address at a laptop") << "user ann.lee@laptop."
                                             << "user a****@laptop.";
        QTest::newRow("short base64 of an address") << "id YW5uQGhvc3QuZGU= ok"
                                                    << "id <redacted> ok";
        QTest::newRow("short url-safe base64 of an address") << "id am9AbWFpbC14LmlvPw== ok"
                                                             << "id <redacted> ok";
        QTest::newRow("short base64 of other text kept") << "id aGVsbG8gd29ybGQ= ok"
                                                         << "id aGVsbG8gd29ybGQ= ok";
        // A short base64 address glued to a path, or ending a URL's user information, that its
        // run hid: the path and the user information go as well.
        QTest::newRow("short base64 address before a home folder") << "id YW5uQGhvc3QuZGU~ann/x ok"
                                                                   << "id <redacted><redacted-path> ok";
        QTest::newRow("short base64 address before encoded forms") << "aW5aQGZa%7E&#47;"
                                                                   << "<redacted><redacted-path>";
        QTest::newRow("short base64 address before an encoded path") << "aW5aQGZa%2Fhome%2Fann ok"
                                                                     << "<redacted><redacted-path> ok";
        QTest::newRow("short base64 address before an escaped path") << "aW5aQGZa\\/home\\/ann ok"
                                                                     << "<redacted><redacted-path> ok";
        QTest::newRow("short base64 address ending the user of a url") << "at http://ann:aW4uQGha/@host ok"
                                                                       << "at http://<redacted>@host ok";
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

    // Lines of a megabyte, of the shapes that cost the passes most, before a tail of secrets: each
    // pass still reads the whole line (an expression that gave up on a long line would let the
    // tail through), and the run itself ends as it should. How long they take is bench_redaction's.
    void longLines_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("head"); // what the run becomes, up to the tail
        QTest::newRow("letters and hyphens") << "a-"
                                             << "<redacted>";
        QTest::newRow("hyphens") << "-"
                                 << "<redacted>";
        QTest::newRow("addresses glued by @") << "a@"
                                              << "a****@";
        QTest::newRow("addresses glued by encoded @") << "a%40"
                                                      << "a****%40";
        QTest::newRow("letters and quotes") << "a'" << QString();
        QTest::newRow("letters and asterisks") << "a*" << QString();
        QTest::newRow("dots and @") << ".@"
                                    << ".****@";
        QTest::newRow("token-shaped labels") << "aaaaaaaa." << QString();
        QTest::newRow("key after key") << "token="
                                       << "token=<redacted>";
        QTest::newRow("header after header") << "Authorization: " << QString();
        QTest::newRow("quotes") << "\"" << QString();
        QTest::newRow("backslashes") << "\\" << QString();
        QTest::newRow("colons") << ":" << QString();
        QTest::newRow("url user information") << "://a@" << QString();
        QTest::newRow("scheme words") << "Bearer " << QString();
        QTest::newRow("digest parameters") << "Digest a=\"b\", " << QString();
        QTest::newRow("empty keys on their lines") << "password:\n" << QString();
        QTest::newRow("header naming a key") << "Cookie: token: " << QString();
        QTest::newRow("typographic quotes") << u"\u201c"_s << QString();
        QTest::newRow("escaped quotes in a JSON secret") << "\"password\":\"a\\\"b\"," << QString();
    }

    void longLines()
    {
        QFETCH(QString, unit);
        QFETCH(QString, head);
        const QString tail = u" mail ann.lee@example.com token=s3cr3tvalue /home/annlee/x "
                             u"Authorization: \"Bearer zqv wkj\" 10.0.0.1"_s;
        QString run;
        while (run.size() < 1024 * 1024)
            run += unit;
        const QString redacted = LogRedaction::redact(run + tail);
        for (const QString &secret : {u"nn.lee"_s, u"s3cr3tvalue"_s, u"annlee"_s, u"zqv"_s, u"wkj"_s, u"10.0.0.1"_s})
            QVERIFY2(!redacted.contains(secret), qPrintable(secret + u" survives"_s));
        QVERIFY(redacted.endsWith(u"a****@example.com token=<redacted> <redacted-path> Authorization=<redacted> "
                                  u"<redacted-ip>"_s));
        if (!head.isEmpty())
            QCOMPARE(redacted.left(redacted.indexOf(u" mail a****@"_s)), head);
        QCOMPARE(LogRedaction::redact(redacted), redacted);
    }

    // The secret is the long part.
    void longValues_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected");
        QTest::newRow("keyed value") << "token="
                                     << "a-"
                                     << ""
                                     << "token=<redacted>";
        QTest::newRow("quoted keyed value") << "password: \""
                                            << "a "
                                            << "\""
                                            << "password=<redacted>";
        QTest::newRow("header value") << "Authorization: Bearer "
                                      << "a="
                                      << ""
                                      << "Authorization=<redacted>";
        QTest::newRow("query value") << "GET /cb?code="
                                     << "a%"
                                     << ""
                                     << "GET /cb?code=<redacted>";
        QTest::newRow("json value") << "{\"token\":\""
                                    << "a "
                                    << "\"}"
                                    << "{\"token\":\"<redacted>\"}";
        QTest::newRow("local part") << ""
                                    << "a.'"
                                    << "@example.com"
                                    << "a****@example.com";
        QTest::newRow("path") << "/home/"
                              << "a/"
                              << ""
                              << "<redacted-path>";
        QTest::newRow("url user information") << "https://"
                                              << "a:"
                                              << "@example.com"
                                              << "https://<redacted>@example.com";
    }

    void longValues()
    {
        QFETCH(QString, before);
        QFETCH(QString, unit);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        QString run;
        while (run.size() < 1024 * 1024)
            run += unit;
        const QString redacted = LogRedaction::redact(before + run + after + u" mail bob@example.com"_s);
        QCOMPARE(redacted, expected + u" mail b****@example.com"_s);
    }

    // Every form of token the services issue, glued to letters of other scripts, to digits and to
    // combining marks on either side: no 12-character piece of its random part may reach the log.
    void tokensGluedToAnyText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("randomPart");
        const struct
        {
            const char *name;
            QString prefix;
            QString random;
        } forms[] = {
            {"cas", u"cas_"_s, u"Qm9vZ2llX3Rva2VuX3ZhbHVlX2Zvcl9h-b_c"_s},
            {"rt", u"rt_"_s, u"Zm9vYmFyYmF6cXV4LTk4ZXhhbXBsZQ_x-y"_s},
            {"adt", u"adt_"_s, u"8f3a9c2e7b1d4f6a0e5c9b2d7a4f1e3c"_s},
            {"code", u"code_"_s, u"c29tZS1hdXRob3JpemF0aW9uLWNvZGU"_s},
            {"bare base64url", QString(), u"eyJzdWIiOiJhYmMiLCJleHAiOjE3MDB9-_Qx"_s},
            {"base64", QString(), u"q8H+5f/2Zm9vYmFy+YmF6/cXV4LTk4ZXhh=="_s},
        };
        const struct
        {
            const char *name;
            QString before;
            QString after;
        } glues[] = {
            {"german", u"Sitzung\u00e4"_s, u"\u00fcber"_s},
            {"chinese", u"\u4ee4\u724c"_s, u"\u5df2\u8fc7\u671f"_s},
            {"japanese", u"\u30c8\u30fc\u30af\u30f3"_s, u"\u304c\u5207\u308c"_s},
            {"cyrillic", u"\u0442\u043e\u043a\u0435\u043d"_s, u"\u0438\u0441\u0442\u0451\u043a"_s},
            {"greek", u"\u03ba\u03bb\u03b5\u03b9\u03b4\u03af"_s, u"\u03bb\u03ae\u03be\u03b7"_s},
            {"arabic", u"\u0631\u0645\u0632"_s, u"\u0627\u0646\u062a\u0647\u0649"_s},
            {"hebrew", u"\u05d0\u05e1\u05d9\u05de\u05d5\u05df"_s, u"\u05e4\u05d2"_s},
            {"devanagari", u"\u091f\u094b\u0915\u0928"_s, u"\u0938\u092e\u093e\u092a\u094d\u0924"_s},
            {"thai", u"\u0e42\u0e17\u0e40\u0e04\u0e47\u0e19"_s, u"\u0e2b\u0e21\u0e14"_s},
            {"korean", u"\ud1a0\ud070"_s, u"\ub9cc\ub8cc"_s},
            {"ascii digits", u"42"_s, u"17"_s},
            {"arabic-indic digits", u"\u0664\u0662"_s, u"\u0661\u0667"_s},
            {"fullwidth digits", u"\uff14\uff12"_s, u"\uff11\uff17"_s},
            {"ascii letters", u"x"_s, u"y"_s},
            {"combining marks", u"e\u0301"_s, u"a\u0308\u0323"_s},
            {"lone combining marks", u"\u0301"_s, u"\u0308"_s},
            {"emoji", u"\U0001F511"_s, u"\U0001F512"_s},
            {"white space", u"token "_s, u" expired"_s},
        };
        for (const auto &form : forms) {
            const QString token = form.prefix + form.random;
            for (const auto &glue : glues) {
                QTest::addRow("%s / %s / both sides", form.name, glue.name)
                    << glue.before + token + glue.after << form.random;
                QTest::addRow("%s / %s / before", form.name, glue.name) << glue.before + token << form.random;
                QTest::addRow("%s / %s / after", form.name, glue.name) << token + glue.after << form.random;
                QTest::addRow("%s / %s / in a sentence", form.name, glue.name)
                    << u"refresh failed ("_s + glue.before + token + glue.after + u"), retrying"_s << form.random;
            }
        }
    }

    void tokensGluedToAnyText()
    {
        QFETCH(QString, text);
        QFETCH(QString, randomPart);
        const QString redacted = LogRedaction::redact(text);
        for (qsizetype i = 0; i + 12 <= randomPart.size(); ++i) {
            const QString piece = randomPart.mid(i, 12);
            QVERIFY2(!redacted.contains(piece), qPrintable(u"\""_s + piece + u"\" survives in: "_s + redacted));
        }
        QCOMPARE(LogRedaction::redact(redacted), redacted);
    }

    // A second redaction finds nothing the first one left: random text built from the pieces the
    // passes react to (key names, separators, quotes, paths, addresses, token prefixes, letters of
    // other scripts), with a fixed seed so a failure can be replayed.
    void redactionIsIdempotent()
    {
        const QStringList pieces = {
            u"token"_s,
            u"Authorization"_s,
            u"cookie"_s,
            u"Set-Cookie"_s,
            u"code"_s,
            u"state"_s,
            u"password"_s,
            u"refresh_token"_s,
            u"Bearer "_s,
            u"Basic "_s,
            u"cas_"_s,
            u"rt_"_s,
            u"adt_"_s,
            u"code_"_s,
            u"/home"_s,
            u"/tmp/"_s,
            u"/Users/ann"_s,
            u"C:\\Users\\"_s,
            u"src/"_s,
            u"http://"_s,
            u"j.doe"_s,
            u"@"_s,
            u"example.com"_s,
            u".de"_s,
            u"192.168.1.20"_s,
            u"1.2"_s,
            u"::"_s,
            u"fe80"_s,
            u"12:34:56"_s,
            u"beef:"_s,
            u"aaaaaaaa.bbbbbbbb.cccccccc"_s,
            u"<redacted>"_s,
            u"<redacted-ip>"_s,
            u"****"_s,
            u"=="_s,
            u":"_s,
            u"="_s,
            u" "_s,
            u"  "_s,
            u"\t"_s,
            u"\n"_s,
            u";"_s,
            u","_s,
            u"&"_s,
            u"?"_s,
            u"#"_s,
            u"\""_s,
            u"'"_s,
            u"."_s,
            u"/"_s,
            u"\\"_s,
            u"-"_s,
            u"_"_s,
            u"+"_s,
            u"%"_s,
            u"<"_s,
            u">"_s,
            u"*"_s,
            u"~"_s,
            u"%40"_s,
            u"\\u0040"_s,
            u"%2F"_s,
            u"%3A"_s,
            u"\\/"_s,
            u"~ann/"_s,
            u"localhost"_s,
            u"["_s,
            u"]"_s,
            u"\r\n"_s,
            u"\"Bearer "_s,
            u"Digest "_s,
            u"NTLM "_s,
            u"Token "_s,
            u"response=\""_s,
            u"Credential="_s,
            u"X-Other: "_s,
            u"password:\n"_s,
            u"secret= \n"_s,
            u"\u201c"_s,
            u"\u201d"_s,
            u"`"_s,
            u"("_s,
            u")"_s,
            u"{"_s,
            u"}"_s,
            u"\"password\":"_s,
            u"\\\""_s,
            u"\u00fc"_s,
            u"\u00e4"_s,
            u"\u4ee4\u724c"_s,
            u"\u0301"_s,
            u"\u0664"_s,
            u"\u00a0"_s,
            u"\u3000"_s,
            u"\U0001F511"_s,
            u"0"_s,
            u"7"_s,
            u"42"_s,
            u"a"_s,
            u"Z"_s,
            u"x"_s,
        };
        const QString blobChars = u"ABCDEFabcdef0123456789+/_-"_s;
        std::mt19937 random(20261213);
        const auto below = [&random](int n) { return int(random() % unsigned(n)); };
        int checked = 0;
        for (int round = 0; round < 6000; ++round) {
            QString text;
            const int parts = 1 + below(14);
            for (int i = 0; i < parts; ++i) {
                if (below(8) == 0) {
                    // A run long enough, or nearly long enough, for the opaque-blob pass.
                    const int length = 20 + below(10);
                    for (int j = 0; j < length; ++j)
                        text += blobChars.at(below(int(blobChars.size())));
                } else {
                    text += pieces.at(below(int(pieces.size())));
                }
            }
            const QString once = LogRedaction::redact(text);
            const QString twice = LogRedaction::redact(once);
            if (twice != once) {
                QFAIL(qPrintable(u"not idempotent for \""_s + text + u"\":\n once:  "_s + once + u"\n twice: "_s
                                 + twice));
            }
            ++checked;
        }
        QCOMPARE(checked, 6000);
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
        QTest::newRow("cut emoji at end")
            << "mail ann@example.com said " + high << "mail a****@example.com said " + replacement;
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
        QTest::newRow("query and fragment") << "https://id.test/v1/session?code=x#frag"
                                            << "https://id.test/v1/session";
        QTest::newRow("fragment only") << "/v1/cb#token=1"
                                       << "/v1/cb";
        QTest::newRow("fragment before query") << "/a#b?c"
                                               << "/a";
        QTest::newRow("neither") << "https://id.test/v1/refresh"
                                 << "https://id.test/v1/refresh";
        QTest::newRow("empty") << ""
                               << "";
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

        const CorvaneLogFields timeout = CorvaneRedaction::transportFailure(
            QStringLiteral("https://id.test/v1/refresh?t=1"), QNetworkReply::TimeoutError);
        const QString code = QString::number(int(QNetworkReply::TimeoutError));
        QCOMPARE(timeout,
                 CorvaneLogFields({{"endpoint", "https://id.test/v1/refresh"},
                                   {"class", "transport"},
                                   {"error_domain", "QNetworkReply"},
                                   {"error_code", code},
                                   {"url_error", code}}));

        const CorvaneLogFields other = CorvaneRedaction::transportFailure(
            QStringLiteral("/v1/x"), CorvaneRedaction::ErrorInfo{QStringLiteral("DPoPSigner"), 3, std::nullopt});
        QCOMPARE(
            other,
            CorvaneLogFields(
                {{"endpoint", "/v1/x"}, {"class", "transport"}, {"error_domain", "DPoPSigner"}, {"error_code", "3"}}));
    }
};

QTEST_GUILESS_MAIN(TestRedaction)
#include "tst_redaction.moc"
