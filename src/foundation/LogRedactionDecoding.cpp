#include "foundation/LogRedactionDecoding.h"

#include <QByteArray>

namespace LogRedactionDecoding {

namespace {

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// The value of `count` hexadecimal digits from `at`, or -1.
int hexAt(const QString &text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = hexValue(text.at(at + i));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

bool decodedByPercent(int c) { return c == '%' || c == '.' || c == '~'; }
bool decodedByEscape(int c) { return c == '@' || c == '/' || c == '.' || c == '~' || c == '%'; }
bool decodedByEntity(int c) { return decodedByEscape(c) || c == '&' || c == '\\' || c == ':'; }

// The character of an entity ("&#64;", "&#x40;", "&commat;") that ends the text, and its length.
struct Entity
{
    int character = -1;
    qsizetype length = 0;
};

Entity entityAtEnd(const QString &text)
{
    // The longest form: "&#x0000040;" is still read, longer runs of zeros are not.
    constexpr qsizetype kLongest = 12;
    const qsizetype end = text.size();
    qsizetype amp = end - 2;
    while (amp >= 0 && end - amp <= kLongest && text.at(amp) != u'&')
        --amp;
    if (amp < 0 || end - amp > kLongest || text.at(amp) != u'&')
        return {};
    const QStringView body = QStringView(text).mid(amp + 1, end - amp - 2);
    Entity entity;
    entity.length = end - amp;
    if (body.startsWith(u'#')) {
        const bool hex = body.size() > 1 && (body.at(1) == u'x' || body.at(1) == u'X');
        const QStringView digits = body.mid(hex ? 2 : 1);
        bool ok = false;
        const int value = digits.toInt(&ok, hex ? 16 : 10);
        if (!ok || digits.isEmpty() || !digits.at(0).isLetterOrNumber())
            return {};
        entity.character = value;
        return entity;
    }
    static const struct
    {
        const char16_t *name;
        char character;
    } kNames[] = {{u"commat", '@'}, {u"sol", '/'}, {u"period", '.'}, {u"tilde", '~'},
                  {u"percnt", '%'}, {u"amp", '&'}, {u"bsol", '\\'},  {u"colon", ':'}};
    for (const auto &named : kNames) {
        if (body.compare(QStringView(named.name), Qt::CaseInsensitive) == 0) {
            entity.character = named.character;
            return entity;
        }
    }
    return {};
}

// Decodes the form that ends `out`, if any; true when it did (the decoded character may complete
// another form).
bool decodeAtEnd(QString &out)
{
    const qsizetype n = out.size();
    const QChar last = out.at(n - 1);
    if (n >= 3 && out.at(n - 3) == u'%') {
        const int c = hexAt(out, n - 2, 2);
        if (decodedByPercent(c)) {
            out.chop(3);
            out.append(QChar(c));
            return true;
        }
    }
    if (last == u';') {
        const Entity entity = entityAtEnd(out);
        if (decodedByEntity(entity.character)) {
            out.chop(entity.length);
            out.append(QChar(entity.character));
            return true;
        }
    }
    // "\u00HH" or "\xHH", with every backslash before it (escaped again where the text was quoted).
    qsizetype start = -1;
    int c = -1;
    if (n >= 6 && out.at(n - 6) == u'\\' && (out.at(n - 5) == u'u' || out.at(n - 5) == u'U') && out.at(n - 4) == u'0'
        && out.at(n - 3) == u'0') {
        start = n - 6;
        c = hexAt(out, n - 2, 2);
    } else if (n >= 4 && out.at(n - 4) == u'\\' && (out.at(n - 3) == u'x' || out.at(n - 3) == u'X')) {
        start = n - 4;
        c = hexAt(out, n - 2, 2);
    }
    if (start >= 0 && decodedByEscape(c)) {
        while (start > 0 && out.at(start - 1) == u'\\')
            --start;
        out.truncate(start);
        out.append(QChar(c));
        return true;
    }
    return false;
}

bool isBase64Char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'+' || u == u'/'
        || u == u'_' || u == u'-';
}

// Whether the run decodes to an e-mail address: printable ASCII, one "@" with text on both sides.
bool decodesToAddress(QStringView run)
{
    const QByteArray latin = run.toLatin1();
    const auto options
        = (run.contains(u'-') || run.contains(u'_')) ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    const auto result = QByteArray::fromBase64Encoding(latin, options | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    const QByteArray &bytes = result.decoded;
    const qsizetype at = bytes.indexOf('@');
    if (at <= 0 || at + 1 >= bytes.size())
        return false;
    for (const char b : bytes) {
        if (b <= ' ' || b > '~')
            return false;
    }
    return true;
}

} // namespace

void decodeHiddenForms(QString &text)
{
    if (!text.contains(u'%') && !text.contains(u'&') && !text.contains(u'\\'))
        return;
    QString out;
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        out.append(c);
        // Each decoding shortens the text by two characters or more: linear in all.
        while (decodeAtEnd(out)) {
        }
    }
    text = std::move(out);
}

bool redactEncodedAddresses(QString &text)
{
    // Runs this long or longer are the opaque-string pass's.
    constexpr qsizetype kShortest = 8;
    constexpr qsizetype kLongest = 23;
    QString out;
    qsizetype copied = 0;
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size) {
        if (!isBase64Char(text.at(i))) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < size && isBase64Char(text.at(i)))
            ++i;
        qsizetype end = i;
        while (end < size && end - i < 2 && text.at(end) == u'=')
            ++end;
        // Padding glued to more such text makes one run of it, which is no base64 text.
        const bool glued = (start > 0 && text.at(start - 1) == u'=')
            || (end < size && (text.at(end) == u'=' || isBase64Char(text.at(end))));
        const qsizetype length = i - start;
        if (!glued && length >= kShortest && length <= kLongest
            && decodesToAddress(QStringView(text).mid(start, end - start))) {
            out.append(QStringView(text).mid(copied, start - copied));
            out.append(u"<redacted>");
            copied = end;
        }
        i = end;
    }
    if (copied == 0)
        return false;
    out.append(QStringView(text).mid(copied));
    text = std::move(out);
    return true;
}

} // namespace LogRedactionDecoding
