#pragma once

#include <QImage>

#include <cstdint>
#include <vector>

// The program's own pixel bitmap: width × height pixels, 1, 8 or 16 bits of
// gray (one channel) or 24-bit RGB (three channels, R G B byte order), rows
// top to bottom, each row packed without padding, all rows in one contiguous
// block. 16-bit samples are stored in host byte order. A 1-bit row holds
// (width + 7) / 8 bytes, most significant bit first; a set bit is white.
class PixelBitmap {
public:
    PixelBitmap() = default;

    // Replaces the contents by a zero-filled bitmap. bitCount is 1, 8, 16
    // (channels 1) or 24 (channels 3). False, leaving an empty bitmap, for any
    // other combination or above ImageLimits.
    bool Allocate(int width, int height, int channels, int bitCount);
    // Replaces the contents by a copy of `data`, which holds SizeFor(...)
    // bytes laid out as described above. False, leaving an empty bitmap, as
    // for Allocate.
    bool Assign(int width, int height, int channels, int bitCount, const std::uint8_t* data);
    // The bytes such a bitmap holds; 0 for a combination Allocate refuses.
    static std::size_t SizeFor(int width, int height, int channels, int bitCount);
    void Clear();

    bool IsEmpty() const { return m_width < 1 || m_height < 1; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Channels() const { return m_channels; }
    int BitCount() const { return m_bitCount; }
    bool IsGray() const { return m_channels == 1; }

    std::size_t BytesPerLine() const;
    std::size_t SizeInBytes() const { return m_data.size(); }
    std::uint8_t* Data() { return m_data.data(); }
    const std::uint8_t* Data() const { return m_data.data(); }
    std::uint8_t* Line(int y) { return m_data.data() + std::size_t(y) * BytesPerLine(); }
    const std::uint8_t* Line(int y) const { return m_data.data() + std::size_t(y) * BytesPerLine(); }

    // Gray value at (x, y) for 1 (0 or 1), 8 and 16-bit bitmaps; the first
    // channel for 24-bit ones. 0 outside the bitmap.
    std::uint16_t GrayAt(int x, int y) const;
    void SetGrayAt(int x, int y, std::uint16_t value);

    // QImage::Format_Mono/MonoLSB -> 1 bit, Grayscale8 -> 8, Grayscale16 -> 16,
    // an indexed image whose palette is all gray -> 8-bit gray, everything else
    // -> 24-bit RGB (alpha dropped). Empty result above ImageLimits.
    static PixelBitmap FromQImage(const QImage& image);
    // Format_Mono, Format_Grayscale8, Format_Grayscale16 or Format_RGB888; a
    // null image when empty or when the image cannot be allocated.
    QImage ToQImage() const;

    bool operator==(const PixelBitmap& other) const = default;

private:
    // Allocate (data null: zero-filled) and Assign (a copy of data).
    bool Reset(int width, int height, int channels, int bitCount, const std::uint8_t* data);

    int m_width = 0;
    int m_height = 0;
    int m_channels = 0;
    int m_bitCount = 0;
    std::vector<std::uint8_t> m_data;
};
