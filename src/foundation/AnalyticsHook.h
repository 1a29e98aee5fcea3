#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// How the layers below telemetry hand product-analytics events on. The application entry
// connects it to Analytics::track; until then events go nowhere. Callable from any thread.
namespace AnalyticsHook {

using TrackFunction = std::function<void(const QString &event, const QVariantMap &properties)>;

void setTrack(TrackFunction function);
void track(const QString &event, const QVariantMap &properties = {});

} // namespace AnalyticsHook

// --- The account's side of analytics ------------------------------------------------------------
// The session library sits below telemetry, so it reaches the analytics facade through these
// slots too. Each does nothing (or answers nothing) until the application entry connects it, and
// each may be called from any thread.
namespace AnalyticsHook {

using IdentifyFunction = std::function<void(const QString &corvaneAccountID)>;
using AnonymousIdProvider = std::function<QString()>;
using PublishContextFunction = std::function<void(const QVariantMap &context)>;
using AppEventSink = std::function<void(const QString &event, const QVariantMap &properties)>;

// Links the anonymous analytics identity to the signed-in account.
void setIdentify(IdentifyFunction function);
void identify(const QString &corvaneAccountID);

// The anonymous analytics identifier; nothing until a provider is connected, or when the
// provider answers an empty text.
void setAnonymousIdProvider(AnonymousIdProvider provider);
std::optional<QString> anonymousDistinctId();

// The account context merged into every event. Published (a snapshot the facade keeps) rather
// than pulled, because events may be tracked on any thread.
void setPublishContext(PublishContextFunction function);
void publishContext(const QVariantMap &context);

// Where the facade hands the events it mirrors to the identity service.
void setAppEventSink(AppEventSink sink);
void sendAppEvent(const QString &event, const QVariantMap &properties);

} // namespace AnalyticsHook
