#pragma once

#include <QDateTime>

// "Now" for every component, replaceable in tests.
class Clock
{
public:
    virtual ~Clock() = default;
    // UTC, millisecond precision.
    virtual QDateTime now() const;

    static Clock &shared();
    // Tests install a fake; nullptr restores the system clock. The caller keeps ownership.
    static void setShared(Clock *clock);
};
