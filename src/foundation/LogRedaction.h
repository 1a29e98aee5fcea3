#pragma once

#include <QString>

// Removes secrets and personal data from a log message before it is stored or sent anywhere:
// credentials after known key names (headers, URL queries, JSON, key=value; quoted values whole,
// also in typographic quotes, backticks or brackets; a value on the next line when its key ends a
// line), credentials after an authorization scheme word wherever it stands, session tokens,
// token-shaped strings, e-mail addresses (partly; also at a bare host name, percent-encoded,
// escaped, as an HTML entity, or as a short base64 text), the user information of URLs, IP
// addresses, long opaque strings and absolute paths under user and system folders (also encoded
// or escaped, or from "~"). Halves of surrogate pairs become U+FFFD first; encodings that hide a
// "%", ".", "~", "@" or "/" are decoded. Irreversible and idempotent; time linear in the text's
// length. Thread-safe.
namespace LogRedaction {

QString redact(const QString &text);

} // namespace LogRedaction
