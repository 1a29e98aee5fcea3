#pragma once

#include "account/CorvaneDeprecationNotice.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace Network {
struct Answer;
}

// Reads the identity service's "Corvane-Deprecation" header:
//     notice{,notice}   notice = kind{;name=value}   kind = "endpoint" | "client" (any case)
// endpoint takes replacement (a URL), expires (a date) and reason; client takes min-version
// (required), current and reason. Never fails: what it cannot read it skips.
namespace CorvaneDeprecationParser {

inline constexpr char headerName[] = "Corvane-Deprecation";

// Every readable notice, in header order. Every comma splits, also one inside quotes.
QList<CorvaneDeprecationNotice> parse(const QString &headerValue);

// The notices of an answer's header (name matched in any case); none when it has no such header.
QList<CorvaneDeprecationNotice> notices(const Network::Answer &answer);

// An internet date-time without fraction ("Z" or ±hh:mm), else a bare yyyy-MM-dd at midnight UTC.
std::optional<QDateTime> parseISO8601(const QString &text);

} // namespace CorvaneDeprecationParser
