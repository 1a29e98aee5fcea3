/*
 * Turns the gap between two times into a short phrase, truncating to whole units at thresholds of
 * 60 seconds, 60 minutes, 24 hours, and 7, 30 and 365 days.
 */
#include "autoplumet/RelativeTime.h"

namespace RelativeTime {

QString text(const QDateTime &then, const QDateTime &now)
{
    if (!then.isValid() || !now.isValid())
        return QString();
    // A later then gives negative seconds, which fall under "just now"; e.g. 100 days give 100 /
    // 30, "3 mo ago".
    const qint64 seconds = then.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 min ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1 hr ago").arg(hours);
    const qint64 days = hours / 24;
    if (days < 7)
        return days == 1 ? QStringLiteral("1 day ago") : QStringLiteral("%1 days ago").arg(days);
    if (days < 30)
        return QStringLiteral("%1 wk ago").arg(days / 7);
    if (days < 365)
        return QStringLiteral("%1 mo ago").arg(days / 30);
    return QStringLiteral("%1 yr ago").arg(days / 365);
}

} // namespace RelativeTime
