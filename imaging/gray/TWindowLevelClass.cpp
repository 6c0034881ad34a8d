#include "imaging/gray/TWindowLevelClass.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
// GCC 12's AVX-512 headers start some intrinsics from an undefined value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wpsabi"
#include <immintrin.h>
#endif

namespace {

#define WINDOW_INLINE inline __attribute__((always_inline))

struct WindowMapping {
    double from = 0; // value that maps to 0 inside the window
    double divisor = 1;
    double reciprocal = 1;
    double factor = 1;
    double lowC = 0;
    double highC = 0;
    std::uint16_t lowValue = 0;
    std::uint16_t highValue = 0;
    // For the wide path: values up to lowLimit map to lowValue, from
    // highLimit on to highValue (checked first), the others to about
    // v × slope + offset; fast when that estimate is close enough.
    int lowLimit = 0;
    int highLimit = 0;
    double slope = 0;
    double offset = 0;
    bool fast = false;
    // For the single-precision path (see MapLineFloat).
    int firstInside = 0;            // lowLimit + 1
    std::uint32_t fracSlope = 0;    // fraction of the slope × 2^32
    std::uint32_t fracOffset = 0;   // fraction of the offset (plus 1/2 + tau) × 2^32
    std::uint32_t nearTie = 0;      // 2 tau × 2^32
    float slopeF = 0;
    float offsetF = 0;              // offset + 1/2 + tau
    bool floatFast = false;
};

// The mapping of one value, exactly as written down.
WINDOW_INLINE std::uint16_t MapValue(const WindowMapping& m, double v)
{
    if (v <= m.lowC)
        return m.lowValue;
    if (v >= m.highC)
        return m.highValue;
    return TImageDataClass::RoundToPixel((v - m.from) * 255 / m.divisor * m.factor);
}

void MapLinePlain(const WindowMapping& m, const std::uint16_t* in, std::uint16_t* out, std::size_t n)
{
    for (std::size_t x = 0; x < n; ++x)
        out[x] = MapValue(m, in[x]);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define WINDOW_DISPATCH 1
// Sixteen values at a time: y = v × slope + offset in one fused step
// instead of the division. That differs from the exact steps by far less
// than 1e-7 (the fast path is only taken when the magnitudes make sure of
// it), which can only change the rounded result next to a tie (x.5): those
// lanes are done again by MapValue, so the result is the same bit for bit.
// Inside the window the exact result lies in 0 … 255 × factor, so no lane
// there leaves the 16-bit range.
__attribute__((target("avx512f,avx512dq"))) inline __m256i MapHalf(__m256i values, __m512d slope, __m512d offset,
                                                                      __mmask8* redo)
{
    const __m512d y = _mm512_fmadd_pd(_mm512_cvtepi32_pd(values), slope, offset);
    // Distance to the nearest whole number; lanes next to a tie are redone.
    const __m512d distance = _mm512_abs_pd(_mm512_reduce_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    *redo = _mm512_cmp_pd_mask(distance, _mm512_set1_pd(0.4999999), _CMP_GT_OQ);
    return _mm512_cvt_roundpd_epi32(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

__attribute__((target("avx512f,avx512dq"))) void MapLineAvx512(const WindowMapping& m, const std::uint16_t* in,
                                                      std::uint16_t* out, std::size_t n)
{
    const __m512d slope = _mm512_set1_pd(m.slope);
    const __m512d offset = _mm512_set1_pd(m.offset);
    const __m512i lowLimit = _mm512_set1_epi32(m.lowLimit);
    const __m512i highLimit = _mm512_set1_epi32(m.highLimit);
    const __m512i lowValue = _mm512_set1_epi32(m.lowValue);
    const __m512i highValue = _mm512_set1_epi32(m.highValue);
    std::size_t x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m512i v = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)));
        __mmask8 redo0;
        __mmask8 redo1;
        const __m256i lin0 = MapHalf(_mm512_castsi512_si256(v), slope, offset, &redo0);
        const __m256i lin1 = MapHalf(_mm512_extracti64x4_epi64(v, 1), slope, offset, &redo1);
        const __mmask16 low = _mm512_cmple_epi32_mask(v, lowLimit);
        const __mmask16 high = _mm512_cmpge_epi32_mask(v, highLimit);
        __m512i result = _mm512_inserti64x4(_mm512_castsi256_si512(lin0), lin1, 1);
        result = _mm512_mask_blend_epi32(high, result, highValue);
        result = _mm512_mask_blend_epi32(low, result, lowValue);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm512_cvtepi32_epi16(result));
        const unsigned redo = (unsigned(redo0) | unsigned(redo1) << 8) & ~unsigned(low | high) & 0xFFFFu;
        if (redo) {
            for (int c = 0; c < 16; ++c) {
                if (redo >> c & 1)
                    out[x + std::size_t(c)] = MapValue(m, in[x + std::size_t(c)]);
            }
        }
    }
    MapLinePlain(m, in + x, out + x, n - x);
}

// Thirty-two values at a time, sixteen lanes per step, exact against
// MapValue. With d = v - firstInside (0 … 65535 inside the window) the value
// before rounding is z = d × slope + C. Its position between two whole
// numbers comes from 32-bit integer steps, which wrap modulo 2^32 and so
// drop the whole part of d × slope exactly:
//   G = d × fracSlope + fracOffset (mod 2^32) ~ frac(z + 1/2 + tau) × 2^32
// off by at most d/2 + 1 units (2^-17 of a whole) plus the double rounding
// of slope and C. Then z = m - 1/2 - tau + G / 2^32 for a whole m, and m is
// round(z) unless G / 2^32 < 2 tau (z near a tie; exact ties are common
// with whole centres and widths): those lanes take MapValue. Elsewhere z and
// MapValue's own value (its four roundings stay within 2^-50 × |z|) lie on
// the same side of every tie, as tau is twice the sum of both errors. m itself is found in single
// precision: y = d × slope + C + 1/2 + tau - G / 2^32 lies within 1/4 of m
// (checked when the constants are made), so round(y) = m.
struct FloatConstants {
    __m512 slope;
    __m512 offset;
    __m512 scale; // -2^-32
    __m512i fracSlope;
    __m512i fracOffset;
    __m512i nearTie;
    __m512i pick; // the low words of two vectors of 32-bit lanes
    __m512i first;
    __m512i lowLimit;
    __m512i highLimit;
    __m512i lowValue;
    __m512i highValue;
};

__attribute__((target("avx512f,avx512dq,avx512bw"))) WINDOW_INLINE FloatConstants MakeFloatConstants(
    const WindowMapping& m)
{
    alignas(64) std::uint16_t pick[32];
    for (int i = 0; i < 32; ++i)
        pick[i] = std::uint16_t(2 * i);
    return { _mm512_set1_ps(m.slopeF),
             _mm512_set1_ps(m.offsetF),
             _mm512_set1_ps(-0x1p-32f),
             _mm512_set1_epi32(int(m.fracSlope)),
             _mm512_set1_epi32(int(m.fracOffset)),
             _mm512_set1_epi32(int(m.nearTie)),
             _mm512_load_si512(pick),
             _mm512_set1_epi16(short(std::uint16_t(unsigned(m.firstInside) & 0xFFFFu))),
             _mm512_set1_epi16(short(std::uint16_t(m.lowLimit))),
             _mm512_set1_epi16(short(std::uint16_t(m.highLimit))),
             _mm512_set1_epi16(short(m.lowValue)),
             _mm512_set1_epi16(short(m.highValue)) };
}

constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

// d holds sixteen 16-bit distances from firstInside; returns the rounded
// values and, among the lanes of inside, those next to a tie in *near.
__attribute__((target("avx512f,avx512dq,avx512bw"))) WINDOW_INLINE __m512i MapSixteen(const FloatConstants& k,
                                                                                     __m256i distances,
                                                                                     __mmask16 inside,
                                                                                     __mmask16* near)
{
    const __m512i d = _mm512_cvtepu16_epi32(distances);
    const __m512i g = _mm512_add_epi32(_mm512_mullo_epi32(d, k.fracSlope), k.fracOffset);
    *near = _mm512_mask_cmplt_epu32_mask(inside, g, k.nearTie);
    const __m512 z = _mm512_fmadd_ps(_mm512_cvtepi32_ps(d), k.slope, k.offset);
    const __m512 y = _mm512_fmadd_ps(_mm512_cvtepu32_ps(g), k.scale, z);
    return _mm512_cvt_roundps_epi32(y, kRound);
}

// Thirty-two values from in to out; valid marks those to take (all but in
// the last, partial step: masked stores are slow on some processors).
// Returns the lanes inside the window next to a tie (exact ties are common
// with whole centres and widths).
template <bool whole>
__attribute__((target("avx512f,avx512dq,avx512bw"))) WINDOW_INLINE unsigned MapThirtyTwo(const FloatConstants& k,
                                                                                         const std::uint16_t* in,
                                                                                         std::uint16_t* out,
                                                                                         __mmask32 valid)
{
    const __m512i raw = whole ? _mm512_loadu_si512(in) : _mm512_maskz_loadu_epi16(valid, in);
    const __mmask32 low = _mm512_cmple_epu16_mask(raw, k.lowLimit);
    const __mmask32 high = _mm512_cmpge_epu16_mask(raw, k.highLimit);
    const __mmask32 inside = ~(low | high) & valid;
    const __m512i d = _mm512_sub_epi16(raw, k.first);
    __mmask16 near0;
    __mmask16 near1;
    const __m512i r0 = MapSixteen(k, _mm512_castsi512_si256(d), __mmask16(inside), &near0);
    const __m512i r1 = MapSixteen(k, _mm512_extracti64x4_epi64(d, 1), __mmask16(inside >> 16), &near1);
    __m512i words = _mm512_permutex2var_epi16(r0, k.pick, r1);
    words = _mm512_mask_mov_epi16(words, high, k.highValue);
    words = _mm512_mask_mov_epi16(words, low, k.lowValue);
    if (whole)
        _mm512_storeu_si512(out, words);
    else
        _mm512_mask_storeu_epi16(out, valid, words);
    return unsigned(near0) | unsigned(near1) << 16;
}

__attribute__((target("avx512f,avx512dq,avx512bw"))) void MapLineFloat(const WindowMapping& m, const std::uint16_t* in,
                                                                      std::uint16_t* out, std::size_t n)
{
    const FloatConstants k = MakeFloatConstants(m);
    // Runs of up to 32 steps; the lanes next to a tie are redone after each
    // run, so that no call inside the steps makes the constants leave the
    // registers.
    constexpr std::size_t kSteps = 32;
    unsigned near[kSteps];
    for (std::size_t start = 0; start < n; start += 32 * kSteps) {
        const std::size_t end = std::min(n, start + 32 * kSteps);
        unsigned any = 0;
        std::size_t x = start;
        for (; x + 32 <= end; x += 32) {
            near[(x - start) / 32] = MapThirtyTwo<true>(k, in + x, out + x, ~__mmask32(0));
            any |= near[(x - start) / 32];
        }
        if (x < end) {
            near[(x - start) / 32]
                = MapThirtyTwo<false>(k, in + x, out + x, __mmask32((1u << (end - x)) - 1));
            any |= near[(x - start) / 32];
            x += 32;
        }
        if (!any)
            continue;
        for (std::size_t step = 0; step < (x - start) / 32; ++step) {
            for (unsigned lanes = near[step]; lanes; lanes &= lanes - 1) {
                const std::size_t c = start + 32 * step + std::size_t(__builtin_ctz(lanes));
                out[c] = MapValue(m, in[c]);
            }
        }
    }
}
#endif

void MapLine(const WindowMapping& m, const std::uint16_t* in, std::uint16_t* out, std::size_t n)
{
#ifdef WINDOW_DISPATCH
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    static const bool words = wide && __builtin_cpu_supports("avx512bw");
    if (words && m.floatFast)
        return MapLineFloat(m, in, out, n);
    if (wide && m.fast)
        return MapLineAvx512(m, in, out, n);
#endif
    MapLinePlain(m, in, out, n);
}

bool WideMappingAvailable()
{
#ifdef WINDOW_DISPATCH
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    return wide;
#else
    return false;
#endif
}

bool FloatMappingAvailable()
{
#ifdef WINDOW_DISPATCH
    static const bool words = WideMappingAvailable() && __builtin_cpu_supports("avx512bw");
    return words;
#else
    return false;
#endif
}

// Constants of the single-precision path; floatFast only where the error
// bounds of MapLineFloat hold.
void PrepareFloat(WindowMapping& m)
{
    const double slope = 255 * m.factor / m.divisor;
    const int firstInside = m.lowLimit + 1; // at most 65536
    const double span = std::clamp(m.highLimit - firstInside, 1, 65536); // d < span inside
    const double offset = (firstInside - m.from) * slope;
    if (!std::isfinite(slope) || !std::isfinite(offset) || std::fabs(offset) > 1048576.0
        || span * std::fabs(slope) > 1048576.0)
        return;
    const double zMost = std::fabs(offset) + span * std::fabs(slope) + 1;
    // Error of G / 2^32 against the exact value, in wholes: rounding of the
    // two fractions to 32 bits, slope and offset from their doubles; then
    // MapValue's own error.
    const double fractionError = span * 0x1p-33 + 0x1p-32 + zMost * 0x1p-50;
    const double mapValueError = zMost * 0x1p-50;
    const double tau = 2 * (fractionError + mapValueError) + 0x1p-32;
    // y's distance from m: single-precision roundings of the slope, the
    // offset, both steps and G, plus G's own error.
    const double yError = (span * std::fabs(slope) + 2 * (std::fabs(offset) + 1) + 2 * (zMost + 1) + 2) * 0x1p-24
        + fractionError + tau;
    if (!(tau < 0x1p-12) || !(yError < 0.25))
        return;
    auto fraction32 = [](double value) {
        const double f = value - std::floor(value); // 0 … 1, exact
        return std::uint32_t(std::uint64_t(std::llround(f * 0x1p32)) & 0xFFFFFFFFu);
    };
    m.firstInside = firstInside;
    m.fracSlope = fraction32(slope);
    m.fracOffset = fraction32(offset + 0.5 + tau);
    m.nearTie = std::uint32_t(std::ceil(2 * tau * 0x1p32));
    m.slopeF = float(slope);
    m.offsetF = float(offset + 0.5 + tau);
    m.floatFast = true;
}

// Below this many pixels per part a helper costs more than it saves.
constexpr std::int64_t kPixelsPerPart = std::int64_t(1) << 20;

// Helpers kept between calls: starting threads for every picture cost
// about as much as the mapping itself.
QThreadPool* HelperPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool();
        p->setObjectName(QStringLiteral("TWindowLevelClass"));
        p->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 7));
        return p;
    }();
    return pool;
}

} // namespace

TWindowLevelClass::TWindowLevelClass(bool ownsSource, bool invert)
    : TImageDataFilterSubExClass(ownsSource, invert)
{
}

TWindowLevelClass::~TWindowLevelClass() = default;

void TWindowLevelClass::Apply(double intercept, double centre, double width, int threads)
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

    const int left = std::max(source->RoiLeft(), 0);
    const int top = std::max(source->RoiTop(), 0);
    const int right = int(std::min<std::int64_t>(source->RoiRight(), source->Width()));
    const int bottom = int(std::min<std::int64_t>(source->RoiBottom(), source->Height()));
    if (left >= right || top >= bottom)
        return;

    WindowMapping m;
    m.from = c - width / 2;
    m.divisor = width == 0 ? 1 : width;
    m.reciprocal = 1 / m.divisor;
    m.factor = factor;
    m.lowC = lowC;
    m.highC = highC;
    m.lowValue = TImageDataClass::RoundToPixel(outLow * factor);
    m.highValue = TImageDataClass::RoundToPixel(outHigh * factor);
    // lowC and highC lie in 0 … 65535: whole values compare alike with
    // their floor and ceiling.
    m.lowLimit = int(std::floor(lowC));
    m.highLimit = int(std::ceil(highC));
    m.slope = 255 * m.reciprocal * factor;
    m.offset = -m.from * m.slope;
    // Estimate error stays below 2^-30 when the terms stay below 2^20.
    m.fast = std::isfinite(m.slope) && std::isfinite(m.offset)
        && std::fabs(m.offset) + 65536 * std::fabs(m.slope) < 1048576.0;
    // Where the wide exact path runs, it is the cheapest way per pixel;
    // elsewhere one table entry per stored value, made by that same mapping,
    // turns each pixel into a lookup.
    if (FloatMappingAvailable())
        PrepareFloat(m);
    const bool wide = (WideMappingAvailable() && m.fast) || m.floatFast;
    std::vector<std::uint16_t> table;
    if (!wide) {
        table.resize(65536);
        const int lowEnd = std::min(m.lowLimit, 65535);
        const int highStart = std::max(std::min(m.highLimit, 65536), lowEnd + 1);
        std::fill(table.begin(), table.begin() + lowEnd + 1, m.lowValue);
        std::fill(table.begin() + highStart, table.end(), m.highValue);
        for (int v = lowEnd + 1; v < highStart; ++v)
            table[std::size_t(v)] = MapValue(m, v);
    }
    const std::size_t stride = source->Width();
    const std::uint16_t* snapshot = source->Snapshot();
    std::uint16_t* pixels = source->Pixels();
    const std::uint16_t* lookup = table.data();
    auto mapRows = [=](int from, int to) {
        for (int y = from; y < to; ++y) {
            const std::uint16_t* in = snapshot + std::size_t(y) * stride + left;
            std::uint16_t* out = pixels + std::size_t(y) * stride + left;
            const std::size_t n = std::size_t(right - left);
            if (wide)
                MapLine(m, in, out, n);
            else
                for (std::size_t x = 0; x < n; ++x)
                    out[x] = lookup[in[x]];
        }
    };
    // Helpers only where each gets enough rows to pay for waking it.
    const std::int64_t area = std::int64_t(right - left) * (bottom - top);
    const int most = threads > 0 ? threads : QThread::idealThreadCount();
    const int parts = int(std::min<std::int64_t>({ std::max(most, 1), 8, area / kPixelsPerPart + 1, bottom - top }));
    if (parts <= 1) {
        mapRows(top, bottom);
        return;
    }
    // Runs of rows taken in turn: a helper the system holds back (or one
    // still queued behind other work) leaves its rows to the others, and
    // this thread waits only for helpers that took rows.
    struct Shared {
        std::atomic<int> next;
        std::atomic<int> busy { 0 };
        std::mutex mutex;
        std::condition_variable idle;
    };
    auto shared = std::make_shared<Shared>();
    shared->next = top;
    const int run = std::max(1, (bottom - top) / (parts * 8));
    auto work = [shared, run, bottom, mapRows] {
        shared->busy.fetch_add(1);
        for (;;) {
            const int from = shared->next.fetch_add(run, std::memory_order_relaxed);
            if (from >= bottom)
                break;
            mapRows(from, std::min(bottom, from + run));
        }
        if (shared->busy.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->idle.notify_all();
        }
    };
    for (int part = 1; part < parts; ++part)
        HelperPool()->start(work);
    work();
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->idle.wait(lock, [&] { return shared->busy.load() == 0; });
}
