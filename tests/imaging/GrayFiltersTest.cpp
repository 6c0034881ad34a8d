/*
 * Checks the gray filters against plain reference code kept here, which works on whole arrays of
 * doubles, one line or one value at a time. The blur reference builds a kernel, blurs the rows,
 * then the columns, and the filter must match it pixel for pixel at various thread counts, sizes
 * and regions. The window tests do the same with ByFormula, which maps one value at a time. In
 * each case the input is set on the filter first, then the region if there is one, and only then
 * is the filter run, because it works on the pixels and region of its source.
 */
#include "imaging/gray/TGaussFilterClass.h"
#include "imaging/gray/TImageDataFilterProcessClass.h"
#include "imaging/gray/TUnsharpMaskClass.h"
#include "imaging/gray/TWindowLevelClass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

// ---- plain reference blur: one line at a time on a whole array of doubles --

struct RefKernel {
    std::vector<double> value;
    // running[i] is the sum of the weights farther out than i. Near a border it stands for the
    // part of the kernel that hangs over the end of the line, so one multiplication with the edge
    // pixel replaces all those terms.
    std::vector<double> running;
    // Number of weights on one side, centre included: value[0] is the centre and value[k - 1] the
    // outermost, so the full kernel spans 2k - 1 points.
    int k = 0;
};

RefKernel RefGaussianKernel(double sigma, double accuracy, int maxLength)
{
    RefKernel g;
    // The Gauss curve falls to the given accuracy at sigma × sqrt(-2 ln accuracy). With 0.01 the
    // factor is 3.035, so sigma 2 gives ceil(6.07) + 1 = 8 weights and sigma 8 gives 26.
    int k = int(std::ceil(sigma * std::sqrt(-2 * std::log(accuracy))) + 1);
    // The limit comes from the line length and may be tiny for thin images; it is never taken
    // below 50, so short lines still get a usable kernel.
    if (maxLength < 50)
        maxLength = 50;
    if (k > maxLength)
        k = maxLength;
    g.k = k;
    g.value.resize(std::size_t(k));
    g.running.resize(std::size_t(k));
    for (int i = 0; i < k; ++i)
        g.value[std::size_t(i)] = std::exp(-0.5 * i * i / (sigma * sigma));
    // Cut off at k, the curve would end in a step. The tail is therefore replaced by a parabola
    // that reaches zero at k. A kernel stopped by maxLength keeps its plain curve.
    if (k < maxLength && k > 3) {
        double slope = DBL_MAX;
        int r = k;
        // Walks inwards from the end and looks for the flattest parabola (slope × (k - r))²
        // through one of the weights. The first rise ends the search, which leaves r one step
        // inside the best point. For sigma 8 (k = 26) the smallest slope, about 0.0349, is found
        // at 19 and the loop stops at r = 18.
        while (r > k / 2) {
            r = r - 1;
            const double a = std::sqrt(g.value[std::size_t(r)]) / (k - r);
            if (a < slope)
                slope = a;
            else
                break;
        }
        // The parabola meets the curve at r + 1, so only the weights beyond that point change. For
        // sigma 8 these are 20 to 25; weight 25 drops from about 0.0076 to 0.0012.
        for (int j = r + 2; j < k; ++j)
            g.value[std::size_t(j)] = double((k - j) * (k - j)) * (slope * slope);
    }
    double s;
    // A complete kernel is divided by its own sum, the centre counted once and the sides twice, so
    // a constant image stays constant. A limited kernel lacks part of the curve; it is divided by
    // the area of the whole curve instead, and the missing part ends up in running.
    if (k < maxLength) {
        double rest = 0;
        for (int i = 1; i < k; ++i)
            rest += g.value[std::size_t(i)];
        s = g.value[0] + 2 * rest;
    } else {
        s = sigma * std::sqrt(6.283185307179586);
    }
    // Starts at the normalised centre plus one side, since (1 - c) / 2 + c = 0.5 + 0.5c. Taking
    // away the weights up to i then leaves the sum of those beyond i.
    double rs = 0.5 + 0.5 * g.value[0] / s;
    for (int i = 0; i < k; ++i) {
        g.value[std::size_t(i)] = g.value[std::size_t(i)] / s;
        rs = rs - g.value[std::size_t(i)];
        g.running[std::size_t(i)] = rs;
    }
    return g;
}

// Weights for reducing a line by the factor r: a quadratic B-spline three reduced points wide,
// sampled r times per reduced point. The division by r makes the weights sum to 1. For r = 2 this
// gives 0, 0.0625, 0.25, 0.375, 0.25, 0.0625.
std::vector<double> RefDownscaleKernel(int r)
{
    std::vector<double> d(std::size_t(3 * r), 0.0);
    const int m = 3 * r / 2;
    for (int i = 0; i <= r / 2; ++i) {
        const double x = double(i) / r;
        d[std::size_t(m + i)] = (0.75 - x * x) / r;
        d[std::size_t(m - i)] = (0.75 - x * x) / r;
    }
    // The outer pieces of the spline, from half a reduced point to one and a half. The upper limit
    // differs for even and odd r so that m - i never goes below index 0: for r = 2 it is 2 with m
    // = 3, for r = 3 it is 4 with m = 4.
    for (int i = r / 2 + 1; i <= (3 * r + 1) / 2 - 1; ++i) {
        const double x = double(i) / r;
        d[std::size_t(m + i)] = (0.125 + 0.5 * (x - 1) * (x - 2)) / r;
        d[std::size_t(m - i)] = (0.125 + 0.5 * (x - 1) * (x - 2)) / r;
    }
    return d;
}

// Weights for going back to full length: a cubic B-spline four reduced points wide. There is no
// division by r, because the four weights used for one output point lie r apart and already sum to
// 1; for r = 2 and offset 0 they are 0, 1/6, 2/3, 1/6.
std::vector<double> RefUpscaleKernel(int r)
{
    std::vector<double> u(std::size_t(4 * r), 0.0);
    for (int i = 0; i < r; ++i) {
        const double x = double(i) / r;
        u[std::size_t(2 * r + i)] = u[std::size_t(2 * r - i)] = 2.0 / 3.0 - x * x * (1 - 0.5 * x);
    }
    for (int i = r; i < 2 * r; ++i) {
        const double x = double(i) / r;
        u[std::size_t(2 * r + i)] = u[std::size_t(2 * r - i)] = (2 - x) * (2 - x) * (2 - x) / 6;
    }
    u[0] = 0;
    return u;
}

// Convolves one line of length L and writes only the points from writeStart up to, not including,
// writeEnd. Beyond its ends the line counts as continued with its first and last value. The three
// loops cover the left border, the free middle and the right border.
void RefConvolveLine(const std::vector<double>& in, int L, const RefKernel& g, int writeStart, int writeEnd,
                     std::vector<double>& out)
{
    const int k = g.k;
    const double first = in[0];
    const double last = in[std::size_t(L - 1)];
    // Sums the terms whose points lie inside the line and adds the two neighbours before
    // multiplying. Terms outside are left out here; the callers make up for them with running.
    auto core = [&](int i) {
        double sum = in[std::size_t(i)] * g.value[0];
        for (int d = 1; d < k; ++d) {
            const bool lo = i - d >= 0;
            const bool hi = i + d < L;
            if (lo && hi)
                sum += g.value[std::size_t(d)] * (in[std::size_t(i - d)] + in[std::size_t(i + d)]);
            else if (lo)
                sum += g.value[std::size_t(d)] * in[std::size_t(i - d)];
            else if (hi)
                sum += g.value[std::size_t(d)] * in[std::size_t(i + d)];
        }
        return sum;
    };
    int i = writeStart;
    // On a line shorter than the kernel this loop handles every point, so it has to look after the
    // right border as well.
    for (; i < std::min(k, L) && i < writeEnd; ++i) {
        double sum = core(i) + g.running[std::size_t(i)] * first;
        // The last point lies L - 1 - i away, so the weights beyond that distance belong to the
        // repeated last value. With L = 10 and i = 7 that is running[2].
        if (i + k > L)
            sum += g.running[std::size_t(L - i - 1)] * last;
        out[std::size_t(i)] = sum;
    }
    for (; i < std::min(L - k, writeEnd); ++i)
        out[std::size_t(i)] = core(i);
    for (; i < writeEnd; ++i) {
        double sum = core(i);
        if (i < k)
            sum += g.running[std::size_t(i)] * first;
        // The condition also keeps L - i - 1 at or below k - 1, the last index of running.
        if (i + k >= L)
            sum += g.running[std::size_t(L - i - 1)] * last;
        out[std::size_t(i)] = sum;
    }
}

// Blurs the region along the rows or along the columns and writes the result back to the buffer. A
// line is a row or a column; pointStep and lineStep let the same code walk both. For larger sigmas
// a line is first reduced by r, blurred with a small kernel and then enlarged again.
void RefBlurOneDirection(TImageDataClass& buffer, bool rows, int extra, double accuracy, double sigma)
{
    std::vector<double> values = buffer.ToDoubles();
    const int width = int(buffer.Width());
    const int height = int(buffer.Height());
    int length, pointStep, lineStep, first, end, writeStart, writeEnd;
    if (rows) {
        length = width, pointStep = 1, lineStep = width;
        // The column pass reads above and below the region, so the row pass also has to blur the
        // extra lines there. In the column pass extra is 0.
        first = buffer.RoiTop() - extra, end = buffer.RoiBottom() + extra;
        writeStart = buffer.RoiLeft(), writeEnd = buffer.RoiRight();
        end = std::min(end, height);
    } else {
        length = height, pointStep = width, lineStep = 1;
        first = buffer.RoiLeft() - extra, end = buffer.RoiRight() + extra;
        writeStart = buffer.RoiTop(), writeEnd = buffer.RoiBottom();
        end = std::min(end, width);
    }
    first = std::max(first, 0);
    // This limit, 8.5, guarantees that r below is at least 2 unless the line itself is shorter.
    const bool reduce = sigma > 2 * 4.0 + 0.5;
    int r = 1;
    double kernelSigma = sigma;
    if (reduce) {
        r = std::min(int(std::floor(sigma / 4.0)), length);
        // The two splines blur as well. In reduced points their variances are 1/3 (cubic) and 1/4
        // (quadratic), and variances add up, so both are taken from the wanted one. For sigma 9, r
        // = 2: sqrt(20.25 - 0.583) = 4.435.
        kernelSigma = std::sqrt(sigma * sigma / (double(r) * r) - 1.0 / 3 - 1.0 / 4);
    }
    // The reduced line has its length rounded up plus three spare points on either side, which the
    // four-point enlargement and the kernel borders need.
    const int workLength = reduce ? (length + r - 1) / r + 6 : length;
    const RefKernel g = RefGaussianKernel(kernelSigma, accuracy, workLength);
    const int radius = g.k * r;
    // Only the part of the line that can influence the written points is reduced, radius points to
    // either side of them.
    const int readStart = std::max(writeStart - radius, 0);
    const int readEnd = std::min(writeEnd + radius, length);
    const int reducedLength = (readEnd - readStart + r - 1) / r + 6;
    // Reduced point o is centred on full point reducedStart + o × r. Beginning 3r early keeps the
    // enlargement at index 1 or above: for the first point read, i is 3 and the lowest index used
    // i - 2 = 1.
    const int reducedStart = readStart - 3 * r;
    const std::vector<double> down = RefDownscaleKernel(r);
    const std::vector<double> up = RefUpscaleKernel(r);

    for (int line = first; line < end; ++line) {
        // The line is copied before anything is written back, so the result never feeds into its
        // own input.
        std::vector<double> points(static_cast<std::size_t>(length));
        for (int p = 0; p < length; ++p)
            points[std::size_t(p)] = values[std::size_t(line * lineStep + p * pointStep)];
        std::vector<double> result(std::size_t(length), 0.0);
        if (!reduce) {
            RefConvolveLine(points, length, g, writeStart, writeEnd, result);
        } else {
            std::vector<double> w1(std::size_t(reducedLength), 0.0);
            std::vector<double> w2(std::size_t(reducedLength), 0.0);
            int p = reducedStart - 3 * r / 2;
            // Each block of r points adds to three neighbouring reduced points, one third of the
            // kernel each. The loop therefore starts one block before the first reduced point and
            // ends one after the last.
            for (int o = -1; o <= reducedLength; ++o) {
                double s1 = 0, s2 = 0, s3 = 0;
                for (int x = 0; x < r; ++x) {
                    // Points beyond the line take the value of its nearest end, in keeping with
                    // the border rule of RefConvolveLine.
                    const double v = points[std::size_t(std::clamp(p + x, 0, length - 1))];
                    s1 += v * down[std::size_t(x + 2 * r)];
                    s2 += v * down[std::size_t(x + r)];
                    s3 += v * down[std::size_t(x)];
                }
                if (o > 0)
                    w1[std::size_t(o - 1)] += s1;
                if (o >= 0 && o < reducedLength)
                    w1[std::size_t(o)] += s2;
                // Block o is the first to reach reduced point o + 1, hence the assignment; the
                // next two blocks add to it.
                if (o + 1 < reducedLength)
                    w1[std::size_t(o + 1)] = s3;
                p += r;
            }
            RefConvolveLine(w1, reducedLength, g, 1, reducedLength - 1, w2);
            for (int x = writeStart; x < writeEnd; ++x) {
                // i is the offset divided by r and rounded up, and j = i × r - offset the distance
                // back from that reduced point. With r = 2 and offset 7 this gives i = 4 and j =
                // 1, so the point is mixed from reduced points 2 to 5.
                const int i = (x - reducedStart + r - 1) / r;
                const int j = r - 1 - (x - reducedStart + r - 1) % r;
                result[std::size_t(x)] = w2[std::size_t(i - 2)] * up[std::size_t(j)]
                                         + w2[std::size_t(i - 1)] * up[std::size_t(j + r)]
                                         + w2[std::size_t(i)] * up[std::size_t(j + 2 * r)]
                                         + w2[std::size_t(i + 1)] * up[std::size_t(j + 3 * r)];
            }
        }
        for (int x = writeStart; x < writeEnd; ++x)
            values[std::size_t(line * lineStep + x * pointStep)] = result[std::size_t(x)];
    }
    buffer.FromDoubles(values.data());
}

// The column pass starts from the pixels the row pass wrote back, not from its doubles. The row
// pass also changes lines above and below the region, up to 5 sigma away; these keep their
// half-done values, so only the inside of the region may be compared.
void RefBlur(TImageDataClass& buffer, double sigma)
{
    RefBlurOneDirection(buffer, true, int(std::ceil(5 * sigma)), 0.01, sigma);
    RefBlurOneDirection(buffer, false, 0, 0.01, sigma);
}

// ---- fixtures ----------------------------------------------------------------

std::unique_ptr<TImageDataClass> Noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                       int bitCount = 16)
{
    auto buffer = std::make_unique<TImageDataClass>();
    // The helper returns a value, so a fatal ASSERT cannot be used here; EXPECT reports a failure
    // and goes on.
    EXPECT_TRUE(buffer->Allocate(width, height, 1, std::uint32_t(bitCount), bitCount));
    // The xorshift steps below would stay at 0 forever if the seed were 0, so callers must pass
    // another value.
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < buffer->PixelCount(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Smooth background, a bright block and noise, the full 16-bit range.
        const std::uint32_t x = std::uint32_t(i % width);
        const std::uint32_t y = std::uint32_t(i / width);
        std::uint32_t v = 8000 + 300 * x + 150 * y + state % 4000;
        if (x > width / 3 && x < width / 2 && y > height / 4)
            v = 60000 + state % 5536;
        // Wide images pass the 16-bit range: at x = 199 the slope alone gives 8000 + 59700.
        // Without the limit the value would wrap round to dark.
        buffer->Pixels()[i] = std::uint16_t(std::min<std::uint32_t>(v, 65535));
    }
    return buffer;
}

std::vector<std::uint16_t> PixelsOf(const TImageDataClass& buffer)
{
    return std::vector<std::uint16_t>(buffer.Pixels(), buffer.Pixels() + buffer.PixelCount());
}

std::vector<std::uint16_t> BlurWith(const TImageDataClass& input, int threads, int sigma)
{
    TGaussFilterClass gauss(threads, true, false);
    // The callers use the same input for many runs and compare against it later, so the result is
    // read from the filter's source and the input has to stay as it is.
    gauss.SetInput(const_cast<TImageDataClass*>(&input));
    gauss.Blur(sigma);
    return PixelsOf(*gauss.Source());
}

} // namespace

TEST(TGaussFilterClassTest, BlurEqualsThePlainVersionForAnyThreadCount)
{
    // Sigmas below and above 8.5 (where lines are reduced first); a size that
    // is no multiple of the reduction factors.
    const auto input = Noise(83, 61, 12345);
    for (int sigma : { 1, 2, 5, 8, 9, 12, 20, 40 }) {
        TImageDataClass expected;
        expected.Assign(input.get());
        RefBlur(expected, sigma);
        // Guards against an empty comparison: if the reference changed nothing, a filter that does
        // nothing would pass as well.
        ASSERT_NE(PixelsOf(expected), PixelsOf(*input));
        for (int threads : { 1, 3, 8, 500 })
            EXPECT_EQ(BlurWith(*input, threads, sigma), PixelsOf(expected)) << sigma << " " << threads;
        // Every instruction set gives the same values.
        for (int level : { 0, 1 }) {
            TGaussLineThread::LimitInstructionSet(level);
            EXPECT_EQ(BlurWith(*input, 3, sigma), PixelsOf(expected)) << sigma << " level " << level;
        }
        // The limit is set on the class and outlasts the filters, so it has to be lifted again for
        // the tests that follow. The checks before it are EXPECTs, which do not leave the loop
        // early.
        TGaussLineThread::LimitInstructionSet(2);
    }
}

// With lines this short the reduction factor is bound by the line length: for 200 × 5 and sigma 30
// the rows use r = 7 and the columns r = 5. For a line of one pixel r is 1, and the kernel is cut
// at 50 weights.
TEST(TGaussFilterClassTest, ThinImagesAndMoreThreadsThanLines)
{
    for (auto size : { std::pair<std::uint32_t, std::uint32_t> { 1, 40 }, { 40, 1 }, { 3, 2 }, { 200, 5 } }) {
        const auto input = Noise(size.first, size.second, 777);
        for (int sigma : { 1, 3, 10, 30 }) {
            TImageDataClass expected;
            expected.Assign(input.get());
            RefBlur(expected, sigma);
            for (int threads : { 1, 64 })
                EXPECT_EQ(BlurWith(*input, threads, sigma), PixelsOf(expected))
                    << size.first << "x" << size.second << " sigma " << sigma << " threads " << threads;
        }
    }
}

TEST(TGaussFilterClassTest, RegionBlurLeavesEverythingOutsideAlone)
{
    const auto input = Noise(50, 40, 99);
    for (int sigma : { 2, 11 }) {
        TImageDataClass expected;
        expected.Assign(input.get());
        expected.SetRoi(10, 12, 30, 25);
        RefBlur(expected, sigma);

        TGaussFilterClass gauss(4, true, false);
        gauss.SetInput(input.get());
        // The region is set on the filter's own source after SetInput, since that is the image
        // being blurred.
        gauss.Source()->SetRoi(10, 12, 30, 25);
        gauss.Blur(sigma);
        const TImageDataClass& out = *gauss.Source();
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x) {
                const bool inside = x >= 10 && x < 30 && y >= 12 && y < 25;
                // Outside the region the comparison is with the input, not with the reference,
                // which leaves row-blurred pixels above and below.
                EXPECT_EQ(out.GetPixel(x, y), inside ? expected.GetPixel(x, y) : input->GetPixel(x, y))
                    << sigma << " " << x << "," << y;
            }
    }
}

TEST(TGaussFilterClassTest, ZeroSigmaAndConstantImages)
{
    const auto input = Noise(20, 10, 5);
    TGaussFilterClass gauss(-3, true, false);
    // A thread count below 1 has to end up as one thread.
    EXPECT_EQ(gauss.ThreadCount(), 1);
    gauss.SetInput(input.get());
    // A sigma of 0 in either direction has to leave the whole image unchanged, even though the
    // other one is 3. All four calls are checked together below.
    gauss.GaussianBlur(gauss.Source(), 0.01, 0, 3);
    gauss.GaussianBlur(gauss.Source(), 0.01, 3, 0);
    gauss.Blur(0);
    gauss.Blur(-4);
    EXPECT_EQ(PixelsOf(*gauss.Source()), PixelsOf(*input));

    for (int sigma : { 1, 4, 9, 25 }) {
        TImageDataClass flat;
        flat.Allocate(37, 23, 1, 16, 16);
        std::fill(flat.Pixels(), flat.Pixels() + flat.PixelCount(), std::uint16_t(41234));
        TGaussFilterClass blur(8, false, false);
        blur.SetInput(&flat);
        blur.Blur(sigma);
        // Every pixel must keep its value, the border included. This fails if the weights and
        // their tails do not sum to 1 or if a border point loses weight.
        EXPECT_EQ(PixelsOf(flat), std::vector<std::uint16_t>(flat.PixelCount(), 41234)) << sigma;
    }
}

TEST(TGaussFilterClassTest, Kernels)
{
    const std::vector<double> down = TGaussFilterClass::MakeDownscaleKernel(2);
    const std::vector<double> downExpected { 0, 0.0625, 0.25, 0.375, 0.25, 0.0625 };
    ASSERT_EQ(down.size(), downExpected.size());
    for (std::size_t i = 0; i < down.size(); ++i)
        EXPECT_DOUBLE_EQ(down[i], downExpected[i]) << i;

    const std::vector<double> up = TGaussFilterClass::MakeUpscaleKernel(2);
    const std::vector<double> upExpected { 0, 0.125 / 6, 1.0 / 6, 2.0 / 3 - 0.1875, 2.0 / 3, 2.0 / 3 - 0.1875,
                                           1.0 / 6, 0.125 / 6 };
    ASSERT_EQ(up.size(), upExpected.size());
    for (std::size_t i = 0; i < up.size(); ++i)
        EXPECT_DOUBLE_EQ(up[i], upExpected[i]) << i;

    // k = ceil(sigma × 3.03) + 1; the weights and the tail of each side sum to 1.
    for (double sigma : { 1.0, 2.0, 8.0, 3.9 }) {
        // A maximum of 0 counts as 50, and the longest kernel here, for sigma 8, has 26 weights,
        // so none of the four is cut.
        const auto kernel = TGaussFilterClass::MakeGaussianKernel(sigma, 0.01, 0);
        EXPECT_EQ(int(kernel.size()), int(std::ceil(sigma * std::sqrt(-2 * std::log(0.01)))) + 1);
        double sum = kernel[0].Value;
        for (std::size_t i = 1; i < kernel.size(); ++i) {
            sum += 2 * kernel[i].Value;
            // The weights must also keep falling where the parabola takes over from the curve.
            EXPECT_LT(kernel[i].Value, kernel[i - 1].Value);
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_NEAR(kernel.back().Running, 0.0, 1e-12);
        EXPECT_NEAR(kernel[0].Running, 0.5 - 0.5 * kernel[0].Value, 1e-12);
    }
    // Limited to the maximum length (at least 50): the sum is then sigma × √(2π).
    const auto cut = TGaussFilterClass::MakeGaussianKernel(30, 0.01, 20);
    // Sigma 30 asks for 93 weights and the limit of 20 is raised to 50, so the kernel is cut. A
    // division by its own sum would give a larger centre than 1 / 75.2.
    EXPECT_EQ(cut.size(), 50u);
    EXPECT_NEAR(cut[0].Value, 1 / (30 * std::sqrt(6.283185307179586)), 1e-15);
}

TEST(TUnsharpMaskClassTest, SharpensWithinTheValueRange)
{
    const auto input = Noise(31, 27, 4242);
    TImageDataClass blurred;
    blurred.Assign(input.get());
    RefBlur(blurred, 3);

    TImageDataClass buffer;
    buffer.Assign(input.get());
    TUnsharpMaskClass unsharp(false, false);
    unsharp.SetInput(&buffer);
    unsharp.Apply(3, 3);
    for (std::size_t i = 0; i < buffer.PixelCount(); ++i) {
        // Equal to p + 1.5 × (p - b), the difference from the blurred pixel added one and a half
        // times. With p = 1000 and b = 900 that is 1150; with b = 2000 it is -500, limited to 0.
        const double v = (input->Pixels()[i] - 0.6 * blurred.Pixels()[i]) / 0.4;
        const double expected = std::nearbyint(std::clamp(v, 0.0, 65535.0));
        ASSERT_EQ(buffer.Pixels()[i], expected) << i;
    }

    // 8-bit buffers are limited to 255; a dot on black: centre up, ring down.
    TImageDataClass dot;
    dot.Allocate(9, 9, 1, 8, 8);
    dot.SetPixel(4, 4, 200);
    dot.SetPixel(0, 0, 30);
    TUnsharpMaskClass eight(false, false);
    eight.SetInput(&dot);
    eight.Apply(8, 1);
    // The centre is far brighter than its blurred value and hits the upper limit; its black
    // neighbour gets light from the blur, would turn negative and stays at 0.
    EXPECT_EQ(dot.GetPixel(4, 4), 255);
    EXPECT_EQ(dot.GetPixel(4, 5), 0);
    EXPECT_EQ(dot.GetPixel(8, 8), 0);

    // Constant stays constant; radius 0 does nothing.
    TImageDataClass flat;
    flat.Allocate(12, 9, 1, 16, 16);
    std::fill(flat.Pixels(), flat.Pixels() + flat.PixelCount(), std::uint16_t(3000));
    TUnsharpMaskClass constant(false, false);
    constant.SetInput(&flat);
    constant.Apply(2, 5);
    EXPECT_EQ(PixelsOf(flat), std::vector<std::uint16_t>(flat.PixelCount(), 3000));
    buffer.Assign(input.get());
    unsharp.Apply(4, 0);
    EXPECT_EQ(PixelsOf(buffer), PixelsOf(*input));
}

namespace {

std::unique_ptr<TImageDataClass> Row(const std::vector<std::uint16_t>& values, int bitCount)
{
    auto buffer = std::make_unique<TImageDataClass>();
    buffer->Allocate(std::uint32_t(values.size()), 1, 1, std::uint32_t(bitCount), bitCount);
    std::copy(values.begin(), values.end(), buffer->Pixels());
    return buffer;
}

std::vector<std::uint16_t> WindowLevel(const std::vector<std::uint16_t>& values, int bitCount, double intercept,
                                       double centre, double width)
{
    auto buffer = Row(values, bitCount);
    TWindowLevelClass filter(false, false);
    filter.SetInput(buffer.get());
    filter.Apply(intercept, centre, width);
    return PixelsOf(*buffer);
}

} // namespace

TEST(TWindowLevelClassTest, MapsTheWindowToDisplayBrightness)
{
    struct Case {
        int bitCount;
        double intercept, centre, width;
        std::vector<std::uint16_t> in, out;
    };
    // Width 1 puts both edges at 1000.5, where the ramp has just begun at 0, so even 65535 comes
    // out black.
    const Case cases[] = {
        // 1000 -> 127.5 × 255 = 32512.5 -> 32512 (half to even); the top edge 254.745 × 255.
        { 16, 0, 1000, 1000, { 0, 501, 502, 1000, 1498, 1500, 2000 }, { 0, 0, 130, 32512, 64895, 64960, 64960 } },
        { 16, 0, 1000, 1, { 0, 1000, 1001, 65535 }, { 0, 0, 0, 0 } },
        // Stored values: intercept -1024 moves the centre to 1024.
        { 16, -1024, 0, 1000, { 524, 1024, 2000 }, { 0, 32512, 64960 } },
        // A negative width turns the ramp round.
        { 16, 0, 1000, -1000, { 0, 1000, 1500 }, { 65025, 32512, 65 } },
        // Width 0: up to centre + 1 black, above white.
        { 16, 0, 1000, 0, { 999, 1001, 1002 }, { 0, 0, 65025 } },
        // 8 bits: factor 1, range 255; 128 -> 127.5 -> 128.
        { 8, 0, 128, 256, { 0, 1, 64, 128, 255, 300 }, { 0, 0, 64, 128, 253, 253 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowLevel(c.in, c.bitCount, c.intercept, c.centre, c.width), c.out)
            << c.bitCount << " " << c.centre << " " << c.width;
}

namespace {

struct Window {
    int bitCount;
    double intercept, centre, width;
};

// The formula step by step, each double rounding as written down.
std::vector<std::uint16_t> ByFormula(const std::vector<std::uint16_t>& values, const Window& w)
{
    // The centre is given in rescaled units. Taking off the intercept turns it into a stored
    // value, the unit of the pixels.
    const double c = w.centre - w.intercept;
    const double low = c - std::fabs(w.width) / 2 + 1;
    const double high = c + std::fabs(w.width) / 2;
    const double range = w.bitCount == 16 ? 65535 : 255;
    const double factor = w.bitCount == 16 ? 255 : 1;
    // Edges outside the value range are moved to its ends, and the outputs below are then computed
    // for the moved edges. With centre 500 and width 3000 the low edge is -999; it becomes 0, and
    // value 0 gives 999 × 255 / 3000 = 84.9 instead of black.
    const double lowC = std::clamp(low, 0.0, range);
    const double highC = std::clamp(high, 0.0, range);
    double outLow = 0;
    double outHigh = 255;
    // With width 0 the low edge c + 1 lies above the high edge c, so each value meets one of the
    // two edge conditions and the ramp is never used.
    if (w.width != 0) {
        outLow = (lowC - low) * 255 / w.width + (w.width < 0 ? 255 : 0);
        outHigh = (highC - low) * 255 / w.width + (w.width < 0 ? 255 : 0);
    }
    outLow = std::clamp(outLow, 0.0, 255.0);
    outHigh = std::clamp(outHigh, 0.0, 255.0);
    std::vector<std::uint16_t> expected(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        double out;
        if (v <= lowC)
            out = outLow;
        else if (v >= highC)
            out = outHigh;
        else
            out = (v - (c - w.width / 2)) * 255 / (w.width == 0 ? 1 : w.width);
        expected[i] = TImageDataClass::RoundToPixel(out * factor);
    }
    return expected;
}

// Each 16-bit value exactly once, in a mixed order: the factor is odd, so the product modulo 65536
// never repeats. The first values are 0, 40503 and 15470.
std::vector<std::uint16_t> EveryValueShuffled()
{
    std::vector<std::uint16_t> all(65536);
    for (std::size_t v = 0; v < all.size(); ++v)
        all[v] = std::uint16_t((v * 40503u) & 0xFFFF);
    return all;
}

} // namespace

TEST(TWindowLevelClassTest, EveryValueOfLongRowsFollowsTheFormula)
{
    // Rows of 256 take the wide path; each 16-bit value once, against the
    // formula step by step. The windows include ties (x.5 before rounding),
    // a negative and a zero width, fractions and a centre far outside. Odd
    // rows of 263 run as one line that ends in a partial step.
    const std::vector<std::uint16_t> all = EveryValueShuffled();
    const Window windows[] = {
        { 16, 0, 1000, 1000 },   { 16, 0, 30000, 20000 }, { 16, -1024, 40, 400 },  { 16, 0, 1000, -1000 },
        { 16, 0, 1000, 0 },      { 16, 0.25, 12345.5, 777.3 }, { 16, 0, 32768, 65536 }, { 16, 0, 3e12, 5e11 },
        { 16, 0, 500, 3 },       { 8, 0, 128, 256 },      { 8, 7, 60, -41 },
    };
    for (const Window& w : windows) {
        for (std::uint32_t rowLength : { 256u, 263u }) {
            // Rows of 256 hold all 65536 values. Rows of 263 fill 249 rows, 65487 values, and the
            // last 49 of the list are left out.
            const std::uint32_t rows = std::uint32_t(all.size()) / rowLength;
            const std::vector<std::uint16_t> values(all.begin(), all.begin() + std::ptrdiff_t(rowLength * rows));
            TImageDataClass buffer;
            ASSERT_TRUE(buffer.Allocate(rowLength, rows, 1, std::uint32_t(w.bitCount), w.bitCount));
            std::copy(values.begin(), values.end(), buffer.Pixels());
            TWindowLevelClass filter(false, false);
            filter.SetInput(&buffer);
            filter.Apply(w.intercept, w.centre, w.width);
            EXPECT_EQ(PixelsOf(buffer), ByFormula(values, w))
                << rowLength << ": " << w.bitCount << " " << w.intercept << " " << w.centre << " " << w.width;
        }
    }
}

TEST(TWindowLevelClassTest, RandomWindowsMatchTheFormulaForEveryValue)
{
    // Many windows drawn at random (fixed seed): whole and fractional centres
    // and widths of both signs, narrow and wide, partly outside the range;
    // 8- and 16-bit; a region with an odd left edge and width, so rows start
    // unaligned and end in a partial step. Outside the region nothing changes.
    const std::vector<std::uint16_t> all = EveryValueShuffled();
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // The upper 53 bits scaled by 2^-53 give a number from 0 up to but not including 1, as fine as
    // a double can hold.
    auto uniform = [&](double from, double to) { return from + (to - from) * double(next() >> 11) * 0x1p-53; };
    const std::uint32_t width = 263;
    const std::uint32_t height = 256;
    for (int i = 0; i < 300; ++i) {
        Window w;
        // The choices by i % 4, i % 3 and i % 5 have no common factor, so 300 rounds meet each of
        // the 60 combinations five times.
        w.bitCount = i % 4 == 3 ? 8 : 16;
        const double range = w.bitCount == 16 ? 65535 : 255;
        w.intercept = i % 3 == 0 ? 0 : std::floor(uniform(-2048, 2048));
        w.centre = uniform(-0.2 * range, 1.2 * range);
        // Drawn evenly on a logarithmic scale from 1 to 2.5 times the range, so narrow windows
        // come up as often as wide ones. Rounding cannot bring the width to 0.
        w.width = std::exp(uniform(0, std::log(2.5 * range)));
        switch (i % 5) {
        case 0: // whole numbers: many results lie exactly on a tie
            w.centre = std::round(w.centre);
            w.width = std::round(w.width);
            break;
        case 1: // halves
            w.centre = std::round(2 * w.centre) / 2;
            w.width = std::round(2 * w.width) / 2;
            break;
        default:
            break;
        }
        if (next() % 3 == 0)
            w.width = -w.width;
        // The region (columns 3 … 260 of 263, all rows) holds every value.
        const int left = 3;
        const int right = int(width) - 2;
        std::vector<std::uint16_t> pixels(std::size_t(width) * height);
        // The position in the list moves on only inside the region, which has 258 × 256 = 66048
        // pixels, and starts elsewhere in each round, so a value meets different columns.
        std::size_t q = std::size_t(i) * 977;
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            const int x = int(p % width);
            pixels[p] = x >= left && x < right ? all[q++ % all.size()] : std::uint16_t(p * 31);
        }
        TImageDataClass buffer;
        ASSERT_TRUE(buffer.Allocate(width, height, 1, std::uint32_t(w.bitCount), w.bitCount));
        std::copy(pixels.begin(), pixels.end(), buffer.Pixels());
        buffer.SetRoi(left, 0, right, int(height));
        TWindowLevelClass filter(false, false);
        filter.SetInput(&buffer);
        filter.Apply(w.intercept, w.centre, w.width);
        const std::vector<std::uint16_t> expected = ByFormula(pixels, w);
        const std::vector<std::uint16_t> got = PixelsOf(buffer);
        std::size_t wrong = 0;
        std::size_t first = 0;
        for (std::size_t p = 0; p < pixels.size(); ++p) {
            const int x = int(p % width);
            const std::uint16_t want = x >= left && x < right ? expected[p] : pixels[p];
            // wrong is counted up only on a mismatch, and its old value 0 marks the first one. A
            // single check at the end then reports one line instead of thousands.
            if (got[p] != want && wrong++ == 0)
                first = p;
        }
        EXPECT_EQ(wrong, 0u) << w.bitCount << " " << w.intercept << " " << w.centre << " " << w.width << ": value "
                             << pixels[first] << " gave " << got[first] << ", expected " << expected[first];
    }
}

TEST(TWindowLevelClassTest, LargePicturesFollowTheFormulaForEveryValue)
{
    // Above 4M pixels, large enough for streaming stores and for helpers:
    // every value 65 times, windows with many ties, whole rows (one line per
    // part) and a region whose rows start and end off the 64-byte lines.
    const std::vector<std::uint16_t> all = EveryValueShuffled();
    const std::uint32_t width = 2100;
    const std::uint32_t height = 2048;
    TImageDataClass original;
    ASSERT_TRUE(original.Allocate(width, height, 1, 16, 16));
    std::vector<std::uint16_t> pixels(original.PixelCount());
    // The factor 7 is odd, so every stretch of 65536 pixels contains each value once.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = all[(i * 7) % all.size()];
    std::copy(pixels.begin(), pixels.end(), original.Pixels());
    const int left = 5;
    const int top = 3;
    const int right = int(width) - 6;
    const int bottom = int(height) - 1;
    const Window windows[] = { { 16, 0, 30000, 20000 }, { 16, -1024, 40, 400 }, { 16, 0, 1000, -1000 },
                               { 16, 0.25, 12345.5, 777.3 } };
    for (const Window& w : windows) {
        const std::vector<std::uint16_t> expected = ByFormula(pixels, w);
        for (bool region : { false, true }) {
            for (int threads : { 1, 0 }) {
                TImageDataClass buffer;
                buffer.Assign(&original);
                if (region)
                    buffer.SetRoi(left, top, right, bottom);
                TWindowLevelClass filter(false, false);
                filter.SetInput(&buffer);
                filter.Apply(w.intercept, w.centre, w.width, threads);
                const std::uint16_t* got = buffer.Pixels();
                std::size_t wrong = 0;
                std::size_t first = 0;
                for (std::size_t p = 0; p < pixels.size(); ++p) {
                    const int x = int(p % width);
                    const int y = int(p / width);
                    const bool inside = !region || (x >= left && x < right && y >= top && y < bottom);
                    if (got[p] != (inside ? expected[p] : pixels[p]) && wrong++ == 0)
                        first = p;
                }
                EXPECT_EQ(wrong, 0u) << w.centre << " " << w.width << (region ? " region" : " whole") << ", threads "
                                     << threads << ": first at " << first;
            }
        }
    }
}

TEST(TWindowLevelClassTest, StartsFromTheSnapshotEachTimeAndKeepsToTheRegion)
{
    auto buffer = Row({ 502, 1000, 1500, 1000 }, 16);
    buffer->SetRoi(0, 0, 3, 1);
    TWindowLevelClass filter(false, false);
    filter.SetInput(buffer.get());
    filter.Apply(0, 1000, 1000);
    // The second call has to give the same picture as the first. Working on the first result, it
    // would turn 130 into 0 and 32512 into 64960.
    filter.Apply(0, 1000, 1000);
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 130, 32512, 64960, 1000 }));

    // After the pixels were allocated anew at another size, a new snapshot is taken.
    buffer->Allocate(2, 1, 1, 16, 16);
    // Only the first pixel is set. The 0 expected for the second holds as long as its new value
    // does not lie above the low edge 501.
    buffer->SetPixel(0, 0, 1000);
    filter.Apply(0, 1000, 1000);
    EXPECT_EQ(PixelsOf(*buffer), (std::vector<std::uint16_t> { 32512, 0 }));
    EXPECT_EQ(buffer->SnapshotWidth(), 2u);
}

TEST(TWindowLevelClassTest, ALargeRegionGivesTheSameResultOnOneThreadAndOnSeveral)
{
    // Large enough for several threads; the region leaves a frame untouched.
    const std::uint32_t width = 2500;
    const std::uint32_t height = 2000;
    TImageDataClass original;
    ASSERT_TRUE(original.Allocate(width, height, 1, 16, 16));
    for (std::size_t i = 0; i < original.PixelCount(); ++i)
        original.Pixels()[i] = std::uint16_t((i * 2654435761u) >> 7);
    std::vector<std::vector<std::uint16_t>> results;
    for (int threads : { 1, 3, 0 }) {
        TImageDataClass buffer;
        buffer.Assign(&original);
        buffer.SetRoi(3, 5, int(width) - 7, int(height) - 2);
        TWindowLevelClass filter(false, false);
        filter.SetInput(&buffer);
        filter.Apply(-1024, 1500.5, 3001, threads);
        results.push_back(PixelsOf(buffer));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    // Outside the region the pixels are as they were; inside, the formula's.
    const std::vector<std::uint16_t>& r = results[0];
    EXPECT_EQ(r[0], original.Pixels()[0]);
    EXPECT_EQ(r[std::size_t(height - 1) * width + 100], original.Pixels()[std::size_t(height - 1) * width + 100]);
    // Runs a single value through the filter as an image of one pixel, which gives the expected
    // value without any splitting into lines or threads.
    const auto one = [&](std::uint16_t v) {
        auto row = Row({ v }, 16);
        TWindowLevelClass filter(false, false);
        filter.SetInput(row.get());
        filter.Apply(-1024, 1500.5, 3001);
        return PixelsOf(*row)[0];
    };
    // The last of the three is the bottom right pixel of the region: row 1997 and column 2492,
    // with the ends at 1998 and 2493 not included.
    for (std::size_t i : { std::size_t(10) * width + 10, std::size_t(1000) * width + 1234, std::size_t(1997) * width + 2492 })
        EXPECT_EQ(r[i], one(original.Pixels()[i])) << i;
}

TEST(TImageDataFilterProcessClassTest, RunsWindowLevelAndUnsharpMaskOnItsSource)
{
    TImageDataFilterProcessClass process(true, false);
    EXPECT_EQ(process.WindowWidth(), 0);
    EXPECT_FALSE(process.Busy());
    auto input = Row({ 502, 1000, 1500 }, 16);
    process.SetInput(input.get());

    // A width below 1 has to be ignored completely: the pixels stay and the reported window width
    // is still 0.
    process.ApplyWindowLevel(0, 1000, 0.5);
    EXPECT_EQ(PixelsOf(*process.Source()), (std::vector<std::uint16_t> { 502, 1000, 1500 }));
    EXPECT_EQ(process.WindowWidth(), 0);

    process.ApplyWindowLevel(0, 1000, 1000);
    EXPECT_EQ(PixelsOf(*process.Source()), (std::vector<std::uint16_t> { 130, 32512, 64960 }));
    EXPECT_EQ(process.WindowWidth(), 1000);
    EXPECT_EQ(process.WindowCentre(), 1000);
    EXPECT_EQ(PixelsOf(*input), (std::vector<std::uint16_t> { 502, 1000, 1500 })); // owned copy

    const auto noise = Noise(40, 30, 31);
    TImageDataFilterProcessClass sharpen(true, false);
    sharpen.SetInput(noise.get());
    sharpen.ApplyUnsharpMask(0);
    EXPECT_EQ(PixelsOf(*sharpen.Source()), PixelsOf(*noise));
    sharpen.ApplyUnsharpMask(2);
    TImageDataClass expected;
    expected.Assign(noise.get());
    TUnsharpMaskClass reference(false, false);
    reference.SetInput(&expected);
    // Strength 1 with radius 2 is what ApplyUnsharpMask(2) has to amount to. The reference filter
    // works directly on expected.
    reference.Apply(1, 2);
    EXPECT_EQ(PixelsOf(*sharpen.Source()), PixelsOf(expected));
    EXPECT_FALSE(sharpen.Busy());
}
