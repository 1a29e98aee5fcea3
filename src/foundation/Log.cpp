#include "foundation/Log.h"

#include "foundation/DiagnosticLogger.h"
#include "foundation/ErrorTelemetryHook.h"
#include "foundation/LogRedaction.h"
#include "platform/PlatformLog.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QThread>

namespace {

void platformLine(PlatformLog::Level level, const QString &category, const QString &message)
{
    const Log log(category);
    switch (level) {
    case PlatformLog::Level::Info: log.info(message); return;
    case PlatformLog::Level::Warning: log.warn(message); return;
    case PlatformLog::Level::Error: log.error(message); return;
    }
}

// The platform layer sits below this facade and cannot call it: every program that contains the
// facade routes the platform's lines through it (redaction, buffer, disk, telemetry) from the start.
[[maybe_unused]] const bool g_platformLogInstalled = (PlatformLog::setHook(&platformLine), true);

} // namespace

Log::Log(const QString &category)
    : m_category(category)
{
}

void Log::debug(const QString &message) const { emit(QStringLiteral("debug"), message); }
void Log::info(const QString &message) const { emit(QStringLiteral("info"), message); }
void Log::warn(const QString &message) const { emit(QStringLiteral("warn"), message); }
void Log::error(const QString &message) const { emit(QStringLiteral("error"), message); }

void Log::emit(const QString &level, const QString &message) const
{
    try {
        const QString redacted = LogRedaction::redact(message);

        const bool isWarn = level == u"warn";
        const bool isError = level == u"error";
        const SystemLog::Type type = level == u"debug" ? SystemLog::Type::Debug
            : (isWarn || isError)                      ? SystemLog::Type::Error
                                                       : SystemLog::Type::Info;
        SystemLog::write(type, m_category,
                         QStringLiteral("diagnostic_event category=") + m_category + QStringLiteral(" message=")
                             + redacted);

        tee(level, redacted);

        if (isWarn || isError) {
            ErrorTelemetryHook::observeFromFacade(isWarn ? CorvaneLogLevel::warning : CorvaneLogLevel::error, redacted,
                                                  CorvaneLogFields{{QStringLiteral("category"), m_category}},
                                                  std::nullopt);
        }
    } catch (...) {
        // Logging never fails towards its caller.
    }
}

void Log::tee(const QString &level, const QString &message) const
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application there is no main loop to hand over to; the buffer is locked anyway.
    if (!app || QThread::currentThread() == app->thread()) {
        DiagnosticLogger::shared().log(level, m_category, message);
        return;
    }
    QMetaObject::invokeMethod(
        app, [level, category = m_category, message] { DiagnosticLogger::shared().log(level, category, message); },
        Qt::QueuedConnection);
}
