#include "imaging/pdf/PdfRenderLimits.h"

#include "imaging/io/ImageLimits.h"

#include <algorithm>
#include <cmath>

namespace PdfRenderLimits {

namespace {

// The rendered size, one pixel more each way than the page covers, so that
// Poppler's rounding up never passes what was checked.
bool Fits(const QSizeF& points, double dpi)
{
    const double width = std::ceil(points.width() * dpi / 72.0) + 1;
    const double height = std::ceil(points.height() * dpi / 72.0) + 1;
    if (!(width <= double(ImageLimits::MaxSide) && height <= double(ImageLimits::MaxSide)))
        return false;
    return ImageLimits::Fits(std::uint64_t(width), std::uint64_t(height), BytesPerPixel);
}

} // namespace

bool IsUsablePageSize(const QSizeF& points)
{
    return std::isfinite(points.width()) && std::isfinite(points.height()) && points.width() >= MinPagePoints
        && points.height() >= MinPagePoints;
}

double CappedDpi(const QSizeF& points, double dpi)
{
    if (!IsUsablePageSize(points) || !std::isfinite(dpi) || dpi <= 0)
        return 0;
    if (Fits(points, dpi))
        return dpi;
    // Largest scale s (pixels per point) with (w·s + 2)(h·s + 2) within the
    // pixel budget and each side within MaxSide, then stepped down until the
    // rounded size fits.
    const double w = points.width();
    const double h = points.height();
    const double pixels = double(std::min<std::uint64_t>(ImageLimits::MaxPixels,
                                                         ImageLimits::MaxDecodedBytes / BytesPerPixel));
    const double a = w * h;
    const double b = 2 * (w + h);
    const double c = 4 - pixels;
    double scale = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    scale = std::min({ scale, (double(ImageLimits::MaxSide) - 2) / w, (double(ImageLimits::MaxSide) - 2) / h });
    double capped = std::min(dpi, scale * 72.0);
    for (int i = 0; i < 64 && capped > 0 && !Fits(points, capped); ++i)
        capped *= 0.999;
    return capped > 0 && Fits(points, capped) ? capped : 0;
}

double DpiForWidth(const QSizeF& points, int width)
{
    if (!IsUsablePageSize(points) || width < 1)
        return 0;
    return CappedDpi(points, 72.0 * width / points.width());
}

} // namespace PdfRenderLimits
