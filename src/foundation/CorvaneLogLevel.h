#pragma once

#include "platform/EnumText.h"

#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// The account package's log level. The order of the cases is the severity order; error telemetry
// acts only on warning and error.
enum class CorvaneLogLevel { debug, info, warning, error };

namespace CorvaneLogLevels {

inline constexpr std::array<CorvaneLogLevel, 4> allCases
    = {CorvaneLogLevel::debug, CorvaneLogLevel::info, CorvaneLogLevel::warning, CorvaneLogLevel::error};

inline constexpr auto rawValues = enumTextTable<CorvaneLogLevel>({{CorvaneLogLevel::debug, u"debug"},
                                                                  {CorvaneLogLevel::info, u"info"},
                                                                  {CorvaneLogLevel::warning, u"warning"},
                                                                  {CorvaneLogLevel::error, u"error"}});

inline QString rawValue(CorvaneLogLevel level) { return rawValues.text(level); }

// Only the exact raw values make a level: "warn" and "Warning" do not.
inline std::optional<CorvaneLogLevel> fromRawValue(QStringView text) { return rawValues.value(text); }

} // namespace CorvaneLogLevels

// Log fields of the account package: key to value, safe to log (see CorvaneRedaction).
using CorvaneLogFields = QMap<QString, QString>;

// The optional logger callback of the account package's configuration. Called synchronously,
// possibly from any thread.
using CorvaneLogger = std::function<void(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields)>;
