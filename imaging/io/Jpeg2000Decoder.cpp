/*
 * Decodes a JPEG 2000 image held in memory, either into a PixelBitmap for display or into a
 * caller's raw frame buffer. Both entry points go through DecodeImage, which feeds OpenJPEG from
 * the memory callbacks, checks the header before the costly decode and hands over an image whose
 * components all have full size. DecodeJpeg2000 then maps the values to unsigned 8-bit, 16-bit or
 * RGB pixels. DecodeJpeg2000Frame instead compares the image with the expected geometry and stores
 * the sample bits unchanged.
 */
#include "imaging/io/Jpeg2000Decoder.h"

#include "imaging/io/ImageLimits.h"

#include <openjpeg.h>

#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Read cursor over the caller's bytes. It does not own them, so they must stay valid until
// decoding ends.
struct MemoryStream {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

// OpenJPEG expects (OPJ_SIZE_T)-1 at the end of the data; returning 0 would not signal it. A
// request that reaches past the end gets the bytes that remain.
OPJ_SIZE_T ReadStream(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (s->pos >= s->size)
        return OPJ_SIZE_T(-1);
    const std::size_t n = std::min<std::size_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Moves in either direction, stops at the ends of the data and returns the distance really moved.
// At position 10 a skip of -20 goes to 0 and returns -10; at 90 of 100 bytes a skip of 20 returns
// 10.
OPJ_OFF_T SkipStream(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (count < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-count), s->pos);
        s->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t n = std::min<std::size_t>(std::size_t(count), s->size - std::min(s->pos, s->size));
    s->pos += n;
    return OPJ_OFF_T(n);
}

// An offset equal to the size is accepted: it is the end position, where the next read reports the
// end of the stream.
OPJ_BOOL SeekStream(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<MemoryStream*>(user);
    if (offset < 0 || std::uint64_t(offset) > s->size)
        return OPJ_FALSE;
    s->pos = std::size_t(offset);
    return OPJ_TRUE;
}

// Swallows OpenJPEG's messages; failures are noticed through the return values instead.
void Quiet(const char*, void*) {}

// These deleters let unique_ptr release the OpenJPEG objects on each early return.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

ImagingResult Fail(ImagingCode code, const QString& detail) { return ImagingResult::Failure(code, detail); }

} // namespace

namespace {

// Reads the header, checks size and layout, and decodes the whole codestream.
ImagingResult DecodeImage(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                          std::unique_ptr<opj_image_t, ImageDeleter>* result)
{
    // Prepared once because many of the checks below end with the same error.
    const ImagingResult damaged = Fail(ImagingCode::FormatIncorrect, QStringLiteral("Das JPEG-2000-Bild ist beschädigt."));
    // A JP2 file starts with a 12-byte signature box whose type, beginning with "jP", stands at
    // offset 4. Other input is treated as a bare codestream, and the size test keeps the two byte
    // reads in range.
    const bool isJp2 = size >= 12 && data[4] == 'j' && data[5] == 'P';
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(isJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        return damaged;
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_error_handler(codec.get(), Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return damaged;
    // A codestream that ends early fails instead of decoding in part.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
    // Code blocks decode in parallel; a single-threaded library ignores this.
    opj_codec_set_threads(codec.get(), std::clamp(QThread::idealThreadCount(), 1, 8));

    // Declared before the stream so that it is destroyed after it; the stream keeps a pointer to
    // it.
    MemoryStream memory { data, size, 0 };
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!stream)
        return damaged;
    // No free function is passed, since the cursor lives on this stack frame. The length has to be
    // given separately because the callbacks have no way to report it.
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), ReadStream);
    opj_stream_set_skip_function(stream.get(), SkipStream);
    opj_stream_set_seek_function(stream.get(), SeekStream);

    opj_image_t* rawImage = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &rawImage)) {
        // A failed header read may leave the pointer null, which opj_image_destroy accepts.
        opj_image_destroy(rawImage);
        return damaged;
    }
    std::unique_ptr<opj_image_t, ImageDeleter> image(rawImage);
    // The extents are unsigned, so an x1 below x0 would wrap to a huge width in the subtraction
    // that follows.
    if (!image || image->numcomps < 1 || image->x1 <= image->x0 || image->y1 <= image->y0)
        return damaged;
    const std::uint64_t width = std::uint64_t(image->x1) - image->x0;
    const std::uint64_t height = std::uint64_t(image->y1) - image->y0;
    const OPJ_UINT32 comps = image->numcomps;
    if (comps > 4)
        return Fail(ImagingCode::NotSupported, QStringLiteral("JPEG-2000-Bilder mit %1 Kanälen werden nicht unterstützt.").arg(comps));
    // Later loops use one pixel index for all components, which requires every component to have
    // full resolution. The 16-bit ceiling matches the widest sample that either output can hold.
    for (OPJ_UINT32 c = 0; c < comps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx != 1 || comp.dy != 1)
            return Fail(ImagingCode::NotSupported, QStringLiteral("Unterabgetastete JPEG-2000-Bilder werden nicht unterstützt."));
        if (comp.prec < 1 || comp.prec > 16)
            return Fail(ImagingCode::NotSupported, QStringLiteral("JPEG-2000-Bilder mit %1 Bit werden nicht unterstützt.").arg(comp.prec));
    }
    // The decoder holds every component as 32-bit values.
    QString why;
    // The limit is tested against the decoder's working memory, not the finished bitmap: three
    // components count as 12 bytes per pixel even if the result needs 3.
    if (!ImageLimits::Fits(width, height, 4 * std::uint64_t(comps), 1, &why))
        return Fail(ImagingCode::TooLarge, why);
    // The tile grid comes from the header, so a tiny image can claim an enormous number of tiles.
    // More tiles than pixels, or more than a sixteenth of the pixel limit, is rejected before
    // decoding.
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
        const std::uint64_t tiles = std::uint64_t(info->tw) * info->th;
        opj_destroy_cstr_info(&info);
        if (tiles > ImageLimits::MaxPixels / 16 || tiles > width * height)
            return damaged;
    }
    // Cancellation is polled before and after the decode; a request made while opj_decode runs
    // takes effect once it returns. A null flag means that the call can't be cancelled.
    if (cancel && cancel->load())
        return Fail(ImagingCode::Cancelled, QString());
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return damaged;
    if (cancel && cancel->load())
        return Fail(ImagingCode::Cancelled, QString());
    // The callers walk each plane with a flat index up to width × height, so a missing or smaller
    // plane would be read out of bounds.
    for (OPJ_UINT32 c = 0; c < comps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || comp.w != width || comp.h != height)
            return damaged;
    }
    *result = std::move(image);
    return ImagingResult::Success();
}

} // namespace

// The bitmap and parameters are untouched if decoding fails. A failed allocation is reported as
// TooLarge and leaves the parameters unchanged.
ImagingResult DecodeJpeg2000(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                             PixelBitmap* bitmap, ImageParams* params)
{
    std::unique_ptr<opj_image_t, ImageDeleter> image;
    const ImagingResult decoded = DecodeImage(data, size, cancel, &image);
    if (!decoded.ok())
        return decoded;
    const std::uint64_t width = std::uint64_t(image->x1) - image->x0;
    const std::uint64_t height = std::uint64_t(image->y1) - image->y0;
    const OPJ_UINT32 comps = image->numcomps;
    int precision = 0;
    for (OPJ_UINT32 c = 0; c < comps; ++c)
        precision = std::max<int>(precision, int(image->comps[c].prec));

    // Three or four components become RGB from the first three; one or two become gray from the
    // first.
    const bool colour = comps >= 3;
    const int w = int(width);
    const int h = int(height);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // Shifts signed samples into the unsigned range and clamps strays. With 8 signed bits, -128
    // becomes 0 and 127 becomes 255; with 12, -2048 becomes 0.
    auto unsignedValue = [](const opj_image_comp_t& comp, std::size_t i) -> std::uint32_t {
        std::int64_t v = comp.data[i];
        if (comp.sgnd)
            v += std::int64_t(1) << (comp.prec - 1);
        const std::int64_t max = (std::int64_t(1) << comp.prec) - 1;
        return std::uint32_t(std::clamp<std::int64_t>(v, 0, max));
    };
    if (colour) {
        if (!bitmap->Allocate(w, h, 3, 24))
            return Fail(ImagingCode::TooLarge, QString());
        std::uint8_t* out = bitmap->Data();
        for (int c = 0; c < 3; ++c) {
            const opj_image_comp_t& comp = image->comps[c];
            // Keeps the top 8 bits of deeper samples: at 12 bits the shift is 4, so 4095 becomes
            // 255.
            const int shift = std::max(0, int(comp.prec) - 8);
            for (std::size_t i = 0; i < pixels; ++i)
                out[3 * i + std::size_t(c)] = std::uint8_t(unsignedValue(comp, i) >> shift);
        }
    } else {
        const opj_image_comp_t& comp = image->comps[0];
        const bool wide = comp.prec > 8;
        if (!bitmap->Allocate(w, h, 1, wide ? 16 : 8))
            return Fail(ImagingCode::TooLarge, QString());
        std::uint8_t* out = bitmap->Data();
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint32_t v = unsignedValue(comp, i);
            if (wide) {
                const std::uint16_t v16 = std::uint16_t(v);
                // memcpy stores the value in the machine's byte order without needing an aligned
                // target.
                std::memcpy(out + 2 * i, &v16, 2);
            } else {
                out[i] = std::uint8_t(v);
            }
        }
    }
    params->format = QStringLiteral("JPEG2000");
    params->isDicom = false;
    params->width = w;
    params->height = h;
    // These fields describe the codestream rather than the bitmap: four components are reported as
    // 4 although the bitmap holds three, and signedness is that of the first component before the
    // shift.
    params->samplesPerPixel = int(comps);
    params->bitsPerSample = precision;
    params->isSigned = image->comps[0].sgnd != 0;
    params->frameCount = 1;
    params->frameIndex = 0;
    return ImagingResult::Success();
}

// Writes interleaved samples into a buffer the caller has already sized. The target stays
// untouched unless every check passes.
ImagingResult DecodeJpeg2000Frame(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                                  int columns, int rows, int samples, int bytesPerSample, std::uint8_t* target,
                                  std::size_t targetSize)
{
    const ImagingResult mismatch
        = Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Bilddaten passen nicht zur Bildbeschreibung."));
    if (columns < 1 || rows < 1 || samples < 1 || (bytesPerSample != 1 && bytesPerSample != 2))
        return mismatch;
    const std::size_t pixels = std::size_t(columns) * std::size_t(rows);
    // The size must match exactly: 512 × 512 with one 2-byte sample needs 524288 bytes. Testing it
    // first avoids a useless decode.
    if (targetSize != pixels * std::size_t(samples) * std::size_t(bytesPerSample))
        return mismatch;
    std::unique_ptr<opj_image_t, ImageDeleter> image;
    const ImagingResult decoded = DecodeImage(data, size, cancel, &image);
    if (!decoded.ok())
        return decoded;
    if (std::uint64_t(image->x1) - image->x0 != std::uint64_t(columns)
        || std::uint64_t(image->y1) - image->y0 != std::uint64_t(rows) || image->numcomps != OPJ_UINT32(samples))
        return mismatch;
    // Each component must fit its storage: 12 bits pass with two bytes per sample and fail with
    // one.
    for (int c = 0; c < samples; ++c)
        if (int(image->comps[c].prec) > 8 * bytesPerSample)
            return mismatch;
    // Samples as stored: signed values keep their two's complement bits.
    for (int c = 0; c < samples; ++c) {
        // A signed -1 is stored as 0xFF or 0xFFFF. With three samples per pixel, component 1 of
        // pixel 2 lands at sample index 7.
        const OPJ_INT32* in = image->comps[c].data;
        if (bytesPerSample == 1) {
            for (std::size_t i = 0; i < pixels; ++i)
                target[i * std::size_t(samples) + std::size_t(c)] = std::uint8_t(in[i]);
        } else {
            for (std::size_t i = 0; i < pixels; ++i) {
                const std::uint16_t v = std::uint16_t(in[i]);
                std::memcpy(target + 2 * (i * std::size_t(samples) + std::size_t(c)), &v, 2);
            }
        }
    }
    return ImagingResult::Success();
}
