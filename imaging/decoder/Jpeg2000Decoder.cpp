/*
 * Decodes JPEG 2000 codestreams with OpenJPEG for two kinds of caller. A shared step reads the
 * header, refuses layouts and sizes it does not handle before the costly decode, and returns an
 * image whose planes all match the full image size. One entry point turns that image into a grey
 * or 24-bit bitmap and fills in the image facts; the other copies the stored samples unscaled into
 * a buffer whose layout the caller has already fixed. Both copy loops index the planes without
 * further checks and so rely on the shared step's guarantees.
 */
#include "imaging/decoder/Jpeg2000Decoder.h"

#include "imaging/io/ImageLimits.h"
#include "imaging/decoder/Jpeg2000Source.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

ImagingResult Fail(ImagingCode code, const QString& detail) { return ImagingResult::Failure(code, detail); }

// Reads the header, checks size and layout, and decodes the whole codestream.
ImagingResult DecodeImage(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                          Jpeg2000Source::Image* result)
{
    const ImagingResult damaged = Fail(ImagingCode::FormatIncorrect, QStringLiteral("Das JPEG-2000-Bild ist beschädigt."));
    Jpeg2000Source source = Jpeg2000Source::Open(data, size, std::clamp(QThread::idealThreadCount(), 1, 8));
    Jpeg2000Source::Image image;
    if (!source.codec || !source.ReadHeader(&image))
        return damaged;
    if (!image || image->numcomps < 1 || image->x1 <= image->x0 || image->y1 <= image->y0)
        return damaged;
    // The image area may start at an offset, so the size is a difference: x0 = 100 and x1 = 612
    // give a width of 512. The check above rules out a negative result.
    const std::uint64_t width = std::uint64_t(image->x1) - image->x0;
    const std::uint64_t height = std::uint64_t(image->y1) - image->y0;
    const OPJ_UINT32 comps = image->numcomps;
    if (comps > 4)
        return Fail(ImagingCode::NotSupported, QStringLiteral("JPEG-2000-Bilder mit %1 Kanälen werden nicht unterstützt.").arg(comps));
    // Later loops use one index for all planes, which holds only if no component is subsampled.
    // The 16-bit ceiling lets every sample fit the two-byte outputs.
    for (OPJ_UINT32 c = 0; c < comps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx != 1 || comp.dy != 1)
            return Fail(ImagingCode::NotSupported, QStringLiteral("Unterabgetastete JPEG-2000-Bilder werden nicht unterstützt."));
        if (comp.prec < 1 || comp.prec > 16)
            return Fail(ImagingCode::NotSupported, QStringLiteral("JPEG-2000-Bilder mit %1 Bit werden nicht unterstützt.").arg(comp.prec));
    }
    // The decoder holds every component as 32-bit values.
    QString why;
    // Must come before opj_decode, which allocates the planes. Three components count as 12 bytes
    // per pixel, so 1000 x 1000 pixels need 12,000,000 bytes.
    if (!ImageLimits::Fits(width, height, 4 * std::uint64_t(comps), 1, &why))
        return Fail(ImagingCode::TooLarge, why);
    // A tiny header can declare a huge tile grid. More tiles than pixels is treated as damage,
    // before any tile is decoded.
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(source.codec.get())) {
        const std::uint64_t tiles = std::uint64_t(info->tw) * info->th;
        opj_destroy_cstr_info(&info);
        if (tiles > ImageLimits::MaxPixels / 16 || tiles > width * height)
            return damaged;
    }
    // Cancellation is polled only here and after the decode; a running opj_decode is not
    // interrupted from this function.
    if (cancel && cancel->load())
        return Fail(ImagingCode::Cancelled, QString());
    if (!opj_decode(source.codec.get(), source.stream.get(), image.get())
        || !opj_end_decompress(source.codec.get(), source.stream.get()))
        return damaged;
    if (cancel && cancel->load())
        return Fail(ImagingCode::Cancelled, QString());
    // A successful decode is not taken as proof that each plane exists at full size. The callers
    // read width * height values from each, so a missing or smaller plane has to stop here.
    for (OPJ_UINT32 c = 0; c < comps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || comp.w != width || comp.h != height)
            return damaged;
    }
    *result = std::move(image);
    return ImagingResult::Success();
}

} // namespace

ImagingResult DecodeJpeg2000(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                             PixelBitmap* bitmap, ImageParams* params)
{
    Jpeg2000Source::Image image;
    const ImagingResult decoded = DecodeImage(data, size, cancel, &image);
    if (!decoded.ok())
        return decoded;
    const std::uint64_t width = std::uint64_t(image->x1) - image->x0;
    const std::uint64_t height = std::uint64_t(image->y1) - image->y0;
    const OPJ_UINT32 comps = image->numcomps;
    int precision = 0;
    for (OPJ_UINT32 c = 0; c < comps; ++c)
        precision = std::max<int>(precision, int(image->comps[c].prec));

    // One or two components give a grey bitmap from the first; three or four give colour from the
    // first three, and a fourth is dropped.
    const bool colour = comps >= 3;
    const int w = int(width);
    const int h = int(height);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    // Maps a sample to 0..2^prec - 1. Signed values are shifted up by half the range: with 12
    // bits, -2048 becomes 0 and 2047 becomes 4095. The clamp catches values outside the declared
    // precision.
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
            // Keeps the top eight bits of deeper samples: 12 bits shift by 4, so 4095 becomes 255.
            // Each component uses its own precision.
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
    // Describes the codestream, not the bitmap: a four-component image reports 4 here although the
    // bitmap holds three channels.
    params->samplesPerPixel = int(comps);
    params->bitsPerSample = precision;
    params->isSigned = image->comps[0].sgnd != 0;
    params->frameCount = 1;
    params->frameIndex = 0;
    return ImagingResult::Success();
}

ImagingResult DecodeJpeg2000Frame(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                                  int columns, int rows, int samples, int bytesPerSample, std::uint8_t* target,
                                  std::size_t targetSize)
{
    const ImagingResult mismatch
        = Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Bilddaten passen nicht zur Bildbeschreibung."));
    if (columns < 1 || rows < 1 || samples < 1 || (bytesPerSample != 1 && bytesPerSample != 2))
        return mismatch;
    const std::size_t pixels = std::size_t(columns) * std::size_t(rows);
    // The size must match exactly, not just suffice: 512 x 512 with one two-byte sample needs
    // 524288 bytes. The write loops below depend on it.
    if (targetSize != pixels * std::size_t(samples) * std::size_t(bytesPerSample))
        return mismatch;
    Jpeg2000Source::Image image;
    const ImagingResult decoded = DecodeImage(data, size, cancel, &image);
    if (!decoded.ok())
        return decoded;
    // The codestream has to agree with the caller's description, because the loops take their
    // bounds from columns, rows and samples, not from the image.
    if (std::uint64_t(image->x1) - image->x0 != std::uint64_t(columns)
        || std::uint64_t(image->y1) - image->y0 != std::uint64_t(rows) || image->numcomps != OPJ_UINT32(samples))
        return mismatch;
    // Narrower samples are accepted, such as 12 bits in two bytes; wider ones would lose their
    // high bits in the casts below.
    for (int c = 0; c < samples; ++c)
        if (int(image->comps[c].prec) > 8 * bytesPerSample)
            return mismatch;
    // Samples as stored: signed values keep their two's complement bits.
    for (int c = 0; c < samples; ++c) {
        const OPJ_INT32* in = image->comps[c].data;
        if (bytesPerSample == 1) {
            for (std::size_t i = 0; i < pixels; ++i)
                target[i * std::size_t(samples) + std::size_t(c)] = std::uint8_t(in[i]);
        } else {
            for (std::size_t i = 0; i < pixels; ++i) {
                // The cast keeps the low 16 bits, so -5 is stored as 0xFFFB, in the machine's byte
                // order. Planes are interleaved: with three samples, pixel 2 of component 1 starts
                // at byte 2 * (2 * 3 + 1) = 14.
                const std::uint16_t v = std::uint16_t(in[i]);
                std::memcpy(target + 2 * (i * std::size_t(samples) + std::size_t(c)), &v, 2);
            }
        }
    }
    return ImagingResult::Success();
}
