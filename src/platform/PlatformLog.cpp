/*
 * Sends platform log lines to an installed hook, or else to the system log; the hook pointer is
 * atomic, so any thread may set or read it.
 */
#include "platform/PlatformLog.h"

#include "platform/SystemLog.h"

#include <atomic>

namespace {
std::atomic<PlatformLog::Hook> g_hook{nullptr};
} // namespace

namespace PlatformLog {

void setHook(Hook hook) { g_hook.store(hook, std::memory_order_release); }

Hook hook() { return g_hook.load(std::memory_order_acquire); }

void write(Level level, const QString &category, const QString &message)
{
    if (const Hook installed = hook()) {
        installed(level, category, message);
        return;
    }
    // Warning is logged as Error.
    SystemLog::write(level == Level::Info ? SystemLog::Type::Info : SystemLog::Type::Error, category, message);
}

} // namespace PlatformLog
