#pragma once

#include "platform/Clock.h"

#include <QTimeZone>

// A clock that stands still until a test moves it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(const QDateTime &start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc()))
        : m_now(start)
    {
    }
    QDateTime now() const override { return m_now; }
    void set(const QDateTime &t) { m_now = t; }
    void advance(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

// Installs a clock as the shared one for a scope.
class ScopedClock
{
public:
    explicit ScopedClock(Clock *clock) { Clock::setShared(clock); }
    ~ScopedClock() { Clock::setShared(nullptr); }
};
