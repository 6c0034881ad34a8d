/*
 * Decides whether an image's dimensions stay within the limits, checking sides, pixels and bytes
 * in an order that bounds each factor before it is multiplied.
 */
#include "imaging/io/ImageLimits.h"

namespace ImageLimits {

bool Fits(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel, std::uint64_t frames, QString* why)
{
    auto refuse = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (width == 0 || height == 0 || frames == 0)
        return refuse(QStringLiteral("Das Bild hat keine Bildpunkte."));
    if (width > MaxSide || height > MaxSide)
        return refuse(QStringLiteral("Das Bild ist zu groß (%1 × %2 Bildpunkte).").arg(width).arg(height));
    const std::uint64_t pixels = width * height; // both <= 65535: no overflow
    if (pixels > MaxPixels)
        return refuse(QStringLiteral("Das Bild ist zu groß (%1 × %2 Bildpunkte).").arg(width).arg(height));
    if (bytesPerPixel == 0)
        bytesPerPixel = 1;
    // Without this a huge frame count could wrap the product below to a small number and pass.
    if (bytesPerPixel > MaxDecodedBytes || frames > MaxDecodedBytes)
        return refuse(QStringLiteral("Die Bilddaten sind zu groß."));
    const std::uint64_t frameBytes = pixels * bytesPerPixel; // <= 2^27 * 2^29
    // 10000 × 10000 pixels of 4 bytes take 400,000,000 bytes and pass as one frame; two frames
    // exceed 536,870,912 and are refused.
    if (frameBytes > MaxDecodedBytes || frameBytes * frames > MaxDecodedBytes) // <= 2^58: no overflow
        return refuse(QStringLiteral("Die Bilddaten sind zu groß."));
    return true;
}

} // namespace ImageLimits
