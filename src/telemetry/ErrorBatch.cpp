/*
 * Builds the upload body for one batch: a fixed set of keys carrying the batch context and its
 * events, written out as compact JSON.
 */
#include "telemetry/ErrorBatch.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

QJsonObject ErrorBatch::toJson() const
{
    QJsonArray eventArray;
    for (const CoalescedEvent &event : events)
        eventArray.append(event.toJson());
    // schemaVersion is a class constant, so every body carries the same version.
    return QJsonObject{
        {u"schema_version"_s, schemaVersion},
        {u"batch_id"_s, batchId},
        {u"daily_token"_s, dailyToken},
        {u"app_slug"_s, appSlug},
        {u"platform"_s, platform},
        {u"app_version"_s, appVersion},
        {u"os_version"_s, osVersion},
        {u"events"_s, eventArray},
    };
}

QByteArray ErrorBatch::encode() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }
