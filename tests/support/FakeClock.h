#pragma once

#include "foundation/core/Clock.h"

#include <atomic>

// A clock that stands still until told otherwise.
class FakeClock : public Clock {
public:
    explicit FakeClock(TDateTime now = EncodeDateTime(2025, 1, 15, 10, 0, 0)) : m_now(now) {}
    TDateTime Now() const override { return m_now.load(); }
    void Set(TDateTime now) { m_now.store(now); }
    void Advance(double days) { m_now.store(m_now.load() + days); }

private:
    std::atomic<double> m_now;
};

// Installs itself as the current clock for its lifetime, then puts back
// whatever was installed before.
class ScopedFakeClock : public FakeClock {
public:
    explicit ScopedFakeClock(TDateTime now = EncodeDateTime(2025, 1, 15, 10, 0, 0))
        : FakeClock(now), m_previous(&Clock::Current())
    {
        Clock::SetCurrent(this);
    }
    ~ScopedFakeClock() override { Clock::SetCurrent(m_previous); }
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

private:
    const Clock* m_previous;
};
