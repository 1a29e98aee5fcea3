#include "foundation/ErrorTelemetryHook.h"

#include <QMutex>

namespace {
QMutex g_mutex;
ErrorTelemetryHook::ObserveFunction g_observe;
} // namespace

namespace ErrorTelemetryHook {

void set(ObserveFunction function)
{
    QMutexLocker lock(&g_mutex);
    g_observe = std::move(function);
}

bool isSet()
{
    QMutexLocker lock(&g_mutex);
    return bool(g_observe);
}

void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                       const std::optional<QString> &specId)
{
    ObserveFunction f;
    {
        QMutexLocker lock(&g_mutex);
        f = g_observe;
    }
    // Called outside the lock so the receiver may log or replace the hook itself.
    if (f)
        f(level, event, fields, specId);
}

} // namespace ErrorTelemetryHook
