/*
 * Checks the drawing tools by painting onto a small off-screen image and reading single pixels
 * back. A test hands Paint a size and a lambda; the lambda runs the draw call with the painter,
 * and the returned image is then sampled at points just inside and just outside the expected
 * shape. Draw calls also report through a bool whether anything was drawn. Colours go in as
 * 0xAARRGGBB numbers, and rectangles are half-open: right and bottom name the first column and row
 * outside.
 */
#include "foundation/ui/drawing/TMorlatGDIPlusTools.h"
#include "tests/foundation/ui/PaintTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Colour of canvas pixels that no draw call touched. Checks for "outside the shape" compare with
// it, so a test must not fill with black where it has to tell the two apart.
const QColor kBlack(0, 0, 0);

TEST(TMorlatGDIPlusTools, ArgbColourReachesThePixelsInChannelOrder)
{
    TMorlatGDIPlusTools tools;
    const QImage img = Paint(60, 40, [&](QPainter& p) {
        EXPECT_TRUE(tools.FillRoundRect(&p, HalfOpenRect(0, 0, 60, 40), 0xFF112233, 4));
    });
    // The centre lies far from the radius 4 corners and is fully covered. Three different bytes
    // make a swap visible: reversed channels would give 0x33, 0x22, 0x11.
    EXPECT_EQ(Pixel(img, 30, 20), QColor(0x11, 0x22, 0x33));
}

TEST(TMorlatGDIPlusTools, RoundRectHasQuarterCircleCornersAndHalfOpenEdges)
{
    TMorlatGDIPlusTools tools;
    const QColor fill(0xFF, 0xFF, 0xFF);
    const QImage img = Paint(140, 60, [&](QPainter& p) {
        // Covers columns 10 to 109 and rows 10 to 39. Checking the result inside the lambda
        // separates a refused call from a wrongly placed shape.
        EXPECT_TRUE(tools.FillRoundRect(&p, HalfOpenRect(10, 10, 110, 40), 0xFFFFFFFF, 8));
    });
    // Straight edges: first and last pixel rows/columns inside, the next outside.
    EXPECT_EQ(Pixel(img, 60, 10), fill);
    EXPECT_EQ(Pixel(img, 60, 39), fill);
    EXPECT_EQ(Pixel(img, 10, 25), fill);
    EXPECT_EQ(Pixel(img, 109, 25), fill);
    EXPECT_EQ(Pixel(img, 60, 40), kBlack);
    EXPECT_EQ(Pixel(img, 110, 25), kBlack);
    EXPECT_EQ(Pixel(img, 60, 9), kBlack);
    EXPECT_EQ(Pixel(img, 9, 25), kBlack);
    // Corners: the very corner pixels lie outside the arcs, the arc ends inside.
    for (const QPoint corner : {QPoint(10, 10), QPoint(109, 10), QPoint(10, 39), QPoint(109, 39)})
        EXPECT_EQ(Pixel(img, corner.x(), corner.y()), kBlack) << corner.x() << "," << corner.y();
    EXPECT_EQ(Pixel(img, 18, 10), fill);
    EXPECT_EQ(Pixel(img, 10, 18), fill);
    // A pixel on the diagonal just outside radius 8 stays background; one inside is filled.
    // (corner centre at 18,18).
    EXPECT_LT(Pixel(img, 11, 11).red(), 60);
    // Distances from (18,18) decide: pixel (11,11) comes no nearer than 8.49, so the arc misses
    // it, while the far corner of (13,13) is 7.07 away and the pixel is filled completely. Pixel
    // (12,12) spans 7.07 to 8.49, so the arc cuts through it and it gets a value in between.
    EXPECT_EQ(Pixel(img, 13, 13), fill);
    // Anti-aliased: partially covered pixels along the arc.
    const int edge = Pixel(img, 12, 12).red();
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

TEST(TMorlatGDIPlusTools, RadiusUsesOnlyItsLowByte)
{
    TMorlatGDIPlusTools tools;
    const QImage a = Paint(120, 50, [&](QPainter& p) { tools.FillRoundRect(&p, HalfOpenRect(10, 10, 110, 40), 0xFF808080, 8); });
    // 264 is 0x108, whose low byte is 8, so the whole picture must equal the one drawn with radius
    // 8.
    const QImage b = Paint(120, 50, [&](QPainter& p) { tools.FillRoundRect(&p, HalfOpenRect(10, 10, 110, 40), 0xFF808080, 264); });
    EXPECT_EQ(a, b);
}

TEST(TMorlatGDIPlusTools, HalfRoundRectRoundsOnlyTheChosenCorners)
{
    TMorlatGDIPlusTools tools;
    const QColor fill(0xFF, 0xFF, 0xFF);
    const QImage top = Paint(120, 50, [&](QPainter& p) {
        // The last argument true rounds the upper two corners and keeps the lower two square, so
        // (10,39) and (109,39) are fully filled; false swaps the roles.
        EXPECT_TRUE(tools.FillHalfRoundRect(&p, HalfOpenRect(10, 10, 110, 40), 0xFFFFFFFF, 8, true));
    });
    EXPECT_EQ(Pixel(top, 10, 10), kBlack);
    EXPECT_EQ(Pixel(top, 109, 10), kBlack);
    EXPECT_EQ(Pixel(top, 10, 39), fill);
    EXPECT_EQ(Pixel(top, 109, 39), fill);

    const QImage bottom = Paint(120, 50, [&](QPainter& p) {
        EXPECT_TRUE(tools.FillHalfRoundRect(&p, HalfOpenRect(10, 10, 110, 40), 0xFFFFFFFF, 8, false));
    });
    EXPECT_EQ(Pixel(bottom, 10, 10), fill);
    EXPECT_EQ(Pixel(bottom, 109, 10), fill);
    EXPECT_EQ(Pixel(bottom, 10, 39), kBlack);
    EXPECT_EQ(Pixel(bottom, 109, 39), kBlack);
}

TEST(TMorlatGDIPlusTools, ProgressBarWidthIsTruncatedAndUnclamped)
{
    struct Case { double fraction; int expected; };
    // 200 * 0.004 is 0.8 and truncates to 0, so a bar appears once a whole pixel is reached. Above
    // 1.0 the width runs past the total, 1.5 giving 300, whereas a negative fraction gives 0 and
    // not -100.
    for (const Case c : {Case{0.0, 0}, Case{0.004, 0}, Case{0.5, 100}, Case{1.0, 200}, Case{1.5, 300}, Case{-0.5, 0}})
        EXPECT_EQ(TMorlatGDIPlusTools::ProgressBarWidth(200, c.fraction), c.expected) << c.fraction;
}

TEST(TMorlatGDIPlusTools, ProgressBarPaintsBarOverBackground)
{
    const QColor bar(0xFF, 0, 0);
    const QColor back(0, 0, 0xFF);
    struct Case { double fraction; int barEnd; };
    for (const Case c : {Case{0.0, 0}, Case{0.004, 0}, Case{0.5, 100}, Case{1.0, 200}, Case{1.5, 300}}) {
        TMorlatGDIPlusTools tools;
        // The canvas is 400 wide so that the 300 pixel bar of fraction 1.5 still fits beyond the
        // 200 pixel background. Radius 0 keeps column 0 square and fully covered.
        const QImage img = Paint(400, 30, [&](QPainter& p) {
            EXPECT_TRUE(tools.FillRoundRectProgress(&p, HalfOpenRect(0, 5, 200, 25), 0xFFFF0000, 0xFF0000FF, 0, c.fraction));
        });
        if (c.barEnd > 0) {
            EXPECT_EQ(Pixel(img, 0, 15), bar) << c.fraction;
            EXPECT_EQ(Pixel(img, c.barEnd - 1, 15), bar) << c.fraction;
        } else {
            EXPECT_EQ(Pixel(img, 0, 15), back) << c.fraction;
        }
        // From fraction 1.0 on the bar hides the whole background, leaving no background pixel to
        // sample.
        if (c.barEnd < 200)
            EXPECT_EQ(Pixel(img, c.barEnd, 15), back) << c.fraction;
        // Nothing of background or bar right of both.
        EXPECT_EQ(Pixel(img, std::max(200, c.barEnd), 15), kBlack) << c.fraction;
    }
}

TEST(TMorlatGDIPlusTools, NothingDrawnIsReportedAsFailure)
{
    TMorlatGDIPlusTools tools;
    EXPECT_FALSE(tools.FillRoundRect(nullptr, HalfOpenRect(0, 0, 10, 10), 0xFFFFFFFF, 2));
    EXPECT_FALSE(tools.FillAndFrameEllipse(nullptr, HalfOpenRect(0, 0, 10, 10), 0xFFFFFFFF, 0xFF000000, 1));
    // A painter without a device is not active; like a null pointer it has to be turned down
    // before drawing.
    QPainter inactive;
    EXPECT_FALSE(tools.FillAndFrameRoundRectDC(&inactive, HalfOpenRect(0, 0, 10, 10), 0xFFFFFFFF, 0xFF000000, 1, 2));

    // An empty or hidden rectangle draws nothing and says so; the next call draws.
    const QImage img = Paint(20, 20, [&](QPainter& p) {
        // Left and right are both 5, so the width is zero although the height is 10.
        EXPECT_FALSE(tools.FillRoundRect(&p, HalfOpenRect(5, 5, 5, 15), 0xFFFFFFFF, 2));
        EXPECT_FALSE(tools.FillRoundRect(&p, HalfOpenRect::Hidden(), 0xFFFFFFFF, 2));
        EXPECT_TRUE(tools.FillRoundRect(&p, HalfOpenRect(0, 0, 20, 20), 0xFF00FF00, 0));
    });
    EXPECT_EQ(Pixel(img, 10, 10), QColor(0, 0xFF, 0));
}

TEST(TMorlatGDIPlusTools, FramedRoundRectStrokesCrispEdgesOnBothSides)
{
    TMorlatGDIPlusTools tools;
    const QImage img = Paint(60, 40, [&](QPainter& p) {
        // The one pixel pen lands on column 10 and on column 50, the exclusive right edge. A
        // framed shape is therefore one pixel wider and taller than the same rectangle merely
        // filled: columns 10 to 50 instead of 10 to 49.
        EXPECT_TRUE(tools.FillAndFrameRoundRect(&p, HalfOpenRect(10, 10, 50, 30), 0xFF404040, 0xFFFF0000, 1.0f, 4));
    });
    const QColor pen(0xFF, 0, 0);
    EXPECT_EQ(Pixel(img, 10, 20), pen);
    EXPECT_EQ(Pixel(img, 50, 20), pen);
    EXPECT_EQ(Pixel(img, 30, 10), pen);
    EXPECT_EQ(Pixel(img, 30, 30), pen);
    EXPECT_EQ(Pixel(img, 30, 20), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(Pixel(img, 51, 20), kBlack);
    // Nothing outside the shape (no stray segment from the origin).
    EXPECT_TRUE(BoundsOfPixelsNotLike(img, QRect(0, 0, 60, 9), kBlack, 0).isNull());
    EXPECT_TRUE(BoundsOfPixelsNotLike(img, QRect(0, 0, 9, 40), kBlack, 0).isNull());
    EXPECT_EQ(Pixel(img, 9, 20), kBlack);
}

TEST(TMorlatGDIPlusTools, TabPointsLeftWithTipAtMidHeight)
{
    TMorlatGDIPlusTools tools;
    const QImage img = Paint(320, 90, [&](QPainter& p) {
        EXPECT_TRUE(tools.FillAndFrameTab(&p, HalfOpenRect(100, 10, 300, 70), 0xFF00FF00, 0xFFFF0000, 1.0f, 6));
    });
    // Pointer: from (100,30) and (100,50) to the tip (90,40).
    EXPECT_NE(Pixel(img, 92, 40), kBlack);
    EXPECT_NE(Pixel(img, 90, 40), kBlack);
    EXPECT_EQ(Pixel(img, 88, 40), kBlack);
    // At column 95 the pointer has narrowed to rows 35 to 45, so rows 25 and 55 are free there
    // although they lie within the tab's height.
    EXPECT_EQ(Pixel(img, 95, 25), kBlack);
    EXPECT_EQ(Pixel(img, 95, 55), kBlack);
    EXPECT_EQ(Pixel(img, 200, 40), QColor(0, 0xFF, 0));
    // The outline shows on the right edge, the fill painted over its inner half.
    EXPECT_GT(Pixel(img, 300, 40).red(), 100);
    EXPECT_EQ(Pixel(img, 301, 40), kBlack);
}

TEST(TMorlatGDIPlusTools, EllipseIsInscribed)
{
    TMorlatGDIPlusTools tools;
    const QImage img = Paint(60, 40, [&](QPainter& p) {
        EXPECT_TRUE(tools.FillAndFrameEllipse(&p, HalfOpenRect(10, 10, 50, 30), 0xFF00FF00, 0xFFFF0000, 1.0f));
    });
    EXPECT_EQ(Pixel(img, 30, 20), QColor(0, 0xFF, 0));
    // The half axes are 20 and 10 around (30,20). For (11,11), 19/20 squared plus 9/10 squared is
    // about 1.71, more than 1, so the box corner stays outside the curve. The outline's leftmost
    // point is at (10,20).
    EXPECT_EQ(Pixel(img, 11, 11), kBlack);
    EXPECT_EQ(Pixel(img, 49, 29), kBlack);
    EXPECT_GT(Pixel(img, 10, 20).red(), 150);
    EXPECT_EQ(Pixel(img, 8, 20), kBlack);
}

} // namespace
