#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

// How the layers below telemetry hand product-analytics events on. The application entry
// connects it to Analytics::track; until then events go nowhere. Callable from any thread.
namespace AnalyticsHook {

using TrackFunction = std::function<void(const QString &event, const QVariantMap &properties)>;

void setTrack(TrackFunction function);
void track(const QString &event, const QVariantMap &properties = {});

} // namespace AnalyticsHook
