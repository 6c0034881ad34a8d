/*
 * Answers requests for the current time through one replaceable clock pointer, loaded and stored
 * atomically with acquire and release order, so a thread that reads a newly installed clock also
 * sees it fully built.
 */
#include "foundation/core/Clock.h"

#include <QDateTime>

#include <atomic>

namespace {

class SystemClock final : public Clock {
public:
    TDateTime Now() const override { return FromQDateTime(QDateTime::currentDateTime()); }
};

std::atomic<const Clock*> g_current{nullptr};

} // namespace

Clock::~Clock() = default;

const Clock& Clock::Current()
{
    static const SystemClock system;
    const Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : system;
}

void Clock::SetCurrent(const Clock* clock)
{
    g_current.store(clock, std::memory_order_release);
}

TDateTime Now()
{
    return Clock::Current().Now();
}

TDateTime Today()
{
    return DateOf(Clock::Current().Now());
}
