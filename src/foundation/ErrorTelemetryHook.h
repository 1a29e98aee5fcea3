#pragma once

#include "foundation/CorvaneLogLevel.h"

#include <QString>

#include <functional>
#include <optional>

// Where the logging facade hands warnings and errors to error telemetry. The application entry
// connects it to the error-telemetry client; until then it does nothing. Callable from any thread.
namespace ErrorTelemetryHook {

using ObserveFunction = std::function<void(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                                           const std::optional<QString> &specId)>;

// An empty function disconnects the hook.
void set(ObserveFunction function);
bool isSet();
void observeFromFacade(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields,
                       const std::optional<QString> &specId = std::nullopt);

} // namespace ErrorTelemetryHook
