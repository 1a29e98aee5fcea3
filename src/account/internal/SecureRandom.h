#pragma once

#include <QByteArray>
#include <QString>

// Bytes from the system's cryptographically secure source. When that source fails the process
// aborts: no caller can do without the bytes, and weaker ones must never stand in for them.
namespace SecureRandom {

QByteArray bytes(int count);

// `byteCount` secure random bytes as unpadded base64url: ceiling(4 * byteCount / 3) characters
// (16 bytes give 22). A count of 0 or less gives the empty text.
QString urlSafeString(int byteCount);

} // namespace SecureRandom
