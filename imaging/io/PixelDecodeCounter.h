#pragma once

#include <cstdint>
#include <thread>

// Counts pixel decodes per thread, so a test can show that a window never
// decodes on its own thread. ImageLoader counts every Load and LoadFromBytes
// on the calling thread; a header read is not a decode.
namespace PixelDecodeCounter {

void Count();
std::uint64_t On(std::thread::id thread);
std::uint64_t Total();
void Reset();

} // namespace PixelDecodeCounter
