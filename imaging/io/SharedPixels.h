#pragma once

#include "imaging/io/PixelBitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Decoded pixels between the decoder helper and the program: a memfd the
// helper fills and sends with its reply, the program maps and takes over.
// Nothing the helper says is trusted: the sizes must match the descriptor.
namespace SharedPixels {

// Replies up to this size reuse one memfd of the helper.
constexpr std::size_t KeptMemfdBytes = std::size_t(64) << 20;

// Helper side: a memfd whose first `size` bytes are data; -1 on failure.
// Replies up to KeptMemfdBytes reuse one memfd of the helper (its pages stay
// allocated), so the caller gets a new descriptor to it that is valid until
// the next Write. Every memfd is sealed against shrinking.
int Write(const void* data, std::size_t size);

// Program side: fills `bitmap` (width × height, channels, bit count as
// PixelBitmap takes them) from the memfd; false when the descriptor is
// smaller, not sealed against shrinking (the helper could cut the mapping
// under our copy) or the bitmap cannot be allocated.
bool ReadBitmap(int fd, int width, int height, int channels, int bitCount, PixelBitmap* bitmap);

// Copies the memfd's first `size` bytes to target; false on the same faults.
bool ReadExactly(int fd, void* target, std::size_t size);

} // namespace SharedPixels
