#include "imaging/gray/TWindowLevelClass.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    // For the 16-bit word path (see MapLineWords): S in words 0 … 2, K in
    // words 1 and 2.
    std::uint16_t words[5] = {};
    bool wordsFast = false;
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

// The 16-bit word path's shift and its band next to a tie, in units of
// 2^-16 (see MapLineWords).
constexpr int kSigmaUnits = 3;
constexpr int kNearUnits = 5;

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

// Thirty-two values per step in 16-bit lanes, exact against MapValue. With
// d = v - firstInside (0 … 65535 inside the window) the value before
// rounding is z = d × slope + C. In fixed point with 32 fraction bits,
//   Y = v × S + K (mod 2^48),  S ~ slope × 2^32,  K ~ (C + 1/2 + sigma) × 2^32 - firstInside × S,
// needs only 16 × 16-bit products: the whole part of Y is the result modulo
// 2^16 (which is the result itself, as it lies in 0 … 255 × factor inside),
// the next word the position between two whole numbers. The lowest word is
// left out; Y then lies within -2 … +1 units of 2^-16 of z + 1/2 + sigma
// (see PrepareWords). With sigma = 3 units, lanes whose fraction is below 5
// units lie next to a tie (exact ties are common with whole centres and
// widths) and take MapValue's own steps; elsewhere z and MapValue's value lie
// on the same side of every tie, more than a unit away.
struct WordConstants {
    __m512i s0;
    __m512i s1;
    __m512i s2;
    __m512i k1;
    __m512i k2;
    __m512i nearLimit;
    __m512i lowLimit;
    __m512i highLimit;
    __m512i lowValue;
    __m512i highValue;
    // MapValue's steps, eight lanes in double precision.
    __m512d from;
    __m512d times255;
    __m512d divisor;
    __m512d factor;
    __m512d lowC;
    __m512d highC;
};

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) WINDOW_INLINE WordConstants MakeWordConstants(
    const WindowMapping& m)
{
    return { _mm512_set1_epi16(short(m.words[0])),
             _mm512_set1_epi16(short(m.words[1])),
             _mm512_set1_epi16(short(m.words[2])),
             _mm512_set1_epi16(short(m.words[3])),
             _mm512_set1_epi16(short(m.words[4])),
             _mm512_set1_epi16(kNearUnits),
             _mm512_set1_epi16(short(std::uint16_t(m.lowLimit))),
             _mm512_set1_epi16(short(std::uint16_t(m.highLimit))),
             _mm512_set1_epi16(short(m.lowValue)),
             _mm512_set1_epi16(short(m.highValue)),
             _mm512_set1_pd(m.from),
             _mm512_set1_pd(255.0),
             _mm512_set1_pd(m.divisor),
             _mm512_set1_pd(m.factor),
             _mm512_set1_pd(m.lowC),
             _mm512_set1_pd(m.highC) };
}

constexpr int kRound = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;

// Thirty-two values from in to out; valid marks those to take (all but in
// the last, partial step: masked stores are slow on some processors).
// Returns the lanes next to a tie.
template <bool whole>
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) WINDOW_INLINE unsigned MapThirtyTwo(
    const WordConstants& k, const std::uint16_t* in, std::uint16_t* out, __mmask32 valid)
{
    const __m512i v = whole ? _mm512_loadu_si512(in) : _mm512_maskz_loadu_epi16(valid, in);
    const __mmask32 low = _mm512_cmple_epu16_mask(v, k.lowLimit);
    const __mmask32 high = _mm512_cmpge_epu16_mask(v, k.highLimit);
    // Word 1 of Y with its carries into word 2. A carry out of a + b = c is
    // the top bit of (a & b) | ((a | b) & ~c): vector steps, as compares
    // into masks are the scarce kind here.
    const __m512i h0 = _mm512_mulhi_epu16(v, k.s0);
    const __m512i l1 = _mm512_mullo_epi16(v, k.s1);
    const __m512i sum = _mm512_add_epi16(h0, l1);
    const __m512i fraction = _mm512_add_epi16(sum, k.k1);
    const __m512i carries = _mm512_add_epi16(_mm512_srli_epi16(_mm512_ternarylogic_epi32(h0, l1, sum, 0xD4), 15),
                                             _mm512_srli_epi16(_mm512_ternarylogic_epi32(sum, k.k1, fraction, 0xD4), 15));
    __m512i words = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(v, k.s2), _mm512_mulhi_epu16(v, k.s1)), k.k2);
    words = _mm512_add_epi16(words, carries);
    words = _mm512_mask_mov_epi16(words, high, k.highValue);
    words = _mm512_mask_mov_epi16(words, low, k.lowValue);
    if (whole)
        _mm512_storeu_si512(out, words);
    else
        _mm512_mask_storeu_epi16(out, valid, words);
    // Lanes outside the window are marked alike now and then; MapValue's
    // steps give them their low or high value.
    return _mm512_mask_cmplt_epu16_mask(valid, fraction, k.nearLimit);
}

// MapValue for the lanes of eight values; the same IEEE steps in the same
// order, so the same bits.
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) WINDOW_INLINE void RedoEight(const WordConstants& k,
                                                                                         const std::uint16_t* in,
                                                                                         std::uint16_t* out,
                                                                                         __mmask8 lanes)
{
    const __m512d v = _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_maskz_loadu_epi16(lanes, in)));
    const __m512d y = _mm512_mul_pd(_mm512_div_pd(_mm512_mul_pd(_mm512_sub_pd(v, k.from), k.times255), k.divisor),
                                    k.factor);
    __m128i result = _mm256_cvtepi32_epi16(_mm512_cvt_roundpd_epi32(y, kRound));
    result = _mm_mask_mov_epi16(result, _mm512_cmp_pd_mask(v, k.highC, _CMP_GE_OQ), _mm512_castsi512_si128(k.highValue));
    result = _mm_mask_mov_epi16(result, _mm512_cmp_pd_mask(v, k.lowC, _CMP_LE_OQ), _mm512_castsi512_si128(k.lowValue));
    _mm_mask_storeu_epi16(out, lanes, result);
}

// Redoes the listed steps' lanes next to a tie: each entry holds a step's
// offset from in and out (high half) and its lanes (low half).
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) WINDOW_INLINE void RedoMarked(
    const WordConstants& k, const std::uint16_t* in, std::uint16_t* out, const std::uint64_t* marked, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = std::size_t(marked[i] >> 32);
        for (unsigned lanes = unsigned(marked[i]); lanes;) {
            const unsigned group = unsigned(__builtin_ctz(lanes)) / 8;
            RedoEight(k, in + at + 8 * group, out + at + 8 * group, __mmask8(lanes >> (8 * group)));
            lanes &= ~(0xFFu << (8 * group));
        }
    }
}

__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void MapLineWords(const WindowMapping& m,
                                                                              const std::uint16_t* in,
                                                                              std::uint16_t* out, std::size_t n)
{
    // The constants live in registers: read through a reference, they
    // were loaded again after every store to out (which may alias them as
    // far as the compiler knows), and those loads waited for the stores.
    const WordConstants k = MakeWordConstants(m);
    // Runs of steps; the steps with lanes next to a tie are listed without
    // a branch and redone after the run, while its output is still in the
    // first-level cache: a branch per step, taken now and then at random,
    // cost more than the mapping.
    constexpr std::size_t kSteps = 64;
    std::uint64_t marked[kSteps];
    for (std::size_t start = 0; start < n; start += 32 * kSteps) {
        const std::size_t end = std::min(n, start + 32 * kSteps);
        std::size_t count = 0;
        std::size_t x = start;
        for (; x + 32 <= end; x += 32) {
            const unsigned near = MapThirtyTwo<true>(k, in + x, out + x, ~__mmask32(0));
            marked[count] = std::uint64_t(x - start) << 32 | near;
            count += near != 0;
        }
        if (x < end) {
            const unsigned near = MapThirtyTwo<false>(k, in + x, out + x, __mmask32((1u << (end - x)) - 1));
            marked[count] = std::uint64_t(x - start) << 32 | near;
            count += near != 0;
        }
        RedoMarked(k, in + start, out + start, marked, count);
    }
}
#endif

void MapLine(const WindowMapping& m, const std::uint16_t* in, std::uint16_t* out, std::size_t n)
{
#ifdef WINDOW_DISPATCH
    static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    static const bool words = wide && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    if (words && m.wordsFast)
        return MapLineWords(m, in, out, n);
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

bool WordMappingAvailable()
{
#ifdef WINDOW_DISPATCH
    static const bool words
        = WideMappingAvailable() && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return words;
#else
    return false;
#endif
}

// Constants of the 16-bit word path; wordsFast only where its error bound
// holds. With |C| and span × |slope| up to 2^20, Y differs from
// z + 1/2 + sigma by: d × (S - slope × 2^32) within span / 2 <= 2^15 of
// 2^-32; K from its double within 2^-32; the rounding addition 2^15 less
// the lowest word left out (0 … 2^17) of 2^-32; the doubles slope and C and
// MapValue's own four roundings within 2^-29 of z. So -2 … +1 units of
// 2^-16, plus at most 2^-28.
void PrepareWords(WindowMapping& m)
{
    const double slope = 255 * m.factor / m.divisor;
    const int firstInside = m.lowLimit + 1; // at most 65536
    const double span = std::clamp(m.highLimit - firstInside, 1, 65536); // d < span inside
    const double offset = (firstInside - m.from) * slope;
    if (!std::isfinite(slope) || !std::isfinite(offset) || std::fabs(offset) > 1048576.0
        || span * std::fabs(slope) > 1048576.0)
        return;
    // Both below 2^53 in magnitude; the products wrap modulo 2^64, of which
    // only the low 48 bits count.
    const std::uint64_t S = std::uint64_t(std::llround(slope * 0x1p32));
    const std::uint64_t K = std::uint64_t(std::llround((offset + 0.5 + kSigmaUnits * 0x1p-16) * 0x1p32))
        - std::uint64_t(firstInside) * S + 0x8000;
    m.words[0] = std::uint16_t(S);
    m.words[1] = std::uint16_t(S >> 16);
    m.words[2] = std::uint16_t(S >> 32);
    m.words[3] = std::uint16_t(K >> 16);
    m.words[4] = std::uint16_t(K >> 32);
    m.wordsFast = true;
}

void SpinPause()
{
#ifdef WINDOW_DISPATCH
    _mm_pause();
#endif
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
    if (WordMappingAvailable())
        PrepareWords(m);
    const bool wide = (WideMappingAvailable() && m.fast) || m.wordsFast;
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
    // Rows across the whole width lie one after the other: one line, so no
    // row ends in a partial step.
    const bool wholeRows = left == 0 && std::size_t(right) == stride;
    const std::int64_t area = std::int64_t(right - left) * (bottom - top);
    auto mapRows = [=](int from, int to) {
        const std::size_t rowLength = std::size_t(right - left);
        const std::size_t n = wholeRows ? rowLength * std::size_t(to - from) : rowLength;
        for (int y = from; y < to; y = wholeRows ? to : y + 1) {
            const std::uint16_t* in = snapshot + std::size_t(y) * stride + left;
            std::uint16_t* out = pixels + std::size_t(y) * stride + left;
            if (wide)
                MapLine(m, in, out, n);
            else
                for (std::size_t x = 0; x < n; ++x)
                    out[x] = lookup[in[x]];
        }
    };
    // Helpers only where each gets enough rows to pay for waking it.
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
    // The helpers' last runs end within microseconds; sleeping and being
    // woken again can take far longer on a busy machine, so wait awake for
    // a while first.
    const auto awakeUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (shared->busy.load() != 0 && std::chrono::steady_clock::now() < awakeUntil) {
        for (int i = 0; i < 16; ++i)
            SpinPause();
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->idle.wait(lock, [&] { return shared->busy.load() == 0; });
}
