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

// --- The account's side of analytics ------------------------------------------------------------

namespace {
AnalyticsHook::IdentifyFunction g_identify;
AnalyticsHook::AnonymousIdProvider g_anonymousId;
AnalyticsHook::PublishContextFunction g_publishContext;
AnalyticsHook::AppEventSink g_appEventSink;

// A copy of the slot taken under the lock, called outside it.
template <typename F>
F current(const F &slot)
{
    QMutexLocker lock(&g_mutex);
    return slot;
}

template <typename F>
void assign(F &slot, F function)
{
    QMutexLocker lock(&g_mutex);
    slot = std::move(function);
}
} // namespace

namespace AnalyticsHook {

void setIdentify(IdentifyFunction function) { assign(g_identify, std::move(function)); }

void identify(const QString &corvaneAccountID)
{
    if (const IdentifyFunction f = current(g_identify))
        f(corvaneAccountID);
}

void setAnonymousIdProvider(AnonymousIdProvider provider) { assign(g_anonymousId, std::move(provider)); }

std::optional<QString> anonymousDistinctId()
{
    if (const AnonymousIdProvider f = current(g_anonymousId)) {
        if (QString id = f(); !id.isEmpty())
            return id;
    }
    return std::nullopt;
}

void setPublishContext(PublishContextFunction function) { assign(g_publishContext, std::move(function)); }

void publishContext(const QVariantMap &context)
{
    if (const PublishContextFunction f = current(g_publishContext))
        f(context);
}

void setAppEventSink(AppEventSink sink) { assign(g_appEventSink, std::move(sink)); }

void sendAppEvent(const QString &event, const QVariantMap &properties)
{
    if (const AppEventSink f = current(g_appEventSink))
        f(event, properties);
}

} // namespace AnalyticsHook
