#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>

// Resamples images with the Lanczos-3 filter (widened by the scale factor when
// shrinking, so every source pixel counts). Separable: rows first, then
// columns; samples are clamped at the edges and rounded.
class LanczosResampler {
public:
    // The largest size of the same aspect ratio inside maxWidth x maxHeight;
    // a size that already fits stays as it is. Sides are at least 1.
    static QSize FitInto(const QSize& size, int maxWidth, int maxHeight);

    // Interleaved samples with the given number of channels; strides in bytes.
    static void Resample(const std::uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride,
        int channels, std::uint8_t* target, int targetWidth, int targetHeight, int targetStride);
    static void Resample(const std::uint16_t* source, int sourceWidth, int sourceHeight, int sourceStride,
        int channels, std::uint16_t* target, int targetWidth, int targetHeight, int targetStride);

    // A resampled copy. Gray 8/16 bit and RGB 8/16 bit keep their format;
    // other formats become RGB888 (premultiplied RGBA when they have alpha).
    // A null image when either size is empty.
    static QImage Resize(const QImage& image, const QSize& size);
};
