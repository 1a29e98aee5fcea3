#include "foundation/Log.h"

#include "platform/SystemLog.h"

Log::Log(const QString &category)
    : m_category(category)
{
}

void Log::debug(const QString &message) const { emit_(QStringLiteral("debug"), message); }
void Log::info(const QString &message) const { emit_(QStringLiteral("info"), message); }
void Log::warn(const QString &message) const { emit_(QStringLiteral("warn"), message); }
void Log::error(const QString &message) const { emit_(QStringLiteral("error"), message); }

void Log::emit_(const QString &level, const QString &message) const
{
    // Placeholder until the full fan-out lands: system log only.
    const auto type = level == u"debug" ? SystemLog::Type::Debug
                      : (level == u"warn" || level == u"error") ? SystemLog::Type::Error
                                                                : SystemLog::Type::Info;
    SystemLog::write(type, m_category, message);
}
