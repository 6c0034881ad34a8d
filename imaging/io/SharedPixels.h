#pragma once

#include "imaging/io/PixelBitmap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Decoded pixels between the decoder helper and the program: a memfd the
// helper fills and sends with its reply, the program maps and takes over.
// Nothing the helper says is trusted: the sizes must match the descriptor.
namespace SharedPixels {

// A new memfd holding `size` bytes from data; -1 on failure.
int Write(const void* data, std::size_t size);

// Fills `bitmap` (width × height, channels, bit count as PixelBitmap takes
// them) from the memfd; false when the descriptor is not exactly that size
// or the bitmap cannot be allocated.
bool ReadBitmap(int fd, int width, int height, int channels, int bitCount, PixelBitmap* bitmap);

// Copies the memfd's bytes to target; false unless it holds exactly `size`.
bool ReadExactly(int fd, void* target, std::size_t size);

} // namespace SharedPixels
