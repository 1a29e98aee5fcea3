// Figures of the log redaction on long lines of the shapes that cost most: for each shape, the
// time LogRedaction::redact takes for one line of that many characters, and the time the error
// telemetry's template takes for what the redaction left. Then the line a sign-in logs when the
// identity service answers with a very long error code.
//
//   bench_redaction [CHARACTERS...]      (default: 1048576)
//
// Every shape is a run of a short unit repeated to the length, then a tail that holds what turns
// every pass on (an address, a key, a path, colons, quotes, dots), so no pass is skipped.
#include "account/CorvaneError.h"
#include "account/internal/AuthClient.h"
#include "foundation/LogRedaction.h"
#include "telemetry/ErrorFingerprint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Shape
{
    const char *name;
    QString unit;
};

const QString kTail = u" mail ann@example.com at 10.0.0.1:8080 fe80::1 token=abc ?code=x&state=y "
                      u"'q' \"token\":\"v\" /home/ann/x aaaaaaaa.bbbbbbbb.cccccccc cas_x"_s;

QString line(const QString &unit, qsizetype characters)
{
    QString text;
    text.reserve(characters + kTail.size() + unit.size());
    while (text.size() + kTail.size() < characters)
        text += unit;
    return text + kTail;
}

void measure(const char *name, const QString &text)
{
    const qint64 cpuStart = threadCpuNs();
    QElapsedTimer timer;
    timer.start();
    const QString redacted = LogRedaction::redact(text);
    const double redactMs = double(timer.nsecsElapsed()) / 1e6;
    const double redactCpuMs = double(threadCpuNs() - cpuStart) / 1e6;
    timer.start();
    const QString messageTemplate = ErrorFingerprint::normalizeMessage(redacted);
    const double templateMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("  %-34s %9.1f ms (CPU %9.1f ms)   template %8.1f ms   %lld -> %lld characters\n", name, redactMs,
                redactCpuMs, templateMs, static_cast<long long>(text.size()), static_cast<long long>(redacted.size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<qsizetype> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.append(QByteArray(argv[i]).toLongLong());
    if (sizes.isEmpty())
        sizes.append(1048576);

    const Shape shapes[] = {
        {"a-a-a-", u"a-"_s},
        {"hyphens", u"-"_s},
        {"aaaaaaa-", u"aaaaaaa-"_s},
        {"a@a@a@", u"a@"_s},
        {"a'a'a'", u"a'"_s},
        {"a*a*a*", u"a*"_s},
        {".@.@.@", u".@"_s},
        {"@.@.@.", u"@."_s},
        {"a%40a%40", u"a%40"_s},
        {"a\\u0040a\\u0040", u"a\\u0040"_s},
        {"a.a.a.", u"a."_s},
        {"aaaaaaaa.aaaaaaa.", u"aaaaaaaa.aaaaaaa."_s},
        {"1.1.1.", u"1."_s},
        {"colons", u":"_s},
        {"a:a:a:", u"a:"_s},
        {"slashes", u"/"_s},
        {"/home/home", u"/home"_s},
        {"%2Fhome%2Fhome", u"%2Fhome"_s},
        {"~a/~a/", u"~a/"_s},
        {"backslashes", u"\\"_s},
        {"token=token=", u"token="_s},
        {"token: token: ", u"token: "_s},
        {"Authorization: ", u"Authorization: "_s},
        {"Cookie:\\n", u"Cookie:\n"_s},
        {"quotes", u"\""_s},
        {"\"token\":\"", u"\"token\":\""_s},
        {"?code=&", u"?code=&"_s},
        {"cas_cas_", u"cas_"_s},
        {"x://x://", u"x://"_s},
        {"://a@", u"://a@"_s},
        {"Bearer Bearer ", u"Bearer "_s},
        {"Bearer a,", u"Bearer a,"_s},
        {"Digest a=\"b\", ", u"Digest a=\"b\", "_s},
        {"a=b, a=b, ", u"a=b, "_s},
        {"password:\\n", u"password:\n"_s},
        {"token=\\nX-a-a-", u"token=\nX-a-a-"_s},
        {"Cookie: token: ", u"Cookie: token: "_s},
        {"x-x-x-token: ", u"x-x-x-token: "_s},
        {"typographic quotes", u"\u201c"_s},
        {"brackets", u"["_s},
        {"\"password\":\"\\\"", u"\"password\":\"\\\""_s},
        {"\"password\":[", u"\"password\":["_s},
        // Short base64 addresses, each before a home folder that its "<redacted>" starts.
        {"base64 address~", u"aW5aQGZa~"_s},
        {"base64 address~a/ ", u"aW5aQGZa~a/ "_s},
        {"spaces", u" "_s},
        {"letters", u"a"_s},
    };
    for (const qsizetype size : sizes) {
        std::printf("Lines of %lld characters:\n", static_cast<long long>(size));
        for (const Shape &shape : shapes)
            measure(shape.name, line(shape.unit, size));
    }

    // A sign-in whose exchange the identity service answers 400 with an error code of 200,000
    // characters: the line the sign-in logs (the same text goes to the auth_failed event).
    {
        QString code;
        while (code.size() < 200000)
            code += u"a-"_s;
        const QByteArray body = QJsonDocument(QJsonObject{{u"error"_s, code}}).toJson(QJsonDocument::Compact);
        const auto payload = AuthClient::ErrorPayload::read(body);
        const CorvaneError error = CorvaneError::serverError(400, payload.error);
        std::printf("Sign-in answered 400 with a 200,000-character error code (%lld characters kept):\n",
                    static_cast<long long>(payload.error.value_or(QString()).size()));
        measure("sign_in_failed line", u"sign_in_failed error="_s + error.errorDescription() + kTail);
        measure("auth_failed property", error.textualForm() + kTail);
    }
    return 0;
}
