/*
 * Converts bytes to and from unpadded URL-safe base64 with QByteArray's own codec; decoding first
 * maps the standard alphabet onto the URL one and puts back any missing padding.
 */
#include "account/internal/Base64URL.h"

namespace Base64URL {

QString encode(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decode(const QString &text)
{
    // The standard alphabet's "+" and "/" are taken too, and missing "=" are supplied.
    QByteArray base64 = text.toUtf8().replace('+', '-').replace('/', '_');
    // Pads to a multiple of four: 6 characters get (4 - 2) % 4 = 2 "=", 8 get none, and 5 get 3
    // and then fail to decode.
    base64.append((4 - base64.size() % 4) % 4, '=');
    QByteArray::FromBase64Result result = QByteArray::fromBase64Encoding(
        std::move(base64), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace Base64URL
