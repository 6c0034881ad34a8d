/*
 * Copies small buffers directly and splits large ones into parts, the first for the calling thread
 * and the others for short-lived threads that are joined before returning.
 */
#include "imaging/io/ParallelCopy.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

void ParallelCopy::Copy(void* target, const void* source, std::size_t size)
{
    auto* to = static_cast<unsigned char*>(target);
    const auto* from = static_cast<const unsigned char*>(source);
    if (size < MinParallelBytes) {
        std::memcpy(to, from, size);
        return;
    }
    constexpr std::size_t Parts = 4;
    constexpr std::size_t Page = 4096;
    // Rounds a quarter up to whole 4096-byte pages: 18,000,000 bytes give parts of 4,501,504 and a
    // last one of 4,495,488.
    const std::size_t part = (size / Parts + Page - 1) / Page * Page;
    std::vector<std::thread> threads;
    threads.reserve(Parts - 1);
    std::size_t done = part; // the first part is copied on this thread
    for (std::size_t offset = part; offset < size; offset += part) {
        const std::size_t length = std::min(part, size - offset);
        try {
            threads.emplace_back([to, from, offset, length] { std::memcpy(to + offset, from + offset, length); });
        } catch (const std::system_error&) {
            break; // the rest on this thread
        }
        done = offset + length;
    }
    std::memcpy(to, from, std::min(part, size));
    // `done` marks where the started threads' ranges end, so this copies what a failed thread
    // start left over.
    if (done < size)
        std::memcpy(to + done, from + done, size - done);
    for (std::thread& thread : threads)
        thread.join();
}
