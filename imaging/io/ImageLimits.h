#pragma once

#include <QString>

#include <cstdint>

// Upper bounds every decoder checks against the header's dimensions before it
// allocates anything, so a hostile file cannot make the program reserve
// memory it will never fill.
namespace ImageLimits {

constexpr std::uint64_t MaxSide = 65535;
constexpr std::uint64_t MaxPixels = std::uint64_t(1) << 27;
constexpr std::uint64_t MaxDecodedBytes = std::uint64_t(512) << 20;

// True when an image of that size fits all three limits; bytesPerPixel counts
// every channel (a 1-bit image passes 1). With `why` the reason is given in
// German when it does not fit. All arithmetic is done in 64 bits.
bool Fits(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel, std::uint64_t frames = 1,
          QString* why = nullptr);

} // namespace ImageLimits
