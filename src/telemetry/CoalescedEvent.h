#pragma once

#include "telemetry/BreadcrumbEntry.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One fingerprint's coalesced occurrences as they are sent, under the id drawn for this upload.
struct CoalescedEvent
{
    QString clientEventId;
    QString severity;
    QString category;
    std::optional<QString> specId;
    QString fingerprint;
    QString messageTemplate;
    std::optional<QString> exceptionType;
    std::optional<QStringList> topFrames;
    std::optional<QString> frameDigest;
    std::optional<QList<BreadcrumbEntry>> breadcrumbs;
    int count = 1;
    QDateTime firstSeen;
    QDateTime lastSeen;
    bool signedIn = false;
    bool online = true;
    std::optional<int> sessionUptimeSeconds;

    // An absent optional leaves its key out (never null); the times are UTC with milliseconds.
    QJsonObject toJson() const;
};
