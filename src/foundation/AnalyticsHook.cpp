#include "foundation/AnalyticsHook.h"

#include <QMutex>

namespace {
QMutex g_mutex;
AnalyticsHook::TrackFunction g_track;
} // namespace

namespace AnalyticsHook {

void setTrack(TrackFunction function)
{
    QMutexLocker lock(&g_mutex);
    g_track = std::move(function);
}

void track(const QString &event, const QVariantMap &properties)
{
    TrackFunction f;
    {
        QMutexLocker lock(&g_mutex);
        f = g_track;
    }
    if (f)
        f(event, properties);
}

} // namespace AnalyticsHook
