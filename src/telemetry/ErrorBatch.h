#pragma once

#include "telemetry/CoalescedEvent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// One upload of error telemetry: the events of one batch with the context they were sent in.
struct ErrorBatch
{
    static constexpr int schemaVersion = 1;

    QString batchId;
    QString dailyToken;
    QString appSlug;
    QString platform;
    QString appVersion;
    QString osVersion;
    QList<CoalescedEvent> events;

    // Every key present, the events in order.
    QJsonObject toJson() const;
    // The request body: compact JSON.
    QByteArray encode() const;
};
