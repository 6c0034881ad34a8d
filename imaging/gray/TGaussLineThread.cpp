#pragma GCC diagnostic ignored "-Wpsabi"
// The AVX-512 target brings FMA with it, and GCC would fuse products and
// sums there; results must not depend on the processor.
#pragma GCC optimize("fp-contract=off")
#include "imaging/gray/TGaussLineThread.h"

#include "imaging/gray/TImageDataClass.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

// The per-point arithmetic (order of additions and products) is the same in
// every code path and on every instruction set: only how many points are
// worked on at once differs, so the results are identical bit for bit.
// Products and sums are never fused (contraction is off for this file).

namespace {

#define GRAY_INLINE inline __attribute__((always_inline))

typedef double V8 __attribute__((vector_size(64)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef std::uint16_t U8 __attribute__((vector_size(16)));
typedef std::int64_t M8 __attribute__((vector_size(64)));

using Parameters = TGaussLineThread::Parameters;

// Lines worked on side by side in the column pass: 16 neighbouring columns
// are half a cache line of pixels per row (the other half follows while it
// is still cached), and their working line stays in the second-level cache.
constexpr int kSideBySide = 16;

GRAY_INLINE V8 Load(const double* p)
{
    V8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

GRAY_INLINE void Store(double* p, V8 v)
{
    __builtin_memcpy(p, &v, sizeof v);
}

GRAY_INLINE V8 Splat(double x)
{
    return V8 {} + x;
}

GRAY_INLINE void LoadPixels8(double* dst, const std::uint16_t* src)
{
    U8 u;
    __builtin_memcpy(&u, src, sizeof u);
    const V8 v = __builtin_convertvector(__builtin_convertvector(u, I8), V8);
    Store(dst, v);
}

// Half to even, as TImageDataClass::RoundToPixel. A blur of 16-bit values
// with these kernels (all weights together well below 8) stays far inside
// ±2^30, where RoundToPixel takes the same path; the clamp only keeps the
// conversion defined and never changes a value that can occur.
GRAY_INLINE void StorePixels8(std::uint16_t* dst, const double* src)
{
    V8 x = Load(src);
    const V8 bound = Splat(1073741823.0);
    x = x < -bound ? -bound : x;
    x = x > bound ? bound : x;
    const V8 magic = Splat(6755399441055744.0);
    const V8 rounded = (x + magic) - magic;
    const U8 u = __builtin_convertvector(__builtin_convertvector(rounded, I8), U8);
    __builtin_memcpy(dst, &u, sizeof u);
}

// Three sums over r consecutive input points per block; points past either
// end of the line repeat its first or last point.
template <int Lanes>
GRAY_INLINE void DownscaleLine(const Parameters& p, const double* line, double* reduced)
{
    const int r = p.Reduction;
    const int n = p.WorkLength;
    const double* k = p.DownscaleKernel;
    std::int64_t position = std::int64_t(p.ReducedStart) - (3 * r) / 2;
    for (int o = -1; o <= n; ++o, position += r) {
        double s1[Lanes] = {};
        double s2[Lanes] = {};
        double s3[Lanes] = {};
        for (int x = 0; x < r; ++x) {
            const std::int64_t q = std::clamp<std::int64_t>(position + x, 0, p.Length - 1);
            const double* in = line + std::size_t(q) * Lanes;
            const double k1 = k[x + 2 * r];
            const double k2 = k[x + r];
            const double k3 = k[x];
            for (int c = 0; c < Lanes; ++c) {
                s1[c] += in[c] * k1;
                s2[c] += in[c] * k2;
                s3[c] += in[c] * k3;
            }
        }
        if (o > 0) {
            double* dst = reduced + std::size_t(o - 1) * Lanes;
            for (int c = 0; c < Lanes; ++c)
                dst[c] += s1[c];
        }
        if (o >= 0 && o < n) {
            double* dst = reduced + std::size_t(o) * Lanes;
            for (int c = 0; c < Lanes; ++c)
                dst[c] += s2[c];
        }
        if (o + 1 < n) {
            double* dst = reduced + std::size_t(o + 1) * Lanes;
            for (int c = 0; c < Lanes; ++c)
                dst[c] = s3[c];
        }
    }
}

// Every written point: the kernel over the neighbours inside the line, then
// the weight of the missing ones on the first and the last point. The three
// stretches of the write range decide which of those two are added.
// With direct, the points whose neighbours all lie inside are rounded
// straight into the pixels (point i of lane 0 at direct + i × directStep,
// the lanes contiguous); the range of points so written is returned, all
// others are in out.
template <int Lanes>
GRAY_INLINE std::pair<int, int> ConvolveLine(const Parameters& p, const double* line, int length, int writeStart,
                                             int writeEnd, double* out, std::uint16_t* direct = nullptr,
                                             std::ptrdiff_t directStep = 0)
{
    std::pair<int, int> written { 0, 0 };
    const TGaussKernelEntry* kernel = p.Kernel;
    const int k = p.KernelLength;
    const int L = length;
    const double* first = line;
    const double* last = line + std::size_t(L - 1) * Lanes;

    auto edgePoint = [&](int i, bool addLast) {
        double acc[Lanes];
        const double* centre = line + std::size_t(i) * Lanes;
        const double v0 = kernel[0].Value;
        for (int c = 0; c < Lanes; ++c)
            acc[c] = centre[c] * v0;
        for (int d = 1; d < k; ++d) {
            const double vd = kernel[d].Value;
            const bool below = i - d >= 0;
            const bool above = i + d < L;
            const double* a = line + std::ptrdiff_t(i - d) * Lanes;
            const double* b = line + std::ptrdiff_t(i + d) * Lanes;
            if (below && above) {
                for (int c = 0; c < Lanes; ++c)
                    acc[c] += vd * (a[c] + b[c]);
            } else if (below) {
                for (int c = 0; c < Lanes; ++c)
                    acc[c] += vd * a[c];
            } else if (above) {
                for (int c = 0; c < Lanes; ++c)
                    acc[c] += vd * b[c];
            }
        }
        if (i < k) {
            const double w = kernel[i].Running;
            for (int c = 0; c < Lanes; ++c)
                acc[c] += w * first[c];
        }
        if (addLast) {
            const double w = kernel[L - i - 1].Running;
            for (int c = 0; c < Lanes; ++c)
                acc[c] += w * last[c];
        }
        double* dst = out + std::size_t(i) * Lanes;
        for (int c = 0; c < Lanes; ++c)
            dst[c] = acc[c];
    };

    int i = writeStart;
    const int end1 = std::min(std::min(k, L), writeEnd);
    for (; i < end1; ++i)
        edgePoint(i, i + k > L);
    const int end2 = std::min(L - k, writeEnd);
    if (i < end2) {
        // All neighbours inside: element e of the flat array has its
        // neighbours at e ± d × Lanes, eight elements at a time.
        std::size_t e = std::size_t(i) * Lanes;
        const std::size_t endElement = std::size_t(end2) * Lanes;
        const V8 v0 = Splat(kernel[0].Value);
        for (; e + 8 <= endElement; e += 8) {
            V8 acc = Load(line + e) * v0;
            for (int d = 1; d < k; ++d) {
                const std::size_t offset = std::size_t(d) * Lanes;
                acc += Splat(kernel[d].Value) * (Load(line + e - offset) + Load(line + e + offset));
            }
            if (direct) {
                double values[8];
                Store(values, acc);
                StorePixels8(direct + std::ptrdiff_t(e / Lanes) * directStep + std::ptrdiff_t(e % Lanes), values);
            } else {
                Store(out + e, acc);
            }
        }
        if (direct)
            written = { i, int(e / Lanes) };
        for (; e < endElement; ++e) {
            double acc = line[e] * kernel[0].Value;
            for (int d = 1; d < k; ++d) {
                const std::size_t offset = std::size_t(d) * Lanes;
                acc += kernel[d].Value * (line[e - offset] + line[e + offset]);
            }
            out[e] = acc;
        }
        i = end2;
    }
    for (; i < writeEnd; ++i)
        edgePoint(i, i + k >= L);
    return written;
}

template <int Lanes>
GRAY_INLINE void UpscaleLine(const Parameters& p, const double* reduced, double* out)
{
    const int r = p.Reduction;
    const double* up = p.UpscaleKernel;
    for (int x = p.WriteStart; x < p.WriteEnd; ++x) {
        const std::int64_t t = std::int64_t(x) - p.ReducedStart + r - 1;
        const std::int64_t i = t / r;
        const int j = int(r - 1 - t % r);
        const double* w0 = reduced + std::size_t(i - 2) * Lanes;
        const double* w1 = reduced + std::size_t(i - 1) * Lanes;
        const double* w2 = reduced + std::size_t(i) * Lanes;
        const double* w3 = reduced + std::size_t(i + 1) * Lanes;
        const double u0 = up[j];
        const double u1 = up[j + r];
        const double u2 = up[j + 2 * r];
        const double u3 = up[j + 3 * r];
        double* dst = out + std::size_t(x) * Lanes;
        for (int c = 0; c < Lanes; ++c)
            dst[c] = w0[c] * u0 + w1[c] * u1 + w2[c] * u2 + w3[c] * u3;
    }
}

// Lanes == 1: one line at a time (its points contiguous when PointStep is 1).
// Lanes > 1: that many neighbouring lines side by side (contiguous when
// LineStep is 1), the layout of the column pass.
std::size_t LineSize(const Parameters& p, int lanes)
{
    return std::size_t(p.Length) * std::size_t(lanes) + 8;
}

// NextRange(&first, &end) hands out the groups of lines still to do; false
// when there are none.
template <int Lanes, typename NextRange>
GRAY_INLINE void RunLines(const Parameters& p, NextRange nextRange)
{
    const int r = p.Reduction;
    int gatherStart = p.ReadStart;
    int gatherEnd = p.ReadEnd;
    if (p.Reduce) {
        const std::int64_t from = std::int64_t(p.ReducedStart) - (3 * r) / 2;
        const std::int64_t to = from + (std::int64_t(p.WorkLength) + 2) * r;
        gatherStart = int(std::clamp<std::int64_t>(from, 0, p.Length - 1));
        gatherEnd = int(std::clamp<std::int64_t>(to, gatherStart + 1, p.Length));
    }
    // The working lines are not cleared as a whole (that cost as much as the
    // blur on many threads): every point read is gathered or computed first
    // in the same line; only the points outside the gathered range start at
    // zero.
    const std::size_t lineSize = LineSize(p, Lanes);
    const std::size_t workSize = p.Reduce ? std::size_t(p.WorkLength) * Lanes : 0;
    std::unique_ptr<double[]> own;
    double* space = p.Workspace;
    if (!space) {
        own.reset(new double[2 * lineSize + 2 * workSize]);
        space = own.get();
    }
    double* const line = space;
    double* const out = space + lineSize;
    std::fill(line, line + std::size_t(gatherStart) * Lanes, 0.0);
    std::fill(line + std::size_t(gatherEnd) * Lanes, line + lineSize, 0.0);
    double* const reduced = space + 2 * lineSize;
    double* const convolved = reduced + workSize;
    std::fill(reduced, reduced + 2 * workSize, 0.0);
    const bool contiguous = Lanes > 1 ? p.LineStep == 1 : p.PointStep == 1;

    int firstGroup = 0;
    int endGroup = 0;
    while (nextRange(&firstGroup, &endGroup)) {
        for (int g = firstGroup; g < endGroup; ++g) {
            const int line0 = p.FirstLine + g * Lanes;
            const int count = std::min(Lanes, p.EndLine - line0);
            std::uint16_t* base[Lanes];
            for (int c = 0; c < Lanes; ++c)
                base[c] = p.Pixels + std::ptrdiff_t(line0 + std::min(c, count - 1)) * p.LineStep;

            int q = gatherStart;
            if (contiguous && Lanes % 8 == 0 && count == Lanes) {
                for (; q < gatherEnd; ++q) {
                    for (int c = 0; c < Lanes; c += 8)
                        LoadPixels8(line + std::size_t(q) * Lanes + c, base[0] + std::ptrdiff_t(q) * p.PointStep + c);
                }
            } else if (contiguous && Lanes == 1) {
                for (; q + 8 <= gatherEnd; q += 8)
                    LoadPixels8(line + q, base[0] + q);
            }
            for (; q < gatherEnd; ++q) {
                double* dst = line + std::size_t(q) * Lanes;
                const std::ptrdiff_t offset = std::ptrdiff_t(q) * p.PointStep;
                for (int c = 0; c < Lanes; ++c)
                    dst[c] = base[c][offset];
            }

            std::pair<int, int> direct { 0, 0 };
            const bool directOk = contiguous && (Lanes == 1 || count == Lanes);
            if (p.Reduce) {
                DownscaleLine<Lanes>(p, line, reduced);
                ConvolveLine<Lanes>(p, reduced, p.WorkLength, 1, p.WorkLength - 1, convolved);
                UpscaleLine<Lanes>(p, convolved, out);
            } else {
                direct = ConvolveLine<Lanes>(p, line, p.Length, p.WriteStart, p.WriteEnd, out,
                                             directOk ? base[0] : nullptr, Lanes == 1 ? 1 : p.PointStep);
            }

            auto scatter = [&](int from, int to) {
                int q = from;
                if (directOk && Lanes % 8 == 0) {
                    for (; q < to; ++q) {
                        for (int c = 0; c < Lanes; c += 8)
                            StorePixels8(base[0] + std::ptrdiff_t(q) * p.PointStep + c, out + std::size_t(q) * Lanes + c);
                    }
                } else if (directOk && Lanes == 1) {
                    for (; q + 8 <= to; q += 8)
                        StorePixels8(base[0] + q, out + q);
                }
                for (; q < to; ++q) {
                    const double* src = out + std::size_t(q) * Lanes;
                    const std::ptrdiff_t offset = std::ptrdiff_t(q) * p.PointStep;
                    for (int c = 0; c < count; ++c)
                        base[c][offset] = TImageDataClass::RoundToPixel(src[c]);
                }
            };
            if (direct.first < direct.second) {
                scatter(p.WriteStart, direct.first);
                scatter(direct.second, p.WriteEnd);
            } else {
                scatter(p.WriteStart, p.WriteEnd);
            }
        }
    }
}

template <int Lanes>
GRAY_INLINE void RunShare(const Parameters& p)
{
    const int lines = p.EndLine - p.FirstLine;
    const int groups = (lines + Lanes - 1) / Lanes;
    if (p.NextGroup) {
        // Small chunks taken in turn: a worker the system holds back leaves
        // its lines to the others instead of delaying the whole pass.
        const int chunk = std::max(1, groups / (p.ThreadCount * 8));
        RunLines<Lanes>(p, [&](int* first, int* end) {
            const int at = p.NextGroup->fetch_add(chunk, std::memory_order_relaxed);
            if (at >= groups)
                return false;
            *first = at;
            *end = std::min(groups, at + chunk);
            return true;
        });
        return;
    }
    bool given = false;
    RunLines<Lanes>(p, [&](int* first, int* end) {
        *first = int(std::int64_t(groups) * p.ThreadIndex / p.ThreadCount);
        *end = int(std::int64_t(groups) * (p.ThreadIndex + 1) / p.ThreadCount);
        const bool any = !given && *first < *end;
        given = true;
        return any;
    });
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GRAY_DISPATCH 1
__attribute__((target("avx512f"))) void RunAvx512(const Parameters& p, bool sideBySide)
{
    sideBySide ? RunShare<kSideBySide>(p) : RunShare<1>(p);
}

__attribute__((target("avx2"))) void RunAvx2(const Parameters& p, bool sideBySide)
{
    sideBySide ? RunShare<kSideBySide>(p) : RunShare<1>(p);
}
#endif

std::atomic<int> g_levelLimit { 2 };

void RunPlain(const Parameters& p, bool sideBySide)
{
    sideBySide ? RunShare<kSideBySide>(p) : RunShare<1>(p);
}

} // namespace

TGaussLineThread::~TGaussLineThread()
{
    WaitFor();
}

void TGaussLineThread::Start()
{
    m_thread = std::thread([this] { Execute(); });
}

void TGaussLineThread::WaitFor()
{
    if (m_thread.joinable())
        m_thread.join();
}

void TGaussLineThread::LimitInstructionSet(int level)
{
    g_levelLimit.store(std::clamp(level, 0, 2), std::memory_order_relaxed);
}

std::size_t TGaussLineThread::WorkspaceSize(const Parameters& p)
{
    // Room for the widest case: lines side by side.
    const std::size_t lanes = std::size_t(kSideBySide);
    const std::size_t work = p.Reduce ? std::size_t(std::max(p.WorkLength, 0)) * lanes : 0;
    return 2 * LineSize(p, int(lanes)) + 2 * work;
}

void TGaussLineThread::Execute()
{
    const Parameters& p = m_p;
    if (p.EndLine <= p.FirstLine || p.ThreadCount < 1 || p.Length < 1 || p.WriteStart >= p.WriteEnd || !p.Pixels
        || !p.Kernel || p.KernelLength < 1)
        return;
    // Neighbouring lines side by side when they are neighbours in memory.
    const bool sideBySide = p.LineStep == 1;
#ifdef GRAY_DISPATCH
    static const int available = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    const int level = std::min(available, g_levelLimit.load(std::memory_order_relaxed));
    if (level == 2)
        return RunAvx512(p, sideBySide);
    if (level == 1)
        return RunAvx2(p, sideBySide);
#endif
    RunPlain(p, sideBySide);
}
