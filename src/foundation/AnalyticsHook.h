#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// Product analytics as the layers below telemetry see it. The telemetry library implements it
// over its facade; the application entry installs that once.
class AnalyticsSink
{
public:
    virtual ~AnalyticsSink() = default;

    virtual void track(const QString &event, const QVariantMap &properties) = 0;
    // Links the anonymous analytics identity to the signed-in account.
    virtual void identify(const QString &corvaneAccountID) = 0;
    // The anonymous analytics identifier (made when first asked for); empty when there is none.
    virtual QString anonymousDistinctId() = 0;
    // The account context merged into every event. Published (a snapshot the facade keeps) rather
    // than pulled, because events may be tracked on any thread.
    virtual void publishContext(const QVariantMap &context) = 0;
};

// How the lower layers reach the installed sink. Until one is installed, events go nowhere and
// there is no anonymous identifier. Every function may be called from any thread; a call that
// races an uninstall finishes on the sink it found.
namespace AnalyticsHook {

// Replaces the installed sink; null uninstalls it.
void install(std::shared_ptr<AnalyticsSink> sink);

void track(const QString &event, const QVariantMap &properties = {});
void identify(const QString &corvaneAccountID);
std::optional<QString> anonymousDistinctId();
void publishContext(const QVariantMap &context);

} // namespace AnalyticsHook
