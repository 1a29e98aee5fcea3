#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Base64 with the URL- and file-name-safe alphabet and no padding (RFC 4648, section 5).
namespace Base64URL {

// Standard base64 of the bytes with "+" as "-", "/" as "_" and every "=" removed.
QString encode(const QByteArray &bytes);

// The reverse, also of the standard alphabet ("+" and "/"), with or without the "=" that pad it
// to a multiple of four characters. Nothing for text that does not decode (blanks and other
// characters outside the alphabet, a length of 1 modulo 4, misplaced "=").
std::optional<QByteArray> decode(const QString &text);

} // namespace Base64URL
