#pragma once

// Private to imaging_core: how stored gray values are shown in 8 bits, shared
// by the loader's display mode and the report's reduced pictures.

#include "imaging/io/ImageParams.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

// The display value of every stored value 0 .. 2^bitsStored - 1 (at most
// 16 bits): the header's first window on the rescaled values when it has a
// width, else range() (the lowest and highest stored value, asked only then)
// stretched to 0 .. 255; inverted for MONOCHROME1.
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
