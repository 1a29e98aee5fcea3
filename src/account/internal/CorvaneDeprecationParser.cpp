/*
 * Turns the identity service's deprecation header into notices. parse splits the value on commas,
 * and parseSingle splits each item on semicolons into a lower-cased kind and a table of
 * lower-cased parameter names, then builds an endpoint or client notice from it. Items it cannot
 * read are dropped, not reported. parseISO8601 reads the endpoint's expires value and is also
 * offered on its own.
 */
#include "account/internal/CorvaneDeprecationParser.h"

#include "platform/Network.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

namespace CorvaneDeprecationParser {

namespace {

// Only spaces and tabs are trimmed, unlike QString::trimmed, which also strips newlines and other
// whitespace.
QString trimBlanks(QStringView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin).toString();
}

// Tells an absent parameter (nothing) from a given one; a present value is never empty, since
// parseSingle skips pieces with an empty name or value.
std::optional<QString> value(const QHash<QString, QString> &parameters, const QString &name)
{
    const auto it = parameters.constFind(name);
    if (it == parameters.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<CorvaneDeprecationNotice> parseSingle(const QString &item)
{
    QStringList pieces;
    // Empty pieces from ";;" or a trailing ";" are dropped before trimming, so a piece of blanks
    // only survives as an empty string and never matches a kind or holds an "=".
    for (const QString &piece : item.split(u';', Qt::SkipEmptyParts))
        pieces.append(trimBlanks(piece));
    if (pieces.isEmpty())
        return std::nullopt;

    // The kind matches in any case: "Client" and "CLIENT" both take the client branch.
    const QString kind = pieces.first().toLower();
    QHash<QString, QString> parameters;
    // Pieces without "=" are ignored, and a repeated name keeps its last value, as QHash::insert
    // replaces.
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString &piece = pieces.at(i);
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            continue;
        // Split at the first "=" only, dropping empty parts: a piece needs text on both sides.
        const QString name = piece.left(eq);
        const QString rest = piece.mid(eq + 1);
        if (name.isEmpty() || rest.isEmpty())
            continue;
        // For example " Min-Version = 2.1 " has already been trimmed to "Min-Version = 2.1", and
        // yields name "min-version" with value "2.1".
        parameters.insert(trimBlanks(name).toLower(), trimBlanks(rest));
    }

    if (kind == u"endpoint") {
        std::optional<QUrl> replacement;
        if (const auto text = value(parameters, QStringLiteral("replacement"))) {
            // An invalid replacement URL is left out but the endpoint notice is still returned; an
            // unreadable expires value likewise just leaves expires empty.
            const QUrl url(*text, QUrl::StrictMode);
            if (url.isValid())
                replacement = url;
        }
        std::optional<QDateTime> expires;
        if (const auto text = value(parameters, QStringLiteral("expires")))
            expires = parseISO8601(*text);
        return CorvaneDeprecationNotice::endpoint(replacement, expires, value(parameters, QStringLiteral("reason")));
    }
    if (kind == u"client") {
        const auto minVersion = value(parameters, QStringLiteral("min-version"));
        // A client notice without min-version is skipped whole, so "client;current=1.0" yields
        // nothing.
        if (!minVersion)
            return std::nullopt;
        return CorvaneDeprecationNotice::client(*minVersion, value(parameters, QStringLiteral("current")),
                                                value(parameters, QStringLiteral("reason")));
    }
    return std::nullopt;
}

} // namespace

QList<CorvaneDeprecationNotice> parse(const QString &headerValue)
{
    QList<CorvaneDeprecationNotice> out;
    // A comma inside a reason cuts that notice short: "client;min-version=2;reason=a, b" gives a
    // client notice with reason "a", and "b" is dropped as an unknown kind.
    for (const QString &piece : headerValue.split(u',', Qt::SkipEmptyParts)) {
        if (auto notice = parseSingle(trimBlanks(piece)))
            out.append(*notice);
    }
    return out;
}

QList<CorvaneDeprecationNotice> notices(const Network::Answer &answer)
{
    const std::optional<QByteArray> header = answer.header(headerName);
    if (!header)
        return {};
    return parse(QString::fromUtf8(*header));
}

std::optional<QDateTime> parseISO8601(const QString &text)
{
    // Both patterns are anchored, so surrounding text or fractional seconds such as ":00.5Z" match
    // neither and give nothing.
    static const QRegularExpression dateTime(QRegularExpression::anchoredPattern(QStringLiteral(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(Z|([+-])([0-9]{2}):([0-9]{2}))")));
    static const QRegularExpression bareDate(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})")));

    const auto number = [](const QRegularExpressionMatch &m, int group) { return m.capturedView(group).toInt(); };
    if (const auto m = dateTime.match(text); m.hasMatch()) {
        const QDate date(number(m, 1), number(m, 2), number(m, 3));
        const QTime time(number(m, 4), number(m, 5), number(m, 6));
        // Groups 8 to 10 are empty for "Z", which leaves the offset at zero.
        const int offsetHours = m.capturedView(9).isEmpty() ? 0 : number(m, 9);
        const int offsetMinutes = m.capturedView(10).isEmpty() ? 0 : number(m, 10);
        // QDate and QTime refuse out-of-range fields such as month 13, hour 24 or second 60, and
        // the offset is capped at 23:59.
        if (!date.isValid() || !time.isValid() || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        int offset = offsetHours * 3600 + offsetMinutes * 60;
        if (m.capturedView(8) == u"-")
            offset = -offset;
        // The offset is in seconds east of UTC: "T10:00:00+02:00" gives 7200 and becomes 08:00:00
        // UTC.
        return QDateTime(date, time, QTimeZone(offset)).toUTC();
    }
    if (const auto m = bareDate.match(text); m.hasMatch()) {
        const QDate date(number(m, 1), number(m, 2), number(m, 3));
        if (!date.isValid())
            return std::nullopt;
        return QDateTime(date, QTime(0, 0), QTimeZone::utc());
    }
    return std::nullopt;
}

} // namespace CorvaneDeprecationParser
