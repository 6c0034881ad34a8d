/*
 * Computes where a tutorial balloon stands, how its connector runs, and what the picture behind it
 * looks like. One position code, 0 to 7, ties the first part together: PlaceBalloon builds on
 * BalloonAnchor, and ConnectorLine must be given the same code to leave the balloon on the side
 * facing the highlight. KeepInside may move the balloon in between, so the connector works from
 * the rectangles it is given and not from the anchor. ProcessBackground stands apart and touches
 * only pixels.
 */
#include "foundation/ui/tutorial/TutorialGeometry.h"

#include <algorithm>
#include <vector>

namespace TutorialGeometry {

// The anchor lies 28 pixels off the highlight. For a highlight from (100, 50) to (200, 90),
// position 5 gives (228, 70). An unknown position gives the origin.
QPoint BalloonAnchor(const HalfOpenRect& h, int position)
{
    switch (position) {
    case 0:
        return QPoint(h.left, h.top - 28);
    case 1:
        return QPoint(h.left + 28, h.bottom + 28);
    case 2:
        return QPoint(h.left - 28, h.top + (h.bottom - h.top) / 2);
    case 3:
        return QPoint(h.right + 28, h.top);
    case 4:
        return QPoint(h.right + 28, h.bottom);
    case 5:
        return QPoint(h.right + 28, h.top + (h.bottom - h.top) / 2);
    case 6:
        return QPoint(h.left + (h.right - h.left) / 2, h.top - 28);
    case 7:
        return QPoint(h.left + (h.right - h.left) / 2, h.bottom + 28);
    default:
        return QPoint(0, 0);
    }
}

HalfOpenRect PlaceBalloon(const HalfOpenRect& h, int position, const QSize& size)
{
    const QPoint a = BalloonAnchor(h, position);
    const int w = size.width();
    const int ht = size.height();
    auto at = [&](int left, int top) { return HalfOpenRect(left, top, left + w, top + ht); };
    // The balloon is centred on the highlight's height but starts no higher than 28: with top 50,
    // height 40 and a balloon 100 high, 50 - 30 = 20 becomes 28.
    const int centredTop = std::max(28, h.top + (h.Height() - ht) / 2);
    const int centredLeft = h.left + (h.Width() - w) / 2;
    switch (position) {
    case 0:
        return at(a.x(), a.y() - ht);
    case 1:
    case 3:
        return at(a.x(), a.y());
    case 2:
        return at(a.x() - w, centredTop);
    case 4:
        return at(a.x(), a.y() - ht);
    case 5:
        // The anchor is already 28 to the right, so the gap to the highlight is 56 here.
        return at(a.x() + 28, centredTop);
    case 6:
        return at(std::max(8, centredLeft), a.y() - ht);
    case 7:
        // Unlike position 6, anything below 28 jumps to 8: a centred left of 20 becomes 8, while
        // 28 stays.
        return at(centredLeft < 28 ? 8 : centredLeft, a.y());
    default:
        return at(0, 0);
    }
}

HalfOpenRect KeepInside(const HalfOpenRect& balloon, const HalfOpenRect& bounds, int margin)
{
    if (bounds.IsHidden() || bounds.IsEmpty())
        return balloon;
    auto shift = [&](int low, int high, int lowLimit, int highLimit) {
        int d = 0;
        if (high + d > highLimit)
            d = highLimit - high;
        if (low + d < lowLimit)
            d = lowLimit - low; // too large for the bounds: its start stays seen
        return d;
    };
    // The low limit is tested last and so wins over the high one. With limits 8 to 112, a balloon
    // from 90 to 130 gets a shift of -18 and ends at 72 to 112.
    const int dx = shift(balloon.left, balloon.right, bounds.left + margin, bounds.right - margin);
    const int dy = shift(balloon.top, balloon.bottom, bounds.top + margin, bounds.bottom - margin);
    return HalfOpenRect(balloon.left + dx, balloon.top + dy, balloon.right + dx, balloon.bottom + dy);
}

// Right and bottom edges are exclusive, so clampTo stops at high - 1. An empty span returns the
// value unchanged, because std::clamp must not get a lower bound above its upper one.
QLine ConnectorLine(const HalfOpenRect& b, const HalfOpenRect& h, int position)
{
    // A balloon kept inside the window may stand beside the highlight's span:
    // the line then meets the highlight at its nearest edge.
    auto clampTo = [](int v, int low, int high) { return high > low ? std::clamp(v, low, high - 1) : v; };
    const int bcx = b.left + (b.right - b.left) / 2;
    const int bcy = b.top + (b.bottom - b.top) / 2;
    const int hcy = h.top + (h.bottom - h.top) / 2;
    switch (position) {
    case 0:
        return QLine(clampTo(b.left + 8, h.left, h.right), b.bottom + 1, clampTo(b.left + 8, h.left, h.right), h.top);
    case 1:
    case 7:
        return QLine(clampTo(bcx, h.left, h.right), b.top - 2, clampTo(bcx, h.left, h.right), h.bottom - 1);
    case 2:
        // A level line is preferred: first at the balloon's middle if that height lies within the
        // highlight, then at the highlight's middle if that lies within the balloon. Otherwise a
        // slanted line joins both middles.
        if (h.top < bcy && bcy < h.bottom)
            return QLine(b.right, bcy, h.left, bcy);
        if (b.top < hcy && hcy < b.bottom)
            return QLine(b.right, hcy, h.left, hcy);
        return QLine(b.right, bcy, h.left, hcy);
    case 3:
        return QLine(b.left - 2, clampTo(b.bottom, h.top, h.bottom), h.right - 1, clampTo(b.bottom, h.top, h.bottom));
    case 4:
        return QLine(b.left - 2, clampTo(b.top, h.top, h.bottom), h.right - 1, clampTo(b.top, h.top, h.bottom));
    case 5:
        return QLine(b.left, clampTo(bcy, h.top, h.bottom), h.right - 1, clampTo(bcy, h.top, h.bottom));
    case 6:
        return QLine(clampTo(bcx, h.left, h.right), b.bottom + 1, clampTo(bcx, h.left, h.right), h.top);
    default:
        return QLine();
    }
}

namespace {

// Separable box blur of one 8-bit plane with the edge repeated.
void BlurPlane(std::vector<int>& plane, int width, int height, int radius)
{
    std::vector<int> line;
    const int taps = 2 * radius + 1;
    auto pass = [&](int count, int length, auto index) {
        line.resize(size_t(length));
        for (int c = 0; c < count; ++c) {
            for (int i = 0; i < length; ++i)
                line[size_t(i)] = plane[index(c, i)];
            // The first window hangs over the start, where the edge value is repeated: with radius
            // 2 the sum is three times line[0] plus line[1] and line[2].
            int sum = 0;
            for (int k = -radius; k <= radius; ++k)
                sum += line[size_t(std::clamp(k, 0, length - 1))];
            for (int i = 0; i < length; ++i) {
                // Adding half the divisor rounds to nearest: with 5 taps a sum of 12 gives 2 and
                // 13 gives 3. The unblurred copy in line is needed because plane is overwritten as
                // the window slides.
                plane[index(c, i)] = (sum + taps / 2) / taps;
                sum += line[size_t(std::clamp(i + radius + 1, 0, length - 1))];
                sum -= line[size_t(std::clamp(i - radius, 0, length - 1))];
            }
        }
    };
    // The column pass reads what the row pass wrote, so together they average a square of taps by
    // taps pixels.
    pass(height, width, [width](int row, int x) { return size_t(row) * size_t(width) + size_t(x); });
    pass(width, height, [width](int column, int y) { return size_t(y) * size_t(width) + size_t(column); });
}

} // namespace

QImage ProcessBackground(const QImage& screenshot, const HalfOpenRect& highlight, int blurRadius)
{
    // RGB32 guarantees four bytes per pixel, which the casts to QRgb below rely on.
    QImage source = screenshot.convertToFormat(QImage::Format_RGB32);
    if (source.isNull())
        return source;
    const int width = source.width();
    const int height = source.height();
    std::vector<int> gray(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        // The floor at 0 keeps dark pixels valid: grey 130 becomes 100, grey 20 becomes 0.
        for (int x = 0; x < width; ++x)
            gray[size_t(y) * size_t(width) + size_t(x)] = std::max(0, qGray(row[x]) - Darken);
    }
    // The plane includes the highlight's pixels, so the blur carries some of their brightness into
    // its surroundings.
    if (width < BlurWidthLimit && blurRadius > 0)
        BlurPlane(gray, width, height, blurRadius);

    QImage result = source;
    const bool hasHighlight = !highlight.IsHidden() && !highlight.IsEmpty();
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (hasHighlight && highlight.Contains(x, y))
                continue;
            const int v = gray[size_t(y) * size_t(width) + size_t(x)];
            row[x] = qRgb(v, v, v);
        }
    }
    return result;
}

} // namespace TutorialGeometry
