/*
 * Serialises one coalesced error event into the JSON object of an upload. The ten fixed fields are
 * always written, and each optional field only when it holds a value. Both times go through
 * isoTime, and the breadcrumbs go through BreadcrumbEntry::toJson in their stored order.
 */
#include "telemetry/CoalescedEvent.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

// ISO 8601 in UTC with milliseconds and "Z", in ASCII digits whatever the locale.
QString isoTime(const QDateTime &t)
{
    const QDateTime u = t.toUTC();
    const QDate d = u.date();
    const QTime h = u.time();
    // Example: a UTC time 250 ms past a whole second ends in ".250Z"; a year below 1000 is
    // zero-padded to four digits.
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), h.hour(), h.minute(),
                             h.second(), h.msec());
}

} // namespace

QJsonObject CoalescedEvent::toJson() const
{
    QJsonObject event{
        {u"client_event_id"_s, clientEventId},
        {u"severity"_s, severity},
        {u"category"_s, category},
        {u"fingerprint"_s, fingerprint},
        {u"message_template"_s, messageTemplate},
        {u"count"_s, count},
        {u"first_seen"_s, isoTime(firstSeen)},
        {u"last_seen"_s, isoTime(lastSeen)},
        {u"signed_in"_s, signedIn},
        {u"online"_s, online},
    };
    if (specId)
        event.insert(u"spec_id"_s, *specId);
    if (exceptionType)
        event.insert(u"exception_type"_s, *exceptionType);
    if (topFrames)
        event.insert(u"top_frames"_s, QJsonArray::fromStringList(*topFrames));
    if (frameDigest)
        event.insert(u"frame_digest"_s, *frameDigest);
    // An empty list still writes an empty array; only an unset one leaves the key out.
    if (breadcrumbs) {
        QJsonArray crumbs;
        for (const BreadcrumbEntry &b : *breadcrumbs)
            crumbs.append(b.toJson());
        event.insert(u"breadcrumbs"_s, crumbs);
    }
    if (sessionUptimeSeconds)
        event.insert(u"session_uptime_seconds"_s, *sessionUptimeSeconds);
    return event;
}
