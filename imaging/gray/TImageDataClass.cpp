/*
 * Keeps a gray image as 16-bit pixels stored row after row and changes it in place. Histogram,
 * table, mean and inversion work inside the region of interest that Region() clips to the buffer,
 * while flips and rotations treat the whole image. Equalize and Stretch share one path: count the
 * region with GetHistogram, build a lookup table, write it back with ApplyTable. Quarter turns
 * fill a second buffer and swap it in; other angles sample a copy through the interpolating
 * getters or the nearest pixel. An empty pixel vector means there is no image, which is also the
 * state after a failed allocation.
 */
#include "imaging/gray/TImageDataClass.h"

#include "imaging/io/ImageLimits.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

} // namespace

// A tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double TImageDataClass::RoundHalfEven(double value)
{
    // The default floating-point environment rounds to nearest, ties to even.
    return std::nearbyint(value);
}

// Reduces an integral value modulo 65536 instead of saturating: 65537 gives 1 and -1 gives 65535.
std::uint16_t TImageDataClass::LowBits(double integral)
{
    if (integral >= 0 && integral <= 65535)
        return std::uint16_t(integral);
    // NaN and the infinities have no remainder, and converting the resulting NaN to an integer
    // would be undefined.
    if (!std::isfinite(integral))
        return 0;
    double rest = std::fmod(integral, 65536.0);
    // fmod keeps the sign of its first operand, so -1 stays -1 here and needs one more 65536 to
    // become 65535.
    if (rest < 0)
        rest += 65536.0;
    return std::uint16_t(rest);
}

// Size and format are stored even when the result is false, so a failed call leaves an image with
// dimensions but no pixels.
bool TImageDataClass::Allocate(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t bits,
                               int bitCount)
{
    m_width = width;
    m_height = height;
    m_channels = channels;
    m_bits = bits;
    m_bitCount = bitCount;
    ResetRoi();
    // Swapping with an empty vector gives the old memory back before the new block is requested;
    // clear() would keep the capacity, and both images would have to fit at once.
    std::vector<std::uint16_t>().swap(m_pixels);
    if (width == 0 || height == 0 || !ImageLimits::Fits(width, height, sizeof(std::uint16_t)))
        return false;
    try {
        m_pixels.assign(std::size_t(width) * height, 0);
    } catch (const std::bad_alloc&) {
        std::vector<std::uint16_t>().swap(m_pixels);
        return false;
    }
    return true;
}

// Copies size, format, inversion flag and pixels. The region is reset to the whole image rather
// than copied, and the snapshot of this object stays as it was.
void TImageDataClass::Assign(const TImageDataClass* other)
{
    if (!other || other == this)
        return;
    m_inverted = other->m_inverted;
    // A source without a full set of pixels is not copied; the target gets a zeroed buffer of the
    // same dimensions, if that can be allocated.
    if (!other->HasPixels() || other->m_pixels.size() != std::size_t(other->m_width) * other->m_height) {
        Allocate(other->m_width, other->m_height, other->m_channels, other->m_bits, other->m_bitCount);
        return;
    }
    m_width = other->m_width;
    m_height = other->m_height;
    m_channels = other->m_channels;
    m_bits = other->m_bits;
    m_bitCount = other->m_bitCount;
    ResetRoi();
    try {
        m_pixels = other->m_pixels;
    } catch (const std::bad_alloc&) {
        // Running out of memory is not reported to the caller; it shows only as missing pixels,
        // which is why Rotate tests HasPixels after its copy.
        std::vector<std::uint16_t>().swap(m_pixels);
    }
}

void TImageDataClass::AssignWithSnapshot(const TImageDataClass* other)
{
    if (!other || other == this)
        return;
    Assign(other);
    std::vector<std::uint16_t>().swap(m_snapshot);
    // The flag drops before the copy and rises only after it has succeeded, so a failed allocation
    // leaves no snapshot instead of a half-described one.
    m_hasSnapshot = false;
    m_snapshotWidth = m_snapshotHeight = 0;
    if (!other->m_hasSnapshot)
        return;
    try {
        m_snapshot = other->m_snapshot;
    } catch (const std::bad_alloc&) {
        return;
    }
    m_snapshotWidth = other->m_snapshotWidth;
    m_snapshotHeight = other->m_snapshotHeight;
    m_hasSnapshot = true;
}

// Right and bottom are exclusive. Edges given in the wrong order are stored as they come, not
// swapped.
void TImageDataClass::SetRoi(int left, int top, int right, int bottom)
{
    m_roiLeft = std::max(left, 0);
    m_roiTop = std::max(top, 0);
    // Compared in 64 bits because the width is unsigned: a negative edge would otherwise turn into
    // a huge one and be clipped to the width.
    m_roiRight = int(std::min<std::int64_t>(right, m_width));
    m_roiBottom = int(std::min<std::int64_t>(bottom, m_height));
}

void TImageDataClass::ResetRoi()
{
    m_roiLeft = 0;
    m_roiTop = 0;
    m_roiRight = int(std::min<std::uint32_t>(m_width, 0x7FFFFFFF));
    m_roiBottom = int(std::min<std::uint32_t>(m_height, 0x7FFFFFFF));
}

// Clips again on each call, so the result fits the present size whatever edges are stored.
TImageDataClass::ClippedRegion TImageDataClass::Region() const
{
    ClippedRegion r { std::max(m_roiLeft, 0), std::max(m_roiTop, 0),
                      int(std::min<std::int64_t>(m_roiRight, m_width)),
                      int(std::min<std::int64_t>(m_roiBottom, m_height)) };
    // Without pixels the region gets zero width, so loops over it never touch the buffer.
    if (m_pixels.empty())
        r.right = r.left;
    return r;
}

// Keeps the dimensions beside the pixels, since the image itself may later change its shape, for
// example by a quarter turn.
bool TImageDataClass::MakeSnapshot()
{
    try {
        m_snapshot = m_pixels;
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_snapshotWidth = m_width;
    m_snapshotHeight = m_height;
    m_hasSnapshot = true;
    return true;
}

// Scans the whole buffer, not just the region, and keeps the result for GetMin and GetMax. With no
// pixels the minimum stays 65535 and the maximum 0.
void TImageDataClass::ComputeMinMax()
{
    std::uint16_t lo = 65535;
    std::uint16_t hi = 0;
    for (std::uint16_t v : m_pixels) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    m_min = lo;
    m_max = hi;
    m_statisticsValid = true;
}

std::uint16_t TImageDataClass::GetMin()
{
    if (!m_statisticsValid)
        ComputeMinMax();
    return m_min;
}

std::uint16_t TImageDataClass::GetMax()
{
    if (!m_statisticsValid)
        ComputeMinMax();
    return m_max;
}

// A depth not listed gives 0, and the interpolating getters, which clamp to this value, then
// return 0 as well.
std::uint16_t TImageDataClass::GetMaxValue() const
{
    switch (m_bits) {
    case 8:
    case 24:
        return 255;
    case 12:
        return 4095;
    case 16:
        return 65535;
    default:
        return 0;
    }
}

std::uint16_t TImageDataClass::GetPixel(int x, int y) const
{
    // Only the linear index is checked, not x against the width: in an image 10 wide, (10, 0) is
    // the same pixel as (0, 1). The 64-bit product keeps large images from overflowing.
    const std::int64_t index = std::int64_t(x) + std::int64_t(y) * m_width;
    if (index < 0 || std::uint64_t(index) >= m_pixels.size())
        return 0;
    return m_pixels[std::size_t(index)];
}

double TImageDataClass::GetPixelValue(int x, int y) const
{
    return GetPixel(x, y);
}

void TImageDataClass::SetPixel(int x, int y, std::uint16_t value)
{
    const std::int64_t index = std::int64_t(x) + std::int64_t(y) * m_width;
    if (index < 0 || std::uint64_t(index) >= m_pixels.size())
        return;
    m_pixels[std::size_t(index)] = value;
}

void TImageDataClass::GetRow(int x, int y, int count, std::uint16_t* out) const
{
    for (int i = 0; i < count; ++i)
        out[i] = GetPixel(x + i, y);
}

// The caller provides room for count values; positions whose index falls outside the buffer are
// filled with 0.
void TImageDataClass::GetColumn(int x, int y, int count, std::uint16_t* out) const
{
    for (int i = 0; i < count; ++i)
        out[i] = GetPixel(x, y + i);
}

void TImageDataClass::PutColumn(int x, int y, int count, const std::uint16_t* values)
{
    for (int i = 0; i < count; ++i)
        SetPixel(x, y + i, values[i]);
}

// Adds to the counts already in bins, so the caller clears them first. Pixel values index the
// array directly, which needs 65536 entries to cover them all.
void TImageDataClass::GetHistogram(std::uint32_t* bins) const
{
    const ClippedRegion r = Region();
    if (r.Empty())
        return;
    for (int y = r.top; y < r.bottom; ++y) {
        const std::uint16_t* row = m_pixels.data() + std::size_t(y) * m_width;
        for (int x = r.left; x < r.right; ++x)
            ++bins[row[x]];
    }
}

void TImageDataClass::ApplyTable(const std::vector<std::uint32_t>& table)
{
    const ClippedRegion r = Region();
    if (r.Empty() || table.empty())
        return;
    const std::size_t last = table.size() - 1;
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint16_t* row = m_pixels.data() + std::size_t(y) * m_width;
        // Pixels beyond the end of the table take its last entry, so a table may be shorter than
        // the pixel range.
        for (int x = r.left; x < r.right; ++x)
            row[x] = std::uint16_t(table[std::min<std::size_t>(row[x], last)]);
    }
}

// Equalizes with the square roots of the counts, which keeps a few very full bins from taking most
// of the output range. Each entry is the weight of all lower bins doubled plus its own weight
// once, scaled to the maximum. With counts of 4 at 0, 9 at 100 and 16 at 200 and a maximum of 200,
// the sum is 2 + 2 × (3 + 4) = 16 and the scale 12.5, so 100 maps to 5 × 12.5, rounded to 63, and
// 200 to 12 × 12.5 = 150.
void TImageDataClass::Equalize()
{
    if (Region().Empty())
        return;
    const double maximum = GetMax();
    std::vector<std::uint32_t> bins(kHistogramBins, 0);
    GetHistogram(bins.data());
    const int n = m_bits == 8 ? 255 : 65535;
    auto weight = [&bins](int i) {
        const std::uint32_t count = bins[std::size_t(i)];
        return count < 2 ? double(count) : std::sqrt(double(count));
    };
    double inner = 0;
    for (int i = 1; i <= n - 2; ++i)
        inner += weight(i);
    const double sum = weight(0) + 2 * inner + weight(n - 1);
    // Nothing to spread: an empty histogram below n would divide by zero.
    if (sum == 0)
        return;
    const double scale = maximum / sum;
    std::vector<std::uint32_t> table(std::size_t(n) + 1, 0);
    double running = weight(0);
    for (int i = 1; i <= n - 1; ++i) {
        // A bin's weight is added once before and once after its entry is taken, which places the
        // entry in the middle of the bin. At n - 1 the running value equals sum, so that entry
        // reaches the maximum.
        running += weight(i);
        table[std::size_t(i)] = std::uint32_t(std::int64_t(running * scale + 0.5));
        running += weight(i);
    }
    // The top value is outside the running sum and maps to itself.
    table[std::size_t(n)] = std::uint32_t(n);
    ApplyTable(table);
}

// Spreads the values occupied in the region linearly over 0 to the maximum of the whole image.
// With region values from 100 to 300 and an image maximum of 400, 150 becomes 50 / 200 × 400 =
// 100.
void TImageDataClass::Stretch()
{
    if (Region().Empty())
        return;
    const int maximum = GetMax();
    std::vector<std::uint32_t> bins(kHistogramBins, 0);
    GetHistogram(bins.data());
    int lo = 0;
    while (lo < 65535 && bins[std::size_t(lo)] == 0)
        ++lo;
    int hi = maximum;
    while (hi > 0 && bins[std::size_t(hi)] == 0)
        --hi;
    std::vector<std::uint32_t> table(std::size_t(maximum) + 1, 0);
    for (int j = 0; j <= maximum; ++j) {
        // Testing lo first also covers a region of one single value: lo equals hi, everything up
        // to it becomes 0, and the division is never reached with a zero divisor.
        if (j <= lo)
            table[std::size_t(j)] = 0;
        else if (j >= hi)
            table[std::size_t(j)] = std::uint32_t(maximum);
        else
            table[std::size_t(j)] = RoundToPixel(double(j - lo) / double(hi - lo) * maximum);
    }
    ApplyTable(table);
}

void TImageDataClass::Mean3x3()
{
    const ClippedRegion r = Region();
    if (r.Empty())
        return;
    // Neighbours must be read from an untouched copy, or pixels already averaged would leak into
    // the next sums.
    const std::vector<std::uint16_t> copy = m_pixels;
    const int w = int(m_width);
    const int h = int(m_height);
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            std::uint32_t sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                // Past the image border the edge pixel is repeated, so there are always nine
                // terms. Neighbours outside the region but inside the image are used as they are.
                const int yy = std::clamp(y + dy, 0, h - 1);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = std::clamp(x + dx, 0, w - 1);
                    sum += copy[std::size_t(xx) + std::size_t(yy) * m_width];
                }
            }
            // Adding 4 rounds to nearest: a sum of 13 gives 1 and 14 gives 2.
            m_pixels[std::size_t(x) + std::size_t(y) * m_width] = std::uint16_t((sum + 4) / 9);
        }
    }
}

// Mirrors values between the minimum and maximum of the whole image, even when only a region is
// changed: with 10 and 200, a pixel of 50 becomes 200 - 40 = 160.
void TImageDataClass::Invert()
{
    const ClippedRegion r = Region();
    if (r.Empty())
        return;
    const int lo = GetMin();
    const int hi = GetMax();
    for (int y = r.top; y < r.bottom; ++y) {
        std::uint16_t* row = m_pixels.data() + std::size_t(y) * m_width;
        for (int x = r.left; x < r.right; ++x)
            row[x] = std::uint16_t(std::clamp(hi - (int(row[x]) - lo), 0, hi));
    }
}

void TImageDataClass::FlipHorizontal()
{
    if (m_pixels.empty())
        return;
    for (std::uint32_t y = 0; y < m_height; ++y) {
        std::uint16_t* row = m_pixels.data() + std::size_t(y) * m_width;
        std::reverse(row, row + m_width);
    }
}

void TImageDataClass::FlipVertical()
{
    if (m_pixels.empty())
        return;
    // Half the height is enough since each step swaps two rows; with an odd height the middle row
    // stays in place.
    for (std::uint32_t i = 0; i < m_height / 2; ++i) {
        std::uint16_t* a = m_pixels.data() + std::size_t(i) * m_width;
        std::uint16_t* b = m_pixels.data() + std::size_t(m_height - 1 - i) * m_width;
        std::swap_ranges(a, a + m_width, b);
    }
}

// Zeroed image of another size in the same format; null when this one has no pixels or the
// allocation fails.
std::unique_ptr<TImageDataClass> TImageDataClass::EmptyLike(std::uint32_t width, std::uint32_t height) const
{
    if (m_pixels.empty())
        return nullptr;
    auto result = std::make_unique<TImageDataClass>();
    result->m_inverted = m_inverted;
    if (!result->Allocate(width, height, m_channels, m_bits, m_bitCount))
        return nullptr;
    return result;
}

// The right column, read downwards, becomes the top row: in an image 3 wide and 2 high, the new
// first pixel comes from index 2.
std::unique_ptr<TImageDataClass> TImageDataClass::Rotate90Left() const
{
    auto result = EmptyLike(m_height, m_width);
    if (!result)
        return nullptr;
    const std::size_t newWidth = m_height;
    for (std::uint32_t y = 0; y < m_width; ++y)
        for (std::uint32_t x = 0; x < m_height; ++x)
            result->m_pixels[x + y * newWidth] = m_pixels[(m_width - 1 - y) + std::size_t(x) * m_width];
    return result;
}

// The left column, read upwards, becomes the top row: in an image 3 wide and 2 high, the new first
// pixel comes from index 3.
std::unique_ptr<TImageDataClass> TImageDataClass::Rotate90Right() const
{
    auto result = EmptyLike(m_height, m_width);
    if (!result)
        return nullptr;
    const std::size_t newWidth = m_height;
    for (std::uint32_t y = 0; y < m_width; ++y)
        for (std::uint32_t x = 0; x < m_height; ++x)
            result->m_pixels[x + y * newWidth] = m_pixels[y + std::size_t(m_height - 1 - x) * m_width];
    return result;
}

// Swaps the pixels in without copying; the old ones go with the passed image. The region is reset
// because its edges belonged to the old shape.
void TImageDataClass::TakeOver(TImageDataClass& rotated)
{
    m_width = rotated.m_width;
    m_height = rotated.m_height;
    m_pixels.swap(rotated.m_pixels);
    ResetRoi();
}

// Quarter turns exchange width and height and move pixels exactly. Other angles keep the size, so
// corners turned outside are lost. If memory runs out, the image stays unchanged.
void TImageDataClass::Rotate(bool interpolate, double angle)
{
    if (m_pixels.empty() || angle == 0 || angle == 360)
        return;
    if (angle == 90 || angle == -270) {
        if (auto turned = Rotate90Left())
            TakeOver(*turned);
        return;
    }
    if (angle == -90 || angle == 270) {
        if (auto turned = Rotate90Right())
            TakeOver(*turned);
        return;
    }
    TImageDataClass copy;
    copy.Assign(this);
    if (!copy.HasPixels())
        return;
    const double theta = -angle / kDegreesPerRadian;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // Pixel positions run from 0 to width - 1, so the centre of 4 columns is 1.5, not 2.
    const double cx = (double(m_width) - 1) / 2;
    const double cy = (double(m_height) - 1) / 2;
    const double width = m_width;
    const double height = m_height;
    for (std::uint32_t y = 0; y < m_height; ++y) {
        for (std::uint32_t x = 0; x < m_width; ++x) {
            // Works backwards from each target pixel to its source position, so no target pixel is
            // left without a value.
            const double xs = cx + (x - cx) * c - (y - cy) * s;
            const double ys = cy + (x - cx) * s + (y - cy) * c;
            std::uint16_t value = 0;
            if (interpolate) {
                value = RoundToPixel(copy.GetBicubicInterpolatedPixel(xs, ys));
            } else if (xs >= -0.01 && xs < width && ys >= -0.01 && ys < height) {
                // Truncating after adding 0.5 picks the nearest pixel. The cap is needed at the
                // far edge: with a width of 100, 99.7 would give 100.
                const std::uint32_t px = std::min(std::uint32_t(xs + 0.5), m_width - 1);
                const std::uint32_t py = std::min(std::uint32_t(ys + 0.5), m_height - 1);
                value = copy.m_pixels[px + std::size_t(py) * m_width];
            }
            m_pixels[x + std::size_t(y) * m_width] = value;
        }
    }
}

// Cubic convolution weight for a distance t: 1 at 0, 0 at 1 and from 2 on, slightly negative in
// between. At 0.5 it is 0.5625 and at 1.5 it is -0.0625, so the four weights around a midpoint add
// up to 1.
double TImageDataClass::Cubic(double t)
{
    constexpr double a = 0.5;
    const double at = std::fabs(t);
    if (at < 1)
        return (a - 3 + (2 - a) * at) * (t * t) + 1;
    if (at < 2)
        return -a * (at * at * at) + 5 * a * (t * t) - 8 * a * at + 4 * a;
    return 0;
}

double TImageDataClass::GetInterpolatedPixel(double x, double y) const
{
    const double w = m_width;
    const double h = m_height;
    if (x < 0)
        x = 0;
    if (x >= w - 1)
        x = w - 1.001;
    if (y < 0)
        y = 0;
    if (y >= h - 1)
        y = h - 1.001;
    const int x0 = int(std::floor(x));
    const int y0 = int(std::floor(y));
    const double fx = x - x0;
    const double fy = y - y0;
    const double top = GetPixelValue(x0, y0) * (1 - fx) + GetPixelValue(x0 + 1, y0) * fx;
    const double bottom = GetPixelValue(x0, y0 + 1) * (1 - fx) + GetPixelValue(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

double TImageDataClass::GetBilinearInterpolatedPixel(double x, double y) const
{
    // Positions up to one pixel before the first row or column are accepted and pulled onto the
    // edge. The negated test also turns NaN away.
    if (!(x >= -1 && x < double(m_width) && y >= -1 && y < double(m_height)))
        return 0;
    return std::clamp(GetInterpolatedPixel(x, y), 0.0, double(GetMaxValue()));
}

double TImageDataClass::GetBicubicInterpolatedPixel(double x, double y) const
{
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    // The 4 × 4 neighbourhood must lie wholly inside: with a width of 100, px runs from 1 to 97.
    // Nearer the border the bilinear getter takes over.
    if (!(fx > 0 && fy > 0 && fx < double(m_width) - 2 && fy < double(m_height) - 2))
        return GetBilinearInterpolatedPixel(x, y);
    const int px = int(fx);
    const int py = int(fy);
    double sum = 0;
    for (int u = px - 1; u <= px + 2; ++u)
        for (int v = py - 1; v <= py + 2; ++v)
            sum += GetPixelValue(u, v) * Cubic(x - u) * Cubic(y - v);
    // The negative weights can push the sum below 0 or above the brightest neighbour at sharp
    // edges.
    return std::clamp(sum, 0.0, double(GetMaxValue()));
}

std::vector<double> TImageDataClass::ToDoubles() const
{
    return std::vector<double>(m_pixels.begin(), m_pixels.end());
}

void TImageDataClass::FromDoubles(const double* values)
{
    if (!values)
        return;
    for (std::size_t i = 0; i < m_pixels.size(); ++i)
        m_pixels[i] = RoundToPixel(values[i]);
}
