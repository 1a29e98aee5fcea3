#pragma once

#include <QString>

// Removes secrets and personal data from a log message before it is stored or sent anywhere:
// credentials after known key names (headers, URL queries, JSON, key=value), session tokens,
// token-shaped strings, e-mail addresses (partly), the user information of URLs, IP addresses,
// long opaque strings and absolute paths under user and system folders. Halves of surrogate pairs
// become U+FFFD first. Irreversible and idempotent. Thread-safe.
namespace LogRedaction {

QString redact(const QString &text);

} // namespace LogRedaction
