/*
 * Resizes pixel data in two passes. Weights works out once per axis which source samples feed each
 * target position and how strongly; ResampleImpl applies that to the rows, keeps the result as
 * floats, then applies it to the columns and rounds only there. One template serves 8-bit and
 * 16-bit samples. Resize wraps it for QImage by choosing the channel layout and allocating the
 * target, while FitInto only computes a size.
 */
#include "imaging/scan/LanczosResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double kLobes = 3.0;

double Sinc(double x)
{
    // Avoids 0/0 at the centre, where the limit is 1.
    if (std::abs(x) < 1e-9)
        return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double Lanczos3(double x)
{
    // Between the lobes the value turns negative, about -0.135 at x = 1.5, so filtered sums can
    // leave the sample range.
    return std::abs(x) < kLobes ? Sinc(x) * Sinc(x / kLobes) : 0.0;
}

// For every target position: the first source index and the normalised weights.
struct Contributions {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights; // count per position, packed; stride = maxCount
    // The weights of position i start at i * maxCount, even where count is smaller; the unused
    // rest stays 0.
    int maxCount = 0;
};

Contributions Weights(int sourceSize, int targetSize)
{
    const double scale = double(targetSize) / double(sourceSize);
    // Stays 1 when enlarging and widens the filter when shrinking: 100 to 50 gives filterScale 2,
    // support 6 and maxCount 13.
    const double filterScale = std::max(1.0, 1.0 / scale);
    const double support = kLobes * filterScale;
    Contributions c;
    c.maxCount = int(std::ceil(support)) * 2 + 1;
    c.first.resize(std::size_t(targetSize));
    c.count.resize(std::size_t(targetSize));
    c.weights.assign(std::size_t(targetSize) * std::size_t(c.maxCount), 0.0f);
    std::vector<double> w(std::size_t(c.maxCount));
    for (int i = 0; i < targetSize; ++i) {
        // Maps pixel centres, not corners: for 4 to 2 the centres are 0.5 and 2.5, which keeps the
        // picture from shifting.
        const double center = (i + 0.5) / scale - 0.5;
        // With support 6 and centre 20.5 this covers 15 to 26, that is 12 samples. The clipping
        // below shortens the range at the image edges.
        int left = int(std::floor(center - support)) + 1;
        int right = int(std::floor(center + support));
        left = std::max(left, 0);
        right = std::min(right, sourceSize - 1);
        int n = std::min(right - left + 1, c.maxCount);
        double sum = 0;
        for (int k = 0; k < n; ++k) {
            w[std::size_t(k)] = Lanczos3((left + k - center) / filterScale);
            sum += w[std::size_t(k)];
        }
        if (n <= 0 || std::abs(sum) < 1e-12) {
            // Nothing in reach (cannot happen for sane sizes): take the nearest pixel.
            left = std::clamp(int(std::lround(center)), 0, sourceSize - 1);
            n = 1;
            w[0] = sum = 1.0;
        }
        c.first[std::size_t(i)] = left;
        c.count[std::size_t(i)] = n;
        // Dividing by the sum makes the weights add up to 1, also where the edge cut samples off,
        // so an even area keeps its brightness.
        for (int k = 0; k < n; ++k)
            c.weights[std::size_t(i) * std::size_t(c.maxCount) + std::size_t(k)] = float(w[std::size_t(k)] / sum);
    }
    return c;
}

template <typename T>
void ResampleImpl(const T* source, int sw, int sh, int sourceStride, int channels, T* target, int tw, int th,
    int targetStride)
{
    // Unusable arguments leave the target untouched, with no sign to the caller.
    if (!source || !target || sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || channels <= 0)
        return;
    const Contributions horizontal = Weights(sw, tw);
    const Contributions vertical = Weights(sh, th);
    const std::size_t rowFloats = std::size_t(tw) * std::size_t(channels);
    // Holds all source rows at target width: 4000 x 3000 gray to 800 x 600 needs 2.4 million
    // floats.
    std::vector<float> rows(rowFloats * std::size_t(sh));

    for (int y = 0; y < sh; ++y) {
        // Strides count bytes, so the row is found through a byte pointer. Rows may be padded: an
        // RGB888 QImage 5 pixels wide has 15 bytes of samples but a stride of 16.
        const T* line = reinterpret_cast<const T*>(reinterpret_cast<const std::uint8_t*>(source)
            + std::size_t(sourceStride) * std::size_t(y));
        float* out = rows.data() + rowFloats * std::size_t(y);
        for (int x = 0; x < tw; ++x) {
            const int first = horizontal.first[std::size_t(x)];
            const int n = horizontal.count[std::size_t(x)];
            const float* w = horizontal.weights.data() + std::size_t(x) * std::size_t(horizontal.maxCount);
            for (int ch = 0; ch < channels; ++ch) {
                float sum = 0;
                for (int k = 0; k < n; ++k)
                    sum += w[k] * float(line[std::size_t(first + k) * std::size_t(channels) + std::size_t(ch)]);
                out[std::size_t(x) * std::size_t(channels) + std::size_t(ch)] = sum;
            }
        }
    }

    constexpr float maxValue = float(std::numeric_limits<T>::max());
    for (int y = 0; y < th; ++y) {
        T* line = reinterpret_cast<T*>(reinterpret_cast<std::uint8_t*>(target) + std::size_t(targetStride) * std::size_t(y));
        const int first = vertical.first[std::size_t(y)];
        const int n = vertical.count[std::size_t(y)];
        const float* w = vertical.weights.data() + std::size_t(y) * std::size_t(vertical.maxCount);
        // Vertically, samples of the same channel share the same index, so the interleaved row
        // needs no channel loop.
        for (std::size_t i = 0; i < rowFloats; ++i) {
            float sum = 0;
            for (int k = 0; k < n; ++k)
                sum += w[k] * rows[rowFloats * std::size_t(first + k) + i];
            // Clamping must come before the conversion: for 8 bits, -3.2 becomes 0 and 260 becomes
            // 255 instead of wrapping round.
            line[i] = T(std::lround(std::clamp(sum, 0.0f, maxValue)));
        }
    }
}

} // namespace

QSize LanczosResampler::FitInto(const QSize& size, int maxWidth, int maxHeight)
{
    if (size.width() <= maxWidth && size.height() <= maxHeight)
        return size;
    // The tighter side decides: 4000 x 3000 into 1000 x 1000 gives 0.25 and 1000 x 750. The clamp
    // lifts a side that rounds to 0 up to 1, and needs limits of at least 1.
    const double scale = std::min(double(maxWidth) / size.width(), double(maxHeight) / size.height());
    const int w = std::clamp(int(std::lround(size.width() * scale)), 1, maxWidth);
    const int h = std::clamp(int(std::lround(size.height() * scale)), 1, maxHeight);
    return QSize(w, h);
}

void LanczosResampler::Resample(const std::uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride,
    int channels, std::uint8_t* target, int targetWidth, int targetHeight, int targetStride)
{
    ResampleImpl(source, sourceWidth, sourceHeight, sourceStride, channels, target, targetWidth, targetHeight,
        targetStride);
}

void LanczosResampler::Resample(const std::uint16_t* source, int sourceWidth, int sourceHeight, int sourceStride,
    int channels, std::uint16_t* target, int targetWidth, int targetHeight, int targetStride)
{
    ResampleImpl(source, sourceWidth, sourceHeight, sourceStride, channels, target, targetWidth, targetHeight,
        targetStride);
}

QImage LanczosResampler::Resize(const QImage& image, const QSize& size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage source = image;
    int channels = 0;
    bool wide = false;
    switch (image.format()) {
    case QImage::Format_Grayscale8: channels = 1; break;
    case QImage::Format_Grayscale16: channels = 1; wide = true; break;
    case QImage::Format_RGB888: channels = 3; break;
    // The fourth channel is only filler but is filtered along, as it sits between the colour
    // samples.
    case QImage::Format_RGBX64: channels = 4; wide = true; break;
    default:
        if (image.hasAlphaChannel()) {
            // Premultiplied colours keep hidden colours of transparent pixels from bleeding into
            // their neighbours.
            source = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
            channels = 4;
        } else {
            source = image.convertToFormat(QImage::Format_RGB888);
            channels = 3;
        }
    }
    // Uses the converted source's format, so both sides share one sample layout. The image is null
    // when its memory cannot be allocated.
    QImage target(size, source.format());
    if (target.isNull())
        return {};
    target.setDotsPerMeterX(image.dotsPerMeterX());
    target.setDotsPerMeterY(image.dotsPerMeterY());
    // Taken after the conversion, which may have changed the row length.
    const int stride = int(source.bytesPerLine());
    if (wide)
        Resample(reinterpret_cast<const std::uint16_t*>(source.constBits()), source.width(), source.height(), stride,
            channels, reinterpret_cast<std::uint16_t*>(target.bits()), size.width(), size.height(),
            int(target.bytesPerLine()));
    else
        Resample(source.constBits(), source.width(), source.height(), stride, channels, target.bits(), size.width(),
            size.height(), int(target.bytesPerLine()));
    return target;
}
