#pragma once

#include "foundation/AnalyticsHook.h"
#include "telemetry/Analytics.h"

// The lower layers' analytics, handed to the facade.
class AnalyticsFacadeSink : public AnalyticsSink
{
public:
    void track(const QString &event, const QVariantMap &properties) override { Analytics::track(event, properties); }
    void identify(const QString &corvaneAccountID) override { Analytics::identify(corvaneAccountID); }
    // The code exchange names the installation by this identifier for every user, one who opted
    // out of analytics too: it goes to the identity service only, and an opted-out user's
    // analytics send nothing.
    QString anonymousDistinctId() override { return Analytics::anonymousDistinctID(); }
    void publishContext(const QVariantMap &context) override { Analytics::publishContext(context); }
};
