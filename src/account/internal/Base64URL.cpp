#include "account/internal/Base64URL.h"

namespace Base64URL {

QString encode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

namespace {

int sextet(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

} // namespace

std::optional<QByteArray> decode(const QString &text)
{
    QString standard = text;
    standard.replace(u'-', u'+').replace(u'_', u'/');
    while (standard.size() % 4 != 0)
        standard.append(u'=');

    // Strict: whole groups of four; "=" only at the end of the last group, at most two of them.
    QByteArray out;
    out.reserve(standard.size() / 4 * 3);
    for (qsizetype group = 0; group < standard.size(); group += 4) {
        const bool last = group + 4 == standard.size();
        int values[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i) {
            const char16_t c = standard.at(group + i).unicode();
            if (c == u'=') {
                if (!last || i < 2)
                    return std::nullopt;
                ++padding;
                values[i] = 0;
                continue;
            }
            if (padding > 0)
                return std::nullopt; // a character after "="
            values[i] = sextet(c);
            if (values[i] < 0)
                return std::nullopt;
        }
        const quint32 bits
            = quint32(values[0]) << 18 | quint32(values[1]) << 12 | quint32(values[2]) << 6 | quint32(values[3]);
        out.append(char(bits >> 16));
        if (padding < 2)
            out.append(char((bits >> 8) & 0xff));
        if (padding < 1)
            out.append(char(bits & 0xff));
    }
    return out;
}

} // namespace Base64URL
