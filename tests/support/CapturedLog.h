#pragma once

#include "platform/SystemLog.h"

#include <QString>
#include <QStringList>

// Sends the system log's messages of `category` to `lines` instead of the journal, until
// SystemLog::setSinkForTesting({}) (a test's cleanup()) or the next capture.
inline void captureLog(const QString &category, QStringList &lines)
{
    SystemLog::setSinkForTesting([category, &lines](SystemLog::Type, const QString &from, const QString &message) {
        if (from == category)
            lines.append(message);
    });
}
