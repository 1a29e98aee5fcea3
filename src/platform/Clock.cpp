/*
 * Hands every component one process-wide clock through an atomic pointer, which starts at and
 * falls back to a system clock reading UTC.
 */
#include "platform/Clock.h"

#include <atomic>

namespace {
Clock g_systemClock;
std::atomic<Clock *> g_clock{&g_systemClock};
} // namespace

QDateTime Clock::now() const { return QDateTime::currentDateTimeUtc(); }

Clock &Clock::shared() { return *g_clock.load(std::memory_order_acquire); }

// The release store pairs with shared()'s acquire load, so a reader sees the clock installed.
void Clock::setShared(Clock *clock) { g_clock.store(clock ? clock : &g_systemClock, std::memory_order_release); }
