#pragma once

#include "foundation/core/DateTimeUtils.h"

// The one source of "now" and "today". The system clock is used unless a
// test installs its own (tests/support/FakeClock.h).
class Clock {
public:
    virtual ~Clock();
    virtual TDateTime Now() const = 0;

    // The installed clock, or the system clock.
    static const Clock& Current();
    // Installs a clock (nullptr: back to the system clock). The caller keeps
    // ownership and must keep it alive while installed.
    static void SetCurrent(const Clock* clock);
};

// Local wall-clock time from Clock::Current().
TDateTime Now();
// Midnight of Now().
TDateTime Today();
