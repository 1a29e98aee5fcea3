/*
 * Keeps one process-wide telemetry sink behind a mutex; install swaps it, and observeFromFacade
 * copies the shared pointer under the lock, then calls the sink unlocked.
 */
#include "foundation/ErrorTelemetryHook.h"

#include <QMutex>

namespace {
QMutex g_mutex;
std::shared_ptr<ErrorTelemetrySink> g_sink;
} // namespace

namespace ErrorTelemetryHook {

void install(std::shared_ptr<ErrorTelemetrySink> sink)
{
    QMutexLocker lock(&g_mutex);
    g_sink = std::move(sink);
}

bool isInstalled()
{
    QMutexLocker lock(&g_mutex);
    return bool(g_sink);
}

void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                       const std::optional<QString> &specId)
{
    // The local copy keeps the sink alive even if another thread installs a replacement mid-call.
    std::shared_ptr<ErrorTelemetrySink> sink;
    {
        QMutexLocker lock(&g_mutex);
        sink = g_sink;
    }
    if (sink)
        sink->observeFromFacade(level, event, fields, specId);
}

} // namespace ErrorTelemetryHook
