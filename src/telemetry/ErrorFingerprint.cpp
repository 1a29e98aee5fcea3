/*
 * Scrubs volatile tokens out of messages with an ordered list of regular expressions that are
 * compiled once. It strips stack frames down to their function names and hashes them. Each
 * identifier joins its parts with '|' and keeps a prefix of their SHA-256 hex digest. The date and
 * daily-token overloads without a time read the shared clock.
 */
#include "telemetry/ErrorFingerprint.h"

#include "platform/Clock.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <typeinfo>

using namespace Qt::StringLiterals;

namespace ErrorFingerprint {

namespace {

// Fixed for every install: it only separates these digests from any other use of the install id.
constexpr auto kDailyTokenLabel = "plumetta-err-day";

// Unicode properties make \d, \s and \b match beyond ASCII, so non-Latin digits are scrubbed as
// well.
QRegularExpression unicodeExpression(const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

struct Scrubber
{
    QRegularExpression expression;
    QString replacement;
};

// In this order: UUIDs before hex runs and timestamps before decimal runs keep their own tokens.
const std::array<Scrubber, 7> &scrubbers()
{
    // Compiled once; the magic static makes the first use thread-safe.
    static const std::array<Scrubber, 7> s{{
        {unicodeExpression(uR"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re"_s), u"<email>"_s},
        {unicodeExpression(uR"re(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)re"_s),
         u"<ts>"_s},
        {unicodeExpression(uR"re([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})re"_s),
         u"<uuid>"_s},
        {unicodeExpression(uR"re(ca_[0-9a-zA-Z-]+)re"_s), u"<ca_id>"_s},
        {unicodeExpression(uR"re((?:[A-Za-z]:[\\\/]|\\\\|\/)[^\s,;\"'<>]+)re"_s), u"<path>"_s},
        {unicodeExpression(uR"re(\b[0-9a-fA-F]{8,}\b)re"_s), u"<hex>"_s},
        {unicodeExpression(uR"re(\b\d{4,}\b)re"_s), u"<n>"_s},
    }};
    return s;
}

// Unlike QString::trimmed, this strips only spaces and tabs and leaves other white space in place.
QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

QString hexDigest(const QString &text, qsizetype length)
{
    // SHA-256 gives 64 hex characters; callers keep the first 12 or 16.
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(length));
}

} // namespace

QString normalizeMessage(const QString &message, const std::optional<QString> &exceptionType)
{
    QString result = message;
    for (const Scrubber &s : scrubbers())
        result.replace(s.expression, s.replacement);
    // simplified() splits at every Unicode white space, line breaks included, and trims.
    result = result.toLower().simplified();
    if (result.size() >= 8)
        return result;
    // "Timeout" with type runtime_error gives "timeout runtime_error"; an empty result gives just
    // the type, because the trim drops the leading space.
    if (exceptionType && !exceptionType->isEmpty())
        return trimSpacesAndTabs(result + u' ' + *exceptionType);
    // With nothing left and no type, the original message is returned, only lower-cased.
    if (result.isEmpty())
        return message.toLower();
    return result;
}

QString computeFrameDigest(const QStringList &frames)
{
    static const QRegularExpression arrow = unicodeExpression(uR"re(\s*->.+)re"_s);
    static const QRegularExpression parameters = unicodeExpression(uR"re(\(.*\))re"_s);
    QStringList cleaned;
    // Only the first three frames count, so differences deeper in the stack leave the digest
    // unchanged.
    for (qsizetype i = 0; i < frames.size() && i < 3; ++i) {
        QString frame = frames.at(i);
        // "Foo::bar(int) -> 0x1" loses " -> 0x1" here and "(int)" below, giving "foo::bar"; the
        // greedy pattern removes everything from the first '(' to the last ')'.
        frame.remove(arrow);
        frame.remove(parameters);
        cleaned.append(trimSpacesAndTabs(frame).toLower());
    }
    return hexDigest(cleaned.join(u'|'), 12);
}

QString fingerprint(const QString &appSlug, const QString &platform, const QString &severity, const QString &category,
                    const QString &messageTemplate, const QString &frameDigest)
{
    const QStringList parts{appSlug, platform, severity, category, messageTemplate, frameDigest};
    // A change in any one field, such as a different frame digest, gives a new fingerprint and so
    // a separate coalesced event.
    return hexDigest(parts.join(u'|'), 16);
}

QString computeDailyToken(const QString &installId, const QDateTime &now)
{
    // One install id gives one token per UTC day, and the id itself never appears in it.
    return hexDigest(installId + u'|' + utcDateString(now) + u'|' + QLatin1StringView(kDailyTokenLabel), 16);
}

QString computeDailyToken(const QString &installId) { return computeDailyToken(installId, Clock::shared().now()); }

QString utcDateString(const QDateTime &now)
{
    // Built by hand: a locale-aware formatter would write Arabic-Indic digits or a Buddhist year.
    const QDate date = now.toUTC().date();
    // %04d pads short years, e.g. year 987 becomes "0987".
    return QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
}

QString utcDateString() { return utcDateString(Clock::shared().now()); }

QString typeName(const std::exception &error)
{
    const char *mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as the deleter; a nonzero status falls
    // back to the mangled name.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return typeNameOf(QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled));
}

QString typeNameOf(const QString &demangled)
{
    // In "std::runtime_error" the last "::" is at index 3, so the result starts at index 5. A name
    // without "::" is returned whole.
    const qsizetype at = demangled.lastIndexOf(u"::"_s);
    return at < 0 ? demangled : demangled.mid(at + 2);
}

QString leftCharacters(const QString &text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    // With count 5 and a high surrogate at index 4, only 4 units are kept.
    if (count > 0 && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

} // namespace ErrorFingerprint
