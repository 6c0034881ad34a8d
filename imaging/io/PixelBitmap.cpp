/*
 * Holds an uncompressed image as tightly packed rows and converts it to and from QImage. Allocate
 * and Assign both go through Reset, which takes the byte count from SizeFor and sets the
 * dimensions once the memory exists, so a failed call leaves an empty bitmap. Pixel access and the
 * conversions rely on the same row layout: 1-bit gray with the leftmost pixel in the highest bit,
 * 8-bit or 16-bit gray, or 24-bit RGB.
 */
#include "imaging/io/PixelBitmap.h"

#include "imaging/io/ImageLimits.h"

#include <cstring>
#include <new>

namespace {

// bitCount counts bits per pixel, not per channel, which is why three channels go with 24.
bool ValidFormat(int channels, int bitCount)
{
    if (channels == 1)
        return bitCount == 1 || bitCount == 8 || bitCount == 16;
    return channels == 3 && bitCount == 24;
}

// An empty table does not count as gray, so such an image takes the RGB path.
bool IsGrayPalette(const QImage& image)
{
    const QList<QRgb> table = image.colorTable();
    if (table.isEmpty())
        return false;
    for (QRgb c : table) {
        if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
            return false;
    }
    return true;
}

} // namespace

// Zero means refused: a bad dimension, an unknown format or an image above the limits. A 10 × 3
// image needs 6 bytes at 1 bit, since each row rounds up to 2, and 90 bytes in RGB.
std::size_t PixelBitmap::SizeFor(int width, int height, int channels, int bitCount)
{
    if (width < 1 || height < 1 || !ValidFormat(channels, bitCount))
        return 0;
    if (!ImageLimits::Fits(std::uint64_t(width), std::uint64_t(height), bitCount == 1 ? 1 : std::uint64_t(bitCount / 8)))
        return 0;
    const std::uint64_t lineBytes = bitCount == 1 ? (std::uint64_t(width) + 7) / 8
                                                  : std::uint64_t(width) * std::uint64_t(bitCount / 8);
    return std::size_t(lineBytes * std::uint64_t(height));
}

bool PixelBitmap::Allocate(int width, int height, int channels, int bitCount)
{
    return Reset(width, height, channels, bitCount, nullptr);
}

// `data` must hold SizeFor bytes in packed rows. It must not point into this bitmap, whose buffer
// is released before the copy.
bool PixelBitmap::Assign(int width, int height, int channels, int bitCount, const std::uint8_t* data)
{
    if (!data) {
        Clear();
        return false;
    }
    return Reset(width, height, channels, bitCount, data);
}

bool PixelBitmap::Reset(int width, int height, int channels, int bitCount, const std::uint8_t* data)
{
    Clear();
    const std::size_t size = SizeFor(width, height, channels, bitCount);
    if (size == 0)
        return false;
    try {
        if (data)
            m_data.assign(data, data + size); // copied once, not zero-filled first
        else
            m_data.assign(size, 0);
    } catch (const std::bad_alloc&) {
        m_data.clear();
        return false;
    }
    // Set after the allocation, so the dimensions never describe memory that is not there.
    m_width = width;
    m_height = height;
    m_channels = channels;
    m_bitCount = bitCount;
    return true;
}

void PixelBitmap::Clear()
{
    m_width = m_height = m_channels = m_bitCount = 0;
    // Swapping with an empty vector gives the memory back; clear() alone would keep the capacity.
    std::vector<std::uint8_t>().swap(m_data);
}

std::size_t PixelBitmap::BytesPerLine() const
{
    if (m_bitCount == 1)
        return (std::size_t(m_width) + 7) / 8;
    return std::size_t(m_width) * std::size_t(m_bitCount / 8);
}

// Outside the image, and for an empty bitmap, the value is 0. RGB pixels answer with their first
// channel.
std::uint16_t PixelBitmap::GrayAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    const std::uint8_t* line = Line(y);
    switch (m_bitCount) {
    case 1:
        // For x = 10 this reads byte 1 and shifts by 5, as bit 7 is the leftmost pixel.
        return (line[x / 8] >> (7 - x % 8)) & 1;
    case 8:
        return line[x];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, line + 2 * std::size_t(x), 2);
        return v;
    }
    case 24:
        return line[3 * std::size_t(x)];
    default:
        return 0;
    }
}

// Writes outside the image are ignored. At 1 bit any nonzero value sets the pixel; 8-bit and RGB
// keep the low byte, and RGB stores it in all three channels.
void PixelBitmap::SetGrayAt(int x, int y, std::uint16_t value)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    std::uint8_t* line = Line(y);
    switch (m_bitCount) {
    case 1:
        if (value)
            line[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        else
            line[x / 8] &= std::uint8_t(~(0x80 >> (x % 8)));
        break;
    case 8:
        line[x] = std::uint8_t(value);
        break;
    case 16:
        std::memcpy(line + 2 * std::size_t(x), &value, 2);
        break;
    case 24:
        line[3 * std::size_t(x)] = line[3 * std::size_t(x) + 1] = line[3 * std::size_t(x) + 2] = std::uint8_t(value);
        break;
    default:
        break;
    }
}

// Picks the closest supported format and returns an empty bitmap if the conversion or allocation
// fails.
PixelBitmap PixelBitmap::FromQImage(const QImage& source)
{
    PixelBitmap result;
    if (source.isNull())
        return result;
    QImage image = source;
    int channels = 3;
    int bitCount = 24;
    switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        // Also turns MonoLSB's reversed bit order into the highest-bit-first order used here.
        image = image.convertToFormat(QImage::Format_Mono);
        channels = 1;
        bitCount = 1;
        break;
    case QImage::Format_Grayscale8:
    case QImage::Format_Alpha8:
        image = image.convertToFormat(QImage::Format_Grayscale8);
        channels = 1;
        bitCount = 8;
        break;
    case QImage::Format_Grayscale16:
        channels = 1;
        bitCount = 16;
        break;
    case QImage::Format_Indexed8:
        // A gray palette may map indices in any order, so the conversion looks the colours up
        // instead of copying indices.
        if (IsGrayPalette(image)) {
            image = image.convertToFormat(QImage::Format_Grayscale8);
            channels = 1;
            bitCount = 8;
        } else {
            image = image.convertToFormat(QImage::Format_RGB888);
        }
        break;
    default:
        image = image.convertToFormat(QImage::Format_RGB888);
        break;
    }
    if (image.isNull() || !result.Allocate(image.width(), image.height(), channels, bitCount))
        return PixelBitmap();
    // A mono image's colour table decides which index is white.
    bool monoInverted = false;
    // In this class a set bit is white, so rows are inverted if index 0 is the lighter colour.
    if (bitCount == 1) {
        const QList<QRgb> table = image.colorTable();
        monoInverted = table.size() >= 2 && qGray(table[0]) > qGray(table[1]);
    }
    // Rows are copied singly because QImage aligns them to 4 bytes: 5 RGB pixels take 15 bytes
    // here and 16 there.
    const std::size_t lineBytes = result.BytesPerLine();
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(result.Line(y), image.constScanLine(y), lineBytes);
        if (monoInverted) {
            std::uint8_t* line = result.Line(y);
            for (std::size_t i = 0; i < lineBytes; ++i)
                line[i] = std::uint8_t(~line[i]);
        }
    }
    // Inverting also set the unused bits. At width 10 the mask is 0xC0, which keeps the last two
    // pixels.
    if (monoInverted && image.width() % 8) {
        // Keep the padding bits of each row clear.
        const std::uint8_t mask = std::uint8_t(0xFF << (8 - image.width() % 8));
        for (int y = 0; y < image.height(); ++y)
            result.Line(y)[lineBytes - 1] &= mask;
    }
    return result;
}

QImage PixelBitmap::ToQImage() const
{
    if (IsEmpty())
        return QImage();
    QImage::Format format = QImage::Format_RGB888;
    switch (m_bitCount) {
    case 1:
        format = QImage::Format_Mono;
        break;
    case 8:
        format = QImage::Format_Grayscale8;
        break;
    case 16:
        format = QImage::Format_Grayscale16;
        break;
    default:
        break;
    }
    QImage image(m_width, m_height, format);
    if (image.isNull())
        return image;
    // Black for 0 and white for 1 matches the stored bits, so FromQImage reads the image back
    // without inverting it.
    if (m_bitCount == 1)
        image.setColorTable({ qRgb(0, 0, 0), qRgb(255, 255, 255) });
    const std::size_t lineBytes = BytesPerLine();
    for (int y = 0; y < m_height; ++y)
        std::memcpy(image.scanLine(y), Line(y), lineBytes);
    return image;
}
