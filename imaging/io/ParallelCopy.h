#pragma once

#include <cstddef>

// Copies large pixel buffers (a decoded picture into or out of the decoder
// helper's shared memory) on a few threads: one thread does not reach the
// memory bandwidth, and a 3000 x 3000 16-bit picture is copied twice per load.
class ParallelCopy {
public:
    // Below this a plain memcpy is quicker than starting threads.
    static constexpr std::size_t MinParallelBytes = std::size_t(4) << 20;

    // Like memcpy (the ranges must not overlap); falls back to one thread when
    // no thread can be started.
    static void Copy(void* target, const void* source, std::size_t size);
};
