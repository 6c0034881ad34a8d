/*
 * Sharpens the source buffer in place by weighing each pixel against a blurred copy. Apply makes
 * and blurs the copy, then divides the pixels into contiguous parts that worker threads and the
 * calling thread pass to Sharpen. That picks the widest vector build of SharpenSpan the processor
 * supports. The parts do not overlap and the copy is only read by then, so no locking is needed.
 */
#pragma GCC diagnostic ignored "-Wpsabi"
// The AVX-512 target brings FMA with it; the weighted difference must not be
// fused, so that every processor gives the same values.
#pragma GCC optimize("fp-contract=off")
#include "imaging/gray/TUnsharpMaskClass.h"

#include "imaging/gray/TGaussFilterClass.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Forced inlining compiles the one shared body again inside each target-specific caller, with that
// caller's instruction set.
#define UNSHARP_INLINE inline __attribute__((always_inline))

typedef double V8 __attribute__((vector_size(64)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef std::uint16_t U8 __attribute__((vector_size(16)));

// v = (value - weight × smooth) / (1 - weight), limited to 0 … range and
// rounded half to even; eight at a time with the same steps per value.
UNSHARP_INLINE void SharpenSpan(std::uint16_t* pixels, const std::uint16_t* smooth, std::size_t n, double range)
{
    constexpr double weight = TUnsharpMaskClass::kWeight;
    const double rest = 1 - weight;
    std::size_t i = 0;
    const V8 zero = V8 {};
    const V8 top = V8 {} + range;
    const V8 magic = V8 {} + 6755399441055744.0;
    for (; i + 8 <= n; i += 8) {
        U8 a;
        U8 b;
        // Copying through memcpy puts no alignment demand on the pointers, which matters because a
        // part may start at any pixel.
        __builtin_memcpy(&a, pixels + i, sizeof a);
        __builtin_memcpy(&b, smooth + i, sizeof b);
        const V8 va = __builtin_convertvector(__builtin_convertvector(a, I8), V8);
        const V8 vb = __builtin_convertvector(__builtin_convertvector(b, I8), V8);
        // A pixel of 100 over a blur of 90 gives (100 - 54) / 0.4 = 115; a pixel of 10 over the
        // same blur gives -110 and is limited to 0.
        V8 v = (va - weight * vb) / rest;
        v = v < zero ? zero : v;
        v = v > top ? top : v;
        // The same rounding as RoundToPixel; the limits above keep v well inside the range where
        // it works, and 2.5 becomes 2 while 3.5 becomes 4.
        const V8 rounded = (v + magic) - magic;
        const U8 out = __builtin_convertvector(__builtin_convertvector(rounded, I8), U8);
        __builtin_memcpy(pixels + i, &out, sizeof out);
    }
    // The last up to seven pixels, with the same arithmetic, so a value does not depend on where a
    // part ends.
    for (; i < n; ++i) {
        const double v = (pixels[i] - weight * smooth[i]) / rest;
        pixels[i] = TImageDataClass::RoundToPixel(std::clamp(v, 0.0, range));
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define UNSHARP_DISPATCH 1
__attribute__((target("avx512f"))) void SharpenAvx512(std::uint16_t* pixels, const std::uint16_t* smooth,
                                                      std::size_t n, double range)
{
    SharpenSpan(pixels, smooth, n, range);
}

__attribute__((target("avx2"))) void SharpenAvx2(std::uint16_t* pixels, const std::uint16_t* smooth, std::size_t n,
                                                 double range)
{
    SharpenSpan(pixels, smooth, n, range);
}
#endif

void Sharpen(std::uint16_t* pixels, const std::uint16_t* smooth, std::size_t n, double range)
{
#ifdef UNSHARP_DISPATCH
    // Determined once, at the first call. The target-specific builds may only be entered after
    // this check, since their instructions fault on a processor lacking them.
    static const int level = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
    if (level == 2)
        return SharpenAvx512(pixels, smooth, n, range);
    if (level == 1)
        return SharpenAvx2(pixels, smooth, n, range);
#endif
    SharpenSpan(pixels, smooth, n, range);
}

} // namespace

TUnsharpMaskClass::TUnsharpMaskClass(bool ownsSource, bool invert)
    : TImageDataFilterSubExClass(ownsSource, invert)
{
}

TUnsharpMaskClass::~TUnsharpMaskClass() = default;

void TUnsharpMaskClass::Apply(int threadCount, int radius)
{
    TImageDataClass* source = Source();
    if (radius < 1 || !source || !source->HasPixels())
        return;
    const double range = source->BitCount() == 16 ? 65535 : 255;
    // The blur works on a copy; the source itself keeps the unblurred values
    // until each is replaced, so it serves as the snapshot.
    TImageDataClass blurred;
    blurred.Assign(source);
    // Assign reports no failure, so a differing count is the sign that the copy could not be made;
    // smooth would then be too short.
    if (blurred.PixelCount() != source->PixelCount())
        return;
    TGaussFilterClass gauss(threadCount, false, Invert());
    gauss.GaussianBlur(&blurred, 0.01, radius, radius);
    const std::uint16_t* smooth = blurred.Pixels();
    std::uint16_t* pixels = source->Pixels();
    const std::size_t count = source->PixelCount();

    // Large images in as many parts as the blur had threads.
    const int parts = int(std::min<std::size_t>(std::size_t(std::max(threadCount, 1)), count / (1 << 18) + 1));
    std::vector<std::thread> workers;
    std::size_t from = 0;
    for (int part = 1; part < parts; ++part) {
        // For 1,000,000 pixels and 8 threads, parts is 1000000 / 262144 + 1 = 4, with borders at
        // 250000, 500000 and 750000.
        const std::size_t to = count * std::size_t(part) / std::size_t(parts);
        try {
            workers.emplace_back(Sharpen, pixels + from, smooth + from, to - from, range);
        } catch (const std::system_error&) {
            // When no thread can be started the part is done right here, so no pixels are skipped.
            Sharpen(pixels + from, smooth + from, to - from, range);
        }
        from = to;
    }
    // The calling thread takes the last part, which is the whole image when parts is 1.
    Sharpen(pixels + from, smooth + from, count - from, range);
    // Joining must come before the return: the workers still read blurred, a local, and a joinable
    // std::thread ends the program when destroyed.
    for (std::thread& worker : workers)
        worker.join();
}
