#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

// The pure text functions of error telemetry: a message becomes a template without personal or
// volatile data, a stack becomes a short digest, and both become the fingerprint under which
// repeats are coalesced. The daily token stands in for the install id on the wire. Stateless and
// safe to call from any thread.
namespace ErrorFingerprint {

// Scrubs e-mail addresses, timestamps, UUIDs, account ids, paths, long hex and decimal runs, then
// lower-cases and collapses white space. A result shorter than 8 characters gets the exception
// type appended (in its own case); an empty one falls back to the lower-cased original.
QString normalizeMessage(const QString &message, const std::optional<QString> &exceptionType = std::nullopt);

// The first 3 frames without their "-> ..." tails and parameter lists, lower-cased, joined with
// "|": 12 hex characters of their SHA-256. An empty list digests the empty text.
QString computeFrameDigest(const QStringList &frames);

// slug|platform|severity|category|template|digest: 16 hex characters of its SHA-256.
QString fingerprint(const QString &appSlug, const QString &platform, const QString &severity, const QString &category,
                    const QString &messageTemplate, const QString &frameDigest);

// installId|UTC date|label: 16 hex characters of its SHA-256. Changes at UTC midnight.
QString computeDailyToken(const QString &installId, const QDateTime &now);
QString computeDailyToken(const QString &installId);

// The Gregorian UTC date of `now` as "yyyy-MM-dd" in ASCII digits, whatever the user's locale.
QString utcDateString(const QDateTime &now);
QString utcDateString();

// The last "::" piece of the demangled dynamic type of the error ("runtime_error" for a
// std::runtime_error).
QString typeName(const std::exception &error);
// The same for a demangled type name.
QString typeNameOf(const QString &demangled);

// The first `count` characters, never splitting a surrogate pair.
QString leftCharacters(const QString &text, qsizetype count);

} // namespace ErrorFingerprint
