#pragma once

// Private to imaging_core: how stored gray values are shown in 8 bits, shared
// by the loader's display mode and the report's reduced pictures.

#include "imaging/io/ImageParams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// The stored values shown from black to white when the header has no window,
// out of `count` values valueAt(i) below `levels`: the lowest and highest,
// leaving out at each end the rarest values (at most 1/1000 of the pixels:
// a few pixels of metal at the top of the range squeezed a CT slice into
// near black) and, with more than 8 stored bits, the very end of the stored
// range when it stands apart from the others (padding written as -32768,
// saturation as 32767).
template <typename ValueAt>
std::pair<std::uint32_t, std::uint32_t> GrayDisplayRange(std::uint32_t levels, std::size_t count, ValueAt valueAt)
{
    if (levels == 0 || count == 0)
        return { 0, 0 };
    std::vector<std::size_t> histogram(levels);
    for (std::size_t i = 0; i < count; ++i)
        ++histogram[std::min<std::uint32_t>(valueAt(i), levels - 1)];
    std::uint32_t first = 0;
    std::uint32_t last = levels - 1;
    while (first < last && histogram[first] == 0)
        ++first;
    while (last > first && histogram[last] == 0)
        --last;
    std::size_t kept = count;
    if (levels > 256 && first < last) {
        if (first == 0 && histogram[1] == 0) {
            kept -= histogram[0];
            for (++first; histogram[first] == 0; ++first) {
            }
        }
        if (last == levels - 1 && first < last && histogram[levels - 2] == 0) {
            kept -= histogram[last];
            for (--last; histogram[last] == 0; --last) {
            }
        }
    }
    const std::size_t rare = kept / 1000;
    std::size_t below = histogram[first];
    while (first < last && below <= rare) {
        ++first;
        below += histogram[first];
    }
    std::size_t above = histogram[last];
    while (last > first && above <= rare) {
        --last;
        above += histogram[last];
    }
    return { first, last };
}

// The display value of every stored value 0 .. 2^bitsStored - 1 (at most
// 16 bits): the header's first window on the rescaled values when it has a
// width, else range() (GrayDisplayRange, asked only then) stretched to
// 0 .. 255; inverted for MONOCHROME1.
template <typename Range>
std::vector<std::uint8_t> GrayDisplayTable(const ImageParams& params, int bitsStored, bool inverted, Range range)
{
    const std::uint32_t count = std::uint32_t(1) << std::min(bitsStored, 16);
    std::vector<std::uint8_t> table(count);
    const auto clamp8 = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    if (params.windowWidth > 0) {
        const double c = params.windowCenter;
        const double w = std::max(1.0, params.windowWidth);
        for (std::uint32_t u = 0; u < count; ++u) {
            const double x = params.rescaleSlope * u + params.rescaleIntercept;
            double y;
            if (x <= c - 0.5 - (w - 1) / 2)
                y = 0;
            else if (x > c - 0.5 + (w - 1) / 2)
                y = 255;
            else
                y = ((x - (c - 0.5)) / std::max(1.0, w - 1) + 0.5) * 255;
            table[u] = clamp8(y);
        }
    } else {
        const std::pair<std::uint32_t, std::uint32_t> lohi = range();
        const std::uint32_t lo = lohi.first;
        const std::uint32_t hi = lohi.second;
        for (std::uint32_t u = 0; u < count; ++u)
            table[u] = hi > lo ? clamp8((double(std::clamp(u, lo, hi)) - lo) * 255.0 / (hi - lo)) : 0;
    }
    if (inverted) {
        for (auto& t : table)
            t = std::uint8_t(255 - t);
    }
    return table;
}
