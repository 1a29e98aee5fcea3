/*
 * Turns one breadcrumb into a JSON object, its four strings copied as given.
 */
#include "telemetry/BreadcrumbEntry.h"

using namespace Qt::StringLiterals;

QJsonObject BreadcrumbEntry::toJson() const
{
    return QJsonObject{{u"ts"_s, ts}, {u"level"_s, level}, {u"category"_s, category}, {u"msg"_s, msg}};
}
