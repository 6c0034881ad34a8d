/*
 * Moves pixels between a PixelBitmap and the 16-bit gray buffers. Loading keeps a copy of the
 * bitmap, sizes and fills the source buffer, then copies that into the result. Writing goes the
 * other way from a given buffer or the source, and reallocates the target bitmap only when its
 * size or format differs. The invert flag acts on 16-bit data alone, in both directions.
 */
#include "imaging/gray/TImageDataFilterSubExClass.h"

#include <algorithm>
#include <cstring>
#include <new>

TImageDataFilterSubExClass::TImageDataFilterSubExClass(bool ownsSource, bool invert)
    : TImageDataFilterSubClass(ownsSource)
    , m_workingBitmap(std::make_unique<PixelBitmap>())
    , m_invert(invert)
{
}

TImageDataFilterSubExClass::~TImageDataFilterSubExClass() = default;

bool TImageDataFilterSubExClass::LoadBitmapFromImageData(const PixelBitmap* bitmap, int bitsStored)
{
    TImageDataClass* source = Source();
    if (!bitmap || !source)
        return false;
    // Copied before the source is touched, so running out of memory here leaves source and result
    // as they were.
    try {
        *m_workingBitmap = *bitmap;
    } catch (const std::bad_alloc&) {
        return false;
    }
    const int bitCount = bitmap->BitCount();
    // Negative sizes become 0, which Allocate refuses, instead of wrapping to huge unsigned
    // values.
    const bool allocated = source->Allocate(std::uint32_t(std::max(bitmap->Width(), 0)),
                                            std::uint32_t(std::max(bitmap->Height(), 0)), bitmap->Channels(),
                                            std::uint32_t(std::max(bitCount, 0)), bitCount);
    if (allocated) {
        const std::size_t width = source->Width();
        std::uint16_t* out = source->Pixels();
        if (bitCount == 16) {
            source->SetInverted(m_invert);
            const int bits = bitsStored >= 1 && bitsStored <= 16 ? bitsStored : 16;
            // With 12 stored bits top is 4095, so 1000 is inverted to 3095. A stray 5000 is first
            // limited to 4095 and gives 0; without that limit the subtraction would go negative
            // and wrap to 64631.
            const std::uint16_t top = std::uint16_t((1u << bits) - 1);
            for (int y = 0; y < bitmap->Height(); ++y) {
                std::uint16_t* row = out + std::size_t(y) * width;
                std::memcpy(row, bitmap->Line(y), width * sizeof(std::uint16_t));
                if (m_invert) {
                    for (std::size_t x = 0; x < width; ++x)
                        row[x] = std::uint16_t(top - std::min(row[x], top));
                }
            }
        } else if (bitCount == 8 || bitCount == 24) {
            // Bytes per pixel: 1 for 8 bits, 3 for 24, so line[x * step] is the first byte of
            // pixel x.
            const std::size_t step = std::size_t(bitCount / 8);
            for (int y = 0; y < bitmap->Height(); ++y) {
                const std::uint8_t* line = bitmap->Line(y);
                std::uint16_t* row = out + std::size_t(y) * width;
                for (std::size_t x = 0; x < width; ++x)
                    row[x] = line[x * step];
            }
        }
    }
    // Also done after a failed Allocate, so that the result does not keep pixels of an earlier
    // image.
    Result()->Assign(source);
    return allocated && Result()->HasPixels();
}

bool TImageDataFilterSubExClass::ImageDataToBitmap(const TImageDataClass* buffer, PixelBitmap* bitmap) const
{
    if (!buffer || !bitmap)
        return false;
    const int bitCount = buffer->BitCount();
    int channels = bitmap->Channels();
    int format = bitmap->BitCount();
    if (bitCount == 8 || bitCount == 16) {
        channels = 1;
        format = bitCount;
    } else if (bitCount == 24) {
        channels = 3;
        format = 24;
    }
    const int width = int(buffer->Width());
    const int height = int(buffer->Height());
    if (!buffer->HasPixels()) {
        bitmap->Clear();
        return false;
    }
    // A matching bitmap keeps its memory, and bytes not written below keep their old content.
    const bool same = bitmap->Width() == width && bitmap->Height() == height && bitmap->Channels() == channels
                      && bitmap->BitCount() == format;
    if (!same && !bitmap->Allocate(width, height, channels, format))
        return false;
    const std::uint16_t* in = buffer->Pixels();
    if (bitCount == 16) {
        for (int y = 0; y < height; ++y) {
            const std::uint16_t* row = in + std::size_t(y) * std::size_t(width);
            std::uint8_t* line = bitmap->Line(y);
            if (!m_invert) {
                std::memcpy(line, row, std::size_t(width) * sizeof(std::uint16_t));
                continue;
            }
            for (int x = 0; x < width; ++x) {
                // The complement spans all 16 bits, whatever number was stored: 3095 goes out as
                // 62440.
                const std::uint16_t v = std::uint16_t(65535 - row[x]);
                std::memcpy(line + 2 * std::size_t(x), &v, sizeof v);
            }
        }
        return true;
    }
    if (bitCount == 8 || bitCount == 24) {
        const int step = format / 8;
        // A 24-bit buffer with three channels repeats the gray value in all three bytes; with one
        // channel only the first byte of each pixel is written.
        const int written = std::clamp(buffer->Channels(), 1, step);
        for (int y = 0; y < height; ++y) {
            const std::uint16_t* row = in + std::size_t(y) * std::size_t(width);
            std::uint8_t* line = bitmap->Line(y);
            for (int x = 0; x < width; ++x) {
                // Only the low byte survives, so a value of 300 would come out as 44.
                const std::uint8_t v = std::uint8_t(row[x] & 0xFF);
                for (int c = 0; c < written; ++c)
                    line[std::size_t(x) * std::size_t(step) + std::size_t(c)] = v;
            }
        }
        return true;
    }
    // Other bit counts end here: the bitmap may have been resized, but no pixels were copied.
    return false;
}

bool TImageDataFilterSubExClass::ImageDataToBitmap(PixelBitmap* bitmap) const
{
    return ImageDataToBitmap(Source(), bitmap);
}

std::unique_ptr<PixelBitmap> TImageDataFilterSubExClass::ImageDataToBitmap() const
{
    // The caller gets a bitmap object even when the conversion fails, so failure shows only in its
    // content.
    auto bitmap = std::make_unique<PixelBitmap>();
    ImageDataToBitmap(Source(), bitmap.get());
    return bitmap;
}
