/*
 * Changes pixel bitmaps in memory: depth conversion, cutting and pasting, turns and flips,
 * neighbourhood filters, and tone and colour adjustments. Most functions work in place and leave a
 * bitmap of an unsuitable depth as it was. Where size or depth changes, the result is built in a
 * second bitmap and moved over the first only once it was allocated, so a failure keeps the old
 * picture. Filters that look at neighbours read from an untouched copy. Simple tone changes go
 * through MapSamples or MapPixels, which do the depth check for them.
 */
#include "imaging/load/ColourProcessing.h"

#include <QColor>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace ColourProcessing {

namespace {

// 24-bit RGB counts too, being three 8-bit samples per pixel; the filters tell the two apart by
// Channels() alone.
bool EightBitSamples(const PixelBitmap& b) { return b.BitCount() == 8 || b.BitCount() == 24; }

// Rounds to nearest before clamping, so 127.5 becomes 128, -3 becomes 0 and 261.5 becomes 255.
std::uint8_t ClampByte(double v)
{
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Applies f(sample) -> sample to every 8-bit sample.
template<typename F>
void MapSamples(PixelBitmap& bitmap, F f)
{
    if (!EightBitSamples(bitmap))
        return;
    std::uint8_t* p = bitmap.Data();
    for (std::size_t i = 0, n = bitmap.SizeInBytes(); i < n; ++i)
        p[i] = f(p[i]);
}

// Applies f(r, g, b) in place to every pixel of an RGB bitmap.
template<typename F>
void MapPixels(PixelBitmap& bitmap, F f)
{
    if (bitmap.BitCount() != 24)
        return;
    std::uint8_t* p = bitmap.Data();
    for (std::size_t i = 0, n = bitmap.SizeInBytes(); i + 2 < n; i += 3)
        f(p[i], p[i + 1], p[i + 2]);
}

// Repeats the border pixel beyond the edge: with size 10, -1 gives 0 and 10 gives 9. The size must
// be at least 1, or the clamp's bounds would be reversed.
int ClampIndex(int v, int size) { return std::clamp(v, 0, size - 1); }

// T must match the depth: 16-bit samples for 16, bytes for 8 and 24. Indexes then count samples,
// and y * width + x finds a pixel because rows have no padding.
template<typename T>
T* Samples(PixelBitmap& b) { return reinterpret_cast<T*>(b.Data()); }
template<typename T>
const T* Samples(const PixelBitmap& b) { return reinterpret_cast<const T*>(b.Data()); }

// Walks the target and fetches each pixel from its source place, so nothing is resampled. For a
// 3×2 source and one quarter, the target is 2×3 and its (0, 0) comes from (2, 0), the top right
// corner.
template<typename T>
PixelBitmap QuarterTurn(const PixelBitmap& src, int quarters)
{
    const int w = src.Width();
    const int h = src.Height();
    const int c = src.Channels();
    PixelBitmap dst;
    const bool swap = quarters % 2 != 0;
    if (!dst.Allocate(swap ? h : w, swap ? w : h, c, src.BitCount()))
        return dst;
    const T* s = Samples<T>(src);
    T* d = Samples<T>(dst);
    const int dw = dst.Width();
    for (int y = 0; y < dst.Height(); ++y) {
        for (int x = 0; x < dw; ++x) {
            int sx = x, sy = y;
            switch (quarters) {
            case 1: sx = w - 1 - y; sy = x; break;         // counter-clockwise
            case 2: sx = w - 1 - x; sy = h - 1 - y; break;
            case 3: sx = y; sy = h - 1 - x; break;         // clockwise
            default: break;
            }
            std::memcpy(d + (std::size_t(y) * dw + x) * c, s + (std::size_t(sy) * w + sx) * c, sizeof(T) * c);
        }
    }
    return dst;
}

// Weight of a pixel at distance t: 1 at 0, and 0 at 1 and 2, so a position exactly on a pixel
// returns that pixel. Halfway between two, the four weights are -0.0625, 0.5625, 0.5625 and
// -0.0625, which sum to 1. The negative ones can push a result out of range, so the caller must
// clamp.
double Cubic(double t)
{
    // Catmull-Rom (a = -0.5).
    t = std::abs(t);
    if (t < 1)
        return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2)
        return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

// Samples src bicubically at (x, y) for channel ch; false outside the image.
template<typename T>
bool SampleBicubic(const PixelBitmap& src, double x, double y, int ch, double* out)
{
    const int w = src.Width(), h = src.Height(), c = src.Channels();
    // Pixel centres lie on whole numbers, so a row of 4 pixels covers -0.5 to 3.5.
    if (x < -0.5 || y < -0.5 || x > w - 0.5 || y > h - 0.5)
        return false;
    const T* s = Samples<T>(src);
    const int ix = int(std::floor(x)), iy = int(std::floor(y));
    double sum = 0;
    // Takes the 4×4 pixels around the point: for x = 2.3 the columns 1 to 4. Columns and rows
    // beyond the edge repeat the border, while the weights still use the unclamped position.
    for (int j = -1; j <= 2; ++j) {
        const double wy = Cubic(y - (iy + j));
        const int yy = ClampIndex(iy + j, h);
        for (int i = -1; i <= 2; ++i) {
            const double wx = Cubic(x - (ix + i));
            sum += wx * wy * s[(std::size_t(yy) * w + ClampIndex(ix + i, w)) * c + ch];
        }
    }
    *out = sum;
    return true;
}

// Goes from each target pixel back to the source, which leaves no holes, with the centres of both
// bitmaps laid on each other.
template<typename T>
PixelBitmap RotateFree(const PixelBitmap& src, double angleDegrees, unsigned background, int outW, int outH)
{
    PixelBitmap dst;
    if (!dst.Allocate(outW, outH, src.Channels(), src.BitCount()))
        return dst;
    const double a = angleDegrees * std::numbers::pi / 180.0;
    const double cs = std::cos(a), sn = std::sin(a);
    const double cxs = (src.Width() - 1) / 2.0, cys = (src.Height() - 1) / 2.0;
    const double cxd = (outW - 1) / 2.0, cyd = (outH - 1) / 2.0;
    const int c = src.Channels();
    const double maxValue = sizeof(T) == 2 ? 65535.0 : 255.0;
    T* d = Samples<T>(dst);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            // Inverse of a counter-clockwise turn on screen (y grows downward).
            const double dx = x - cxd, dy = y - cyd;
            // At 90 degrees this gives sx = cxs - dy and sy = cys + dx, the same direction as case
            // 1 of QuarterTurn.
            const double sx = cs * dx - sn * dy + cxs;
            const double sy = sn * dx + cs * dy + cys;
            for (int ch = 0; ch < c; ++ch) {
                double v;
                if (!SampleBicubic<T>(src, sx, sy, ch, &v)) {
                    // The background is read as 0xRRGGBB: channel 0 shifts by 16, channel 2 by 0,
                    // and gray takes the lowest byte. For 16 bits, 257 stretches the byte over the
                    // full range, 255 becoming 65535.
                    const unsigned byte = c == 3 ? (background >> (16 - 8 * ch)) & 0xFF : background & 0xFF;
                    v = sizeof(T) == 2 ? byte * 257.0 : byte;
                }
                d[(std::size_t(y) * outW + x) * c + ch] = T(std::clamp(std::round(v), 0.0, maxValue));
            }
        }
    }
    return dst;
}

// Multiples of 90 degrees take the exact path, all other angles the bicubic one. 1-bit bitmaps are
// left unturned.
void RotateAny(PixelBitmap& bitmap, double angle, unsigned background, bool keepSize)
{
    if (bitmap.IsEmpty() || (bitmap.BitCount() != 8 && bitmap.BitCount() != 16 && bitmap.BitCount() != 24))
        return;
    const double turns = angle / 90.0;
    if (std::abs(turns - std::round(turns)) < 1e-12) {
        // Brings any number of turns into 0 to 3, negative ones included: -90 degrees is -1, then
        // 3; 450 degrees is 5, then 1.
        const int quarters = int(((std::llround(turns) % 4) + 4) % 4);
        if (quarters == 0)
            return;
        PixelBitmap turned = bitmap.BitCount() == 16 ? QuarterTurn<std::uint16_t>(bitmap, quarters)
                                                      : QuarterTurn<std::uint8_t>(bitmap, quarters);
        if (!turned.IsEmpty())
            bitmap = std::move(turned);
        return;
    }
    int w = bitmap.Width(), h = bitmap.Height();
    if (!keepSize) {
        const double a = angle * std::numbers::pi / 180.0;
        const double cs = std::abs(std::cos(a)), sn = std::abs(std::sin(a));
        // Bounding box of the turned picture: 100×50 at 30 degrees needs 111.6 by 93.3, so 112×94.
        // Subtracting 1e-9 keeps floating-point noise above a whole number from adding an empty
        // column or row.
        w = std::max(1, int(std::ceil(bitmap.Width() * cs + bitmap.Height() * sn - 1e-9)));
        h = std::max(1, int(std::ceil(bitmap.Width() * sn + bitmap.Height() * cs - 1e-9)));
    }
    PixelBitmap turned = bitmap.BitCount() == 16 ? RotateFree<std::uint16_t>(bitmap, angle, background, w, h)
                                                  : RotateFree<std::uint8_t>(bitmap, angle, background, w, h);
    if (!turned.IsEmpty())
        bitmap = std::move(turned);
}

// The weights sum to 1, so an RGB pixel with equal channels gives the same value as a gray sample.
double Luminance(const std::uint8_t* p, int channels)
{
    return channels == 3 ? 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] : p[0];
}

} // namespace

// Accepts any depth, but only 1 and 16 bits are converted; ToRgb relies on 8 and 24 passing
// through.
void ToEightBit(PixelBitmap& bitmap)
{
    if (bitmap.IsEmpty() || (bitmap.BitCount() != 1 && bitmap.BitCount() != 16))
        return;
    PixelBitmap eight;
    if (!eight.Allocate(bitmap.Width(), bitmap.Height(), 1, 8))
        return;
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* line = eight.Line(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
            const std::uint16_t v = bitmap.GrayAt(x, y);
            // A set bit becomes 255; a 16-bit value keeps its high byte, so 0x12FF becomes 0x12.
            line[x] = bitmap.BitCount() == 1 ? (v ? 255 : 0) : std::uint8_t(v >> 8);
        }
    }
    bitmap = std::move(eight);
}

void ToRgb(PixelBitmap& bitmap)
{
    ToEightBit(bitmap);
    // Stops here for a bitmap that is already RGB, and also when ToEightBit could not allocate;
    // callers that need RGB must check BitCount afterwards.
    if (bitmap.IsEmpty() || bitmap.BitCount() != 8)
        return;
    PixelBitmap rgb;
    if (!rgb.Allocate(bitmap.Width(), bitmap.Height(), 3, 24))
        return;
    const std::uint8_t* s = bitmap.Data();
    std::uint8_t* d = rgb.Data();
    for (std::size_t i = 0, n = bitmap.SizeInBytes(); i < n; ++i)
        d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = s[i];
    bitmap = std::move(rgb);
}

// The rectangle is cut to the bitmap first. The result is empty when nothing is left, when
// allocation fails, or for 1 bit, whose pixels need not start on a byte.
PixelBitmap CopyRect(const PixelBitmap& bitmap, const HalfOpenRect& rect)
{
    const int left = std::max(0, rect.left), top = std::max(0, rect.top);
    const int right = std::min(bitmap.Width(), rect.right), bottom = std::min(bitmap.Height(), rect.bottom);
    PixelBitmap part;
    if (right <= left || bottom <= top || bitmap.BitCount() == 1)
        return part;
    if (!part.Allocate(right - left, bottom - top, bitmap.Channels(), bitmap.BitCount()))
        return part;
    // Bytes per whole pixel, all channels included: 1, 2 or 3.
    const std::size_t bpp = std::size_t(bitmap.BitCount() / 8);
    for (int y = top; y < bottom; ++y)
        std::memcpy(part.Line(y - top), bitmap.Line(y) + left * bpp, std::size_t(right - left) * bpp);
    return part;
}

// Both bitmaps must have the same format, and left and top may be negative. With left = -3 and a
// part 10 wide on a wider bitmap, columns 0 to 6 are written, starting from the part's column 3.
void DrawAt(PixelBitmap& bitmap, const PixelBitmap& part, int left, int top)
{
    if (part.BitCount() != bitmap.BitCount() || part.Channels() != bitmap.Channels() || bitmap.BitCount() == 1)
        return;
    const std::size_t bpp = std::size_t(bitmap.BitCount() / 8);
    const int x0 = std::max(0, left), x1 = std::min(bitmap.Width(), left + part.Width());
    if (x1 <= x0)
        return;
    for (int y = std::max(0, top); y < std::min(bitmap.Height(), top + part.Height()); ++y)
        std::memcpy(bitmap.Line(y) + x0 * bpp, part.Line(y - top) + (x0 - left) * bpp, std::size_t(x1 - x0) * bpp);
}

// The kernel runs row by row from the top left and is applied unflipped. The sum is divided by the
// divisor, so nine ones with divisor 9 give the mean; negative results become 0.
void Convolve3x3(PixelBitmap& bitmap, const int (&kernel)[9], int divisor)
{
    if (!EightBitSamples(bitmap) || bitmap.IsEmpty() || divisor == 0)
        return;
    // Pixels already written are still needed as neighbours of later ones, so reading must go on
    // from the old values.
    const PixelBitmap src = bitmap;
    const int w = src.Width(), h = src.Height(), c = src.Channels();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = bitmap.Line(y);
        for (int x = 0; x < w; ++x) {
            for (int ch = 0; ch < c; ++ch) {
                int sum = 0;
                for (int j = -1; j <= 1; ++j) {
                    const std::uint8_t* line = src.Line(ClampIndex(y + j, h));
                    for (int i = -1; i <= 1; ++i)
                        sum += kernel[(j + 1) * 3 + (i + 1)] * line[ClampIndex(x + i, w) * c + ch];
                }
                out[x * c + ch] = ClampByte(double(sum) / divisor);
            }
        }
    }
}

void Negative(PixelBitmap& bitmap)
{
    MapSamples(bitmap, [](std::uint8_t v) { return std::uint8_t(255 - v); });
}

// False means only that cancel was set. An empty overlap returns before the conversion; otherwise
// the whole bitmap becomes RGB, though only the rectangle is coloured.
bool FalseColour(PixelBitmap& bitmap, const HalfOpenRect& rect, const std::atomic_bool* cancel)
{
    const int left = std::max(0, rect.left), top = std::max(0, rect.top);
    const int right = std::min(bitmap.Width(), rect.right), bottom = std::min(bitmap.Height(), rect.bottom);
    if (right <= left || bottom <= top)
        return true;
    std::array<std::array<std::uint8_t, 3>, 256> table {};
    for (int i = 0; i < 256; ++i) {
        // Runs from red through green to blue: 0 gives (255, 0, 0), 127 (1, 254, 0), 128 (0, 255,
        // 1) and 255 (0, 1, 255).
        table[std::size_t(i)] = i < 128 ? std::array<std::uint8_t, 3> { std::uint8_t(255 - 2 * i), std::uint8_t(2 * i), 0 }
                                         : std::array<std::uint8_t, 3> { 0, std::uint8_t(511 - 2 * i), std::uint8_t(2 * i - 255) };
    }
    ToRgb(bitmap);
    if (bitmap.BitCount() != 24)
        return true;
    for (int y = top; y < bottom; ++y) {
        std::uint8_t* line = bitmap.Line(y);
        for (int x = left; x < right; ++x) {
            // Looks up by the first channel, which after ToRgb holds the gray value of a formerly
            // gray picture.
            const auto& entry = table[line[3 * x]];
            std::memcpy(line + 3 * x, entry.data(), 3);
        }
        // Checked once a row; the rows coloured so far stay coloured after a cancel.
        if (cancel && cancel->load())
            return false;
    }
    return true;
}

void FlipHorizontal(PixelBitmap& bitmap)
{
    if (bitmap.IsEmpty())
        return;
    // Eight pixels share a byte at 1 bit, so they are swapped one by one instead of as byte
    // ranges.
    if (bitmap.BitCount() == 1) {
        for (int y = 0; y < bitmap.Height(); ++y) {
            for (int x = 0; x < bitmap.Width() / 2; ++x) {
                const std::uint16_t a = bitmap.GrayAt(x, y), b = bitmap.GrayAt(bitmap.Width() - 1 - x, y);
                bitmap.SetGrayAt(x, y, b);
                bitmap.SetGrayAt(bitmap.Width() - 1 - x, y, a);
            }
        }
        return;
    }
    const int bpp = bitmap.BitCount() / 8;
    // Swaps whole pixels, which keeps the R G B order. Going only to half the width avoids
    // swapping back: at width 5, column 2 stays.
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* line = bitmap.Line(y);
        for (int x = 0; x < bitmap.Width() / 2; ++x)
            std::swap_ranges(line + x * bpp, line + (x + 1) * bpp, line + (bitmap.Width() - 1 - x) * bpp);
    }
}

// Swaps whole rows, so it works for every depth, 1 bit included, and an odd middle row stays where
// it is.
void FlipVertical(PixelBitmap& bitmap)
{
    for (int y = 0; y < bitmap.Height() / 2; ++y)
        std::swap_ranges(bitmap.Line(y), bitmap.Line(y) + bitmap.BytesPerLine(), bitmap.Line(bitmap.Height() - 1 - y));
}

void Rotate(PixelBitmap& bitmap, double angleDegrees, unsigned background)
{
    RotateAny(bitmap, angleDegrees, background, false);
}

void RotateAndCrop(PixelBitmap& bitmap, double angleDegrees, double rate)
{
    if (angleDegrees == 0 || bitmap.IsEmpty())
        return;
    // The original size must be taken before RotateAny replaces the bitmap, as the crop keeps
    // these proportions.
    const int w = bitmap.Width(), h = bitmap.Height();
    RotateAny(bitmap, angleDegrees, 0, false);
    // Largest rectangle of aspect w:h inside a w×h rectangle turned by the angle.
    const double a = std::abs(std::fmod(angleDegrees, 180.0)) * std::numbers::pi / 180.0;
    const double cs = std::abs(std::cos(a)), sn = std::abs(std::sin(a));
    // The scaled rectangle, seen from the turned picture, must fit both sides. A 100×100 picture
    // at 45 degrees gives 100 / 141.4 = 0.707.
    const double scale = std::min(double(w) / (w * cs + h * sn), double(h) / (w * sn + h * cs));
    // The rate cuts deeper, up to half: at 0 the 0.707 stays and leaves 70 - 2 = 68 pixels, at 1
    // it becomes 0.354 and leaves 33.
    const double keep = scale * (1.0 - std::clamp(rate, 0.0, 1.0) * 0.5);
    // A pixel less on each side keeps the resampled border out of the result.
    const int cw = std::max(1, int(std::floor(w * keep)) - 2), ch = std::max(1, int(std::floor(h * keep)) - 2);
    const int left = (bitmap.Width() - cw) / 2, top = (bitmap.Height() - ch) / 2;
    PixelBitmap part = CopyRect(bitmap, HalfOpenRect(left, top, left + cw, top + ch));
    if (!part.IsEmpty())
        bitmap = std::move(part);
}

// Stretches each channel on its own to the full range, so the balance between colours can change.
void AutoEnhance(PixelBitmap& bitmap)
{
    if (!EightBitSamples(bitmap) || bitmap.IsEmpty())
        return;
    const int c = bitmap.Channels();
    const std::size_t pixels = std::size_t(bitmap.Width()) * bitmap.Height();
    std::uint8_t* p = bitmap.Data();
    for (int ch = 0; ch < c; ++ch) {
        std::array<std::size_t, 256> histogram {};
        for (std::size_t i = 0; i < pixels; ++i)
            ++histogram[p[i * c + ch]];
        // Half a percent of the pixels may be lost at either end: 100 of 20000. Below 200 pixels
        // this is 0, and only unused values are skipped.
        const std::size_t cut = pixels / 200;
        int low = 0, high = 255;
        // Stops at the first value where the running sum exceeds the cut: with a cut of 100 and
        // counts 60, 30, 50, low becomes 2.
        for (std::size_t sum = 0; low < 255 && (sum += histogram[std::size_t(low)]) <= cut;)
            ++low;
        for (std::size_t sum = 0; high > 0 && (sum += histogram[std::size_t(high)]) <= cut;)
            --high;
        // A channel with a single value would divide by zero below; it stays as it is.
        if (high <= low)
            continue;
        // With low 50 and high 200, a sample of 125 becomes 127.5, rounded to 128; samples outside
        // are clamped to 0 or 255.
        for (std::size_t i = 0; i < pixels; ++i)
            p[i * c + ch] = ClampByte((p[i * c + ch] - low) * 255.0 / (high - low));
    }
}

void Median5x5(PixelBitmap& bitmap)
{
    if (!EightBitSamples(bitmap) || bitmap.IsEmpty())
        return;
    const PixelBitmap src = bitmap;
    const int w = src.Width(), h = src.Height(), c = src.Channels();
    std::array<std::uint8_t, 25> window {};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int ch = 0; ch < c; ++ch) {
                std::size_t n = 0;
                for (int j = -2; j <= 2; ++j) {
                    for (int i = -2; i <= 2; ++i)
                        window[n++] = src.Line(ClampIndex(y + j, h))[ClampIndex(x + i, w) * c + ch];
                }
                // Puts the 13th smallest of the 25 in the middle without a full sort. It also
                // reorders the window, which is refilled for every sample.
                std::nth_element(window.begin(), window.begin() + 12, window.end());
                bitmap.Line(y)[x * c + ch] = window[12];
            }
        }
    }
}

// Takes brightness as height and shades the picture as a relief lit by a lamp above (lightX,
// lightY), which may lie outside it.
void BumpMap(PixelBitmap& bitmap, int lightX, int lightY, int depthPercent)
{
    if (!EightBitSamples(bitmap) || bitmap.IsEmpty())
        return;
    const PixelBitmap src = bitmap;
    const int w = src.Width(), h = src.Height(), c = src.Channels();
    const double depth = depthPercent / 100.0;
    // At least 1.5, so the vector to the lamp never has length zero, even right below it.
    const double lampHeight = std::max(w, h) / 2.0 + 1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double gx = Luminance(src.Line(y) + ClampIndex(x + 1, w) * c, c)
                              - Luminance(src.Line(y) + ClampIndex(x - 1, w) * c, c);
            const double gy = Luminance(src.Line(ClampIndex(y + 1, h)) + x * c, c)
                              - Luminance(src.Line(ClampIndex(y - 1, h)) + x * c, c);
            // Surface normal of the height map and the direction to the lamp.
            double nx = -gx * depth / 2, ny = -gy * depth / 2, nz = 1;
            // The differences span two pixels, hence the halved slope above; a depth of 0 leaves a
            // flat surface.
            const double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            double lx = lightX - x, ly = lightY - y, lz = lampHeight;
            const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
            const double light = std::max(0.0, (nx * lx + ny * ly + nz * lz) / (nl * ll));
            // Slopes facing away keep a quarter of their brightness. Flat ground right under the
            // lamp gets 1.25, so 100 becomes 125.
            const double factor = 0.25 + light;
            for (int ch = 0; ch < c; ++ch)
                bitmap.Line(y)[x * c + ch] = ClampByte(src.Line(y)[x * c + ch] * factor);
        }
    }
}

// Pulls the local mean and contrast around each sample towards the given targets. The window is a
// radius, so 2 means 5×5 samples, and the work grows with its square.
void Wallis(PixelBitmap& bitmap, int window, int meanPercent, int stdevPercent, int gainPercent, int edgePercent,
            int limitPercent)
{
    if (!EightBitSamples(bitmap) || bitmap.IsEmpty())
        return;
    const PixelBitmap src = bitmap;
    const int w = src.Width(), h = src.Height(), c = src.Channels(), r = std::max(1, window);
    const double targetMean = 255.0 * meanPercent / 100.0, targetSpread = 128.0 * stdevPercent / 100.0;
    const double gain = gainPercent / 10.0, edge = std::clamp(edgePercent / 100.0, 0.0, 1.0);
    const double limit = 255.0 * limitPercent / 100.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int ch = 0; ch < c; ++ch) {
                double sum = 0, sumSq = 0;
                int n = 0;
                for (int j = -r; j <= r; ++j) {
                    for (int i = -r; i <= r; ++i) {
                        const double v = src.Line(ClampIndex(y + j, h))[ClampIndex(x + i, w) * c + ch];
                        sum += v;
                        sumSq += v * v;
                        ++n;
                    }
                }
                // Rounding can make the variance of an even area slightly negative; the max keeps
                // the root from returning NaN.
                const double m = sum / n, s = std::sqrt(std::max(0.0, sumSq / n - m * m));
                const double v = src.Line(y)[x * c + ch];
                // The deviation is amplified by nearly the full gain in even areas and less where
                // the spread is large. With gain 2, target spread 64, mean 100 and spread 20, a
                // sample of 120 deviates by 24.6 instead of 20.
                double out = (v - m) * gain * targetSpread / (gain * s + targetSpread) + edge * targetMean
                             + (1 - edge) * m;
                // Bounds the change against the old sample: 20 percent allows 51 either way. The
                // limit must not be negative, as clamp needs ordered bounds.
                out = std::clamp(out, v - limit, v + limit);
                bitmap.Line(y)[x * c + ch] = ClampByte(out);
            }
        }
    }
}

void HslVariation(PixelBitmap& bitmap, int hue, int saturation, int luminance)
{
    if (hue == 0 && saturation == 0 && luminance == 0)
        return;
    // Gray has no hue or saturation, so only the luminance applies. Positive values go that share
    // of the way to white, negative ones to black: 0.4 becomes 0.7 at +50 and 0.2 at -50.
    if (bitmap.BitCount() == 8) {
        MapSamples(bitmap, [&](std::uint8_t v) {
            const double l = v / 255.0;
            return ClampByte(255.0 * (luminance >= 0 ? l + (1 - l) * luminance / 100.0 : l * (1 + luminance / 100.0)));
        });
        return;
    }
    MapPixels(bitmap, [&](std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
        QColor colour = QColor::fromRgb(r, g, b).toHsl();
        float h, s, l;
        colour.getHslF(&h, &s, &l);
        // Qt reports hue -1 for colours without one; their saturation is 0, so the replacement
        // does not show.
        if (h < 0)
            h = 0;
        // Adding 10 whole turns keeps fmod's argument positive for negative shifts: 0.1 with -90
        // degrees gives 9.85, then 0.85.
        h = float(std::fmod(h + hue / 360.0 + 10.0, 1.0));
        s = float(std::clamp(s * (1.0 + saturation / 100.0), 0.0, 1.0));
        l = float(luminance >= 0 ? l + (1 - l) * luminance / 100.0 : l * (1 + luminance / 100.0));
        colour.setHslF(h, s, std::clamp(l, 0.0f, 1.0f));
        const QColor rgb = colour.toRgb();
        r = std::uint8_t(rgb.red());
        g = std::uint8_t(rgb.green());
        b = std::uint8_t(rgb.blue());
    });
}

void AdjustTemperature(PixelBitmap& bitmap, int kelvin)
{
    if (kelvin <= 0 || bitmap.BitCount() != 24)
        return;
    // Black-body white by a fitted curve (good within 1000..40000 K).
    const auto white = [](double k) {
        const double t = std::clamp(k, 1000.0, 40000.0) / 100.0;
        double r, g, b;
        if (t <= 66) {
            r = 255;
            g = 99.4708025861 * std::log(t) - 161.1195681661;
            b = t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
        } else {
            r = 329.698727446 * std::pow(t - 60, -0.1332047592);
            g = 288.1221695283 * std::pow(t - 60, -0.0755148492);
            b = 255;
        }
        // The lower bound of 1 keeps the divisions by neutral below from meeting zero.
        return std::array<double, 3> { std::clamp(r, 1.0, 255.0), std::clamp(g, 1.0, 255.0), std::clamp(b, 1.0, 255.0) };
    };
    // Only the ratio to 6500 K counts, so 6500 changes nothing. At 3000 K red stays and blue falls
    // to about 0.44, 200 becoming 88.
    const auto target = white(kelvin), neutral = white(6500);
    MapPixels(bitmap, [&](std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
        r = ClampByte(r * target[0] / neutral[0]);
        g = ClampByte(g * target[1] / neutral[1]);
        b = ClampByte(b * target[2] / neutral[2]);
    });
}

void BrightnessContrast(PixelBitmap& bitmap, int brightness, int contrast)
{
    if (brightness == 0 && contrast == 0)
        return;
    MapSamples(bitmap, [&](std::uint8_t v) {
        // Contrast turns around 128, and -100 makes everything 128 before brightness is added.
        // With contrast 50 and brightness -10, 100 becomes 60.5, rounded to 61.
        return ClampByte((v - 128.0) * (100.0 + contrast) / 100.0 + 128.0 + brightness * 255.0 / 100.0);
    });
}

void Gamma(PixelBitmap& bitmap, double gamma)
{
    if (gamma <= 0 || gamma == 1.0)
        return;
    // Each of the 256 values needs pow only once. Gamma above 1 brightens: at 2, 64 becomes 128,
    // while 0 and 255 stay.
    std::array<std::uint8_t, 256> table {};
    for (int i = 0; i < 256; ++i)
        table[std::size_t(i)] = ClampByte(255.0 * std::pow(i / 255.0, 1.0 / gamma));
    MapSamples(bitmap, [&](std::uint8_t v) { return table[v]; });
}

} // namespace ColourProcessing
