#pragma once

#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// The account package's log level. The order of the cases is the severity order; error telemetry
// acts only on warning and error.
enum class CorvaneLogLevel { debug, info, warning, error };

namespace CorvaneLogLevels {

inline constexpr std::array<CorvaneLogLevel, 4> allCases = {CorvaneLogLevel::debug, CorvaneLogLevel::info,
                                                            CorvaneLogLevel::warning, CorvaneLogLevel::error};

inline QString rawValue(CorvaneLogLevel level)
{
    switch (level) {
    case CorvaneLogLevel::debug: return QStringLiteral("debug");
    case CorvaneLogLevel::info: return QStringLiteral("info");
    case CorvaneLogLevel::warning: return QStringLiteral("warning");
    case CorvaneLogLevel::error: return QStringLiteral("error");
    }
    return QStringLiteral("info");
}

// Only the exact raw values make a level: "warn" and "Warning" do not.
inline std::optional<CorvaneLogLevel> fromRawValue(QStringView text)
{
    for (CorvaneLogLevel level : allCases) {
        if (text == rawValue(level))
            return level;
    }
    return std::nullopt;
}

} // namespace CorvaneLogLevels

// Log fields of the account package: key to value, safe to log (see CorvaneRedaction).
using CorvaneLogFields = QMap<QString, QString>;

// The optional logger callback of the account package's configuration. Called synchronously,
// possibly from any thread.
using CorvaneLogger = std::function<void(CorvaneLogLevel level, const QString &event, const CorvaneLogFields &fields)>;
