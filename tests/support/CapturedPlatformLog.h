#pragma once

#include "platform/PlatformLog.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <utility>

// Lines the platform layer writes, as "category: message", kept from any thread instead of the
// journal once PlatformLog::setHook(&captureLine) is given.
namespace CapturedPlatformLog {
inline QMutex g_mutex;
inline QStringList g_lines;
} // namespace CapturedPlatformLog

inline void captureLine(PlatformLog::Level, const QString &category, const QString &message)
{
    QMutexLocker lock(&CapturedPlatformLog::g_mutex);
    CapturedPlatformLog::g_lines << category + QStringLiteral(": ") + message;
}

// The lines captured since the last call.
inline QStringList takeLines()
{
    QMutexLocker lock(&CapturedPlatformLog::g_mutex);
    return std::exchange(CapturedPlatformLog::g_lines, {});
}
