/*
 * Keeps one process-wide sink behind a mutex; each forwarding call copies the shared pointer under
 * the lock and calls the sink after releasing it, so an install() meanwhile leaves the call on a
 * live sink.
 */
#include "foundation/AnalyticsHook.h"

#include <QMutex>

namespace {

QMutex g_mutex;
std::shared_ptr<AnalyticsSink> g_sink;

// The sink installed now, kept alive for the call, which runs outside the lock.
std::shared_ptr<AnalyticsSink> current()
{
    QMutexLocker lock(&g_mutex);
    return g_sink;
}

} // namespace

namespace AnalyticsHook {

void install(std::shared_ptr<AnalyticsSink> sink)
{
    QMutexLocker lock(&g_mutex);
    g_sink = std::move(sink);
}

void track(const QString &event, const QVariantMap &properties)
{
    if (const auto sink = current())
        sink->track(event, properties);
}

void identify(const QString &corvaneAccountID)
{
    if (const auto sink = current())
        sink->identify(corvaneAccountID);
}

std::optional<QString> anonymousDistinctId()
{
    if (const auto sink = current()) {
        // An empty id from the sink reads as no identifier, the same as having no sink.
        if (QString id = sink->anonymousDistinctId(); !id.isEmpty())
            return id;
    }
    return std::nullopt;
}

void publishContext(const QVariantMap &context)
{
    if (const auto sink = current())
        sink->publishContext(context);
}

} // namespace AnalyticsHook
