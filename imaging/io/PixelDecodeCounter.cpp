/*
 * Keeps one decode tally per thread id in a map behind a single mutex, so threads may count, read
 * and reset at the same time.
 */
#include "imaging/io/PixelDecodeCounter.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Counts {
    std::mutex mutex;
    std::unordered_map<std::thread::id, std::uint64_t> perThread;
};

Counts& Shared()
{
    // Built on the first call, which C++ makes thread-safe, so no counting can come before the map
    // exists.
    static Counts counts;
    return counts;
}

} // namespace

namespace PixelDecodeCounter {

void Count()
{
    Counts& counts = Shared();
    const std::lock_guard<std::mutex> lock(counts.mutex);
    ++counts.perThread[std::this_thread::get_id()];
}

std::uint64_t On(std::thread::id thread)
{
    Counts& counts = Shared();
    const std::lock_guard<std::mutex> lock(counts.mutex);
    const auto it = counts.perThread.find(thread);
    // An unknown thread reads as 0; find, unlike operator[], adds no entry for it.
    return it == counts.perThread.end() ? 0 : it->second;
}

std::uint64_t Total()
{
    Counts& counts = Shared();
    const std::lock_guard<std::mutex> lock(counts.mutex);
    std::uint64_t total = 0;
    for (const auto& [thread, count] : counts.perThread)
        total += count;
    return total;
}

void Reset()
{
    Counts& counts = Shared();
    const std::lock_guard<std::mutex> lock(counts.mutex);
    counts.perThread.clear();
}

} // namespace PixelDecodeCounter
