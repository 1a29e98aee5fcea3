#pragma once

#include <QString>

// Removes secrets and personal data from a log message before it is stored or sent anywhere:
// credentials after known key names (headers, URL queries, JSON, key=value; quoted values whole),
// session tokens, token-shaped strings, e-mail addresses (partly; also with the "@" percent-encoded
// or escaped in JSON), the user information of URLs, IP addresses, long opaque strings and absolute
// paths under user and system folders (also percent-encoded, escaped in JSON, or from "~"). Halves
// of surrogate pairs become U+FFFD first. Irreversible and idempotent; time linear in the text's
// length. Thread-safe.
namespace LogRedaction {

QString redact(const QString &text);

} // namespace LogRedaction
