#pragma once

#include "foundation/CorvaneLogLevel.h"

#include <QString>

#include <memory>
#include <optional>

// Error telemetry as the logging facade sees it: where warnings and errors go. The telemetry
// library implements it over its client; the application entry installs that once.
class ErrorTelemetrySink
{
public:
    virtual ~ErrorTelemetrySink() = default;
    virtual void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                                   const std::optional<QString> &specId)
        = 0;
};

// Until a sink is installed nothing is observed. Callable from any thread; the sink is called
// outside the lock, so it may log or replace the sink itself.
namespace ErrorTelemetryHook {

// Replaces the installed sink; null uninstalls it.
void install(std::shared_ptr<ErrorTelemetrySink> sink);
bool isInstalled();
void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                       const std::optional<QString> &specId = std::nullopt);

} // namespace ErrorTelemetryHook
