#pragma once

#include <QSizeF>

// Bounds for rendering a user's PDF page: a page narrower or lower than one
// point is damaged (rendering it to a given width asks for a picture
// hundreds of thousands of pixels high), and no rendered page may exceed
// ImageLimits as a 32-bit picture, whatever its size in points or the zoom.
namespace PdfRenderLimits {

constexpr double MinPagePoints = 1.0;
constexpr int BytesPerPixel = 4; // Poppler renders ARGB32

// Finite and at least MinPagePoints on both sides.
bool IsUsablePageSize(const QSizeF& points);

// The largest resolution up to `dpi` at which the page fits ImageLimits;
// 0 for an unusable page size or resolution.
double CappedDpi(const QSizeF& points, double dpi);

// The resolution that makes the page `width` pixels wide, capped as above.
double DpiForWidth(const QSizeF& points, int width);

} // namespace PdfRenderLimits
