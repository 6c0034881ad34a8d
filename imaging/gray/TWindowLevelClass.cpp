#include "imaging/gray/TWindowLevelClass.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

TWindowLevelClass::TWindowLevelClass(bool ownsSource, bool invert)
    : TImageDataFilterSubExClass(ownsSource, invert)
{
}

TWindowLevelClass::~TWindowLevelClass() = default;

void TWindowLevelClass::Apply(double intercept, double centre, double width)
{
    TImageDataClass* source = Source();
    if (!source || !source->HasPixels())
        return;
    const bool sameSize = source->SnapshotWidth() == source->Width() && source->SnapshotHeight() == source->Height();
    if ((!source->HasSnapshot() || !sameSize) && !source->MakeSnapshot())
        return;

    const double c = centre - intercept;
    const double low = c - std::fabs(width) / 2 + 1;
    const double high = c + std::fabs(width) / 2;
    const bool sixteen = source->BitCount() == 16;
    const double range = sixteen ? 65535 : 255;
    const double factor = sixteen ? 255 : 1;
    const double lowC = std::clamp(low, 0.0, range);
    const double highC = std::clamp(high, 0.0, range);
    double outLow = 0;
    double outHigh = 255;
    if (width != 0) {
        outLow = (lowC - low) * 255 / width;
        outHigh = (highC - low) * 255 / width;
        if (width < 0) {
            outLow += 255;
            outHigh += 255;
        }
    }
    outLow = std::clamp(outLow, 0.0, 255.0);
    outHigh = std::clamp(outHigh, 0.0, 255.0);
    const double divisor = width == 0 ? 1 : width;

    const int left = std::max(source->RoiLeft(), 0);
    const int top = std::max(source->RoiTop(), 0);
    const int right = int(std::min<std::int64_t>(source->RoiRight(), source->Width()));
    const int bottom = int(std::min<std::int64_t>(source->RoiBottom(), source->Height()));
    if (left >= right || top >= bottom)
        return;

    // 16-bit input: one table entry per possible value.
    std::vector<std::uint16_t> table(TImageDataClass::kHistogramBins);
    for (int v = 0; v < TImageDataClass::kHistogramBins; ++v) {
        double out;
        if (v <= lowC)
            out = outLow;
        else if (v >= highC)
            out = outHigh;
        else
            out = (v - (c - width / 2)) * 255 / divisor;
        table[std::size_t(v)] = TImageDataClass::RoundToPixel(out * factor);
    }
    const std::size_t stride = source->Width();
    const std::uint16_t* snapshot = source->Snapshot();
    std::uint16_t* pixels = source->Pixels();
    auto mapRows = [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const std::uint16_t* in = snapshot + std::size_t(y) * stride;
            std::uint16_t* out = pixels + std::size_t(y) * stride;
            for (int x = left; x < right; ++x)
                out[x] = table[in[x]];
        }
    };
    // Large images: the rows in a few parts side by side, awaited here.
    const std::int64_t area = std::int64_t(right - left) * (bottom - top);
    const int parts = int(std::min<std::int64_t>({ std::max(1u, std::thread::hardware_concurrency()), 8,
                                                    area / (1 << 20) + 1, bottom - top }));
    std::vector<std::thread> workers;
    int from = top;
    for (int part = 1; part < parts; ++part) {
        const int to = top + int(std::int64_t(bottom - top) * part / parts);
        try {
            workers.emplace_back(mapRows, from, to);
        } catch (const std::system_error&) {
            mapRows(from, to);
        }
        from = to;
    }
    mapRows(from, bottom);
    for (std::thread& worker : workers)
        worker.join();
}
