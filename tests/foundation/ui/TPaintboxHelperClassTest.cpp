/*
 * Checks the caption box helper: bracket lines around a rectangle, the box's measured size and the
 * painted text. The frame tests draw through Paint and sample pixels, whereas the DrawCaption
 * tests hold their own image and painter so that painter state and rectangle can be inspected
 * afterwards. DrawCaption works in two passes over the same rectangle: with the last argument true
 * it measures and writes the size into the rectangle, with false it paints a box of that size.
 * Canvas colours carry red in the lowest byte, and clNone leaves the inside of a frame unfilled.
 */
#include "foundation/ui/CanvasColors.h"
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/drawing/TPaintboxHelperClass.h"
#include "tests/foundation/ui/PaintTestSupport.h"

#include <gtest/gtest.h>

using namespace CanvasText;

namespace {

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);

// Shared layout for the tests. The 7 and the -13 come back in MeasureSizesForCaptionAndBoldBody,
// as part of the heading height and as the caption font size, so a change here has to be carried
// over there.
TPaintboxLayout Layout96()
{
    return TPaintboxLayout{28, 7, true, -13};
}

TEST(TPaintboxHelperClass, CanvasColourReachesThePixelsInChannelOrder)
{
    TPaintboxHelperClass helper(Layout96());
    // 0x00332211 reads as blue 0x33, green 0x22, red 0x11, the reverse of the ARGB order.
    const QImage img = Paint(100, 60, [&](QPainter& p) { helper.DrawBevelFrame(&p, HalfOpenRect(10, 10, 90, 50), false, 0x00332211); });
    EXPECT_EQ(Pixel(img, 50, 30), QColor(0x11, 0x22, 0x33));
}

TEST(TPaintboxHelperClass, FlatBracketsWithoutFill)
{
    TPaintboxHelperClass helper(Layout96());
    const QImage img = Paint(160, 90, [&](QPainter& p) { helper.DrawBevelFrame(&p, HalfOpenRect(20, 20, 120, 60), false, clNone); });
    // Height 40: legs of 5 pixels.
    EXPECT_EQ(Pixel(img, 70, 40), kBlack);
    // The lines run just outside the rectangle: column 19 and row 19 at the top left, column 120
    // and row 60 at the bottom right. Below the top line comes its starting point at row 20, then
    // the leg at rows 21 to 25; the bottom leg takes rows 55 to 59.
    EXPECT_EQ(Pixel(img, 19, 19), kWhite);
    EXPECT_EQ(Pixel(img, 19, 25), kWhite);
    EXPECT_EQ(Pixel(img, 19, 26), kBlack);
    EXPECT_EQ(Pixel(img, 70, 19), kWhite);
    EXPECT_EQ(Pixel(img, 120, 19), kWhite);
    EXPECT_EQ(Pixel(img, 120, 25), kWhite);
    EXPECT_EQ(Pixel(img, 120, 26), kBlack);
    EXPECT_EQ(Pixel(img, 19, 55), kWhite);
    EXPECT_EQ(Pixel(img, 19, 54), kBlack);
    EXPECT_EQ(Pixel(img, 70, 60), kWhite);
    EXPECT_EQ(Pixel(img, 120, 55), kWhite);
    EXPECT_EQ(Pixel(img, 120, 54), kBlack);
    // The sides between the legs stay open.
    EXPECT_EQ(Pixel(img, 19, 40), kBlack);
    EXPECT_EQ(Pixel(img, 121, 19), kBlack);
}

TEST(TPaintboxHelperClass, ShortRectangleHasNoLegs)
{
    TPaintboxHelperClass helper(Layout96());
    // Height 7 is too little for a leg; an eighth of the height, rounded down, fits both this 0
    // and the 5 pixels at height 40.
    const QImage img = Paint(100, 40, [&](QPainter& p) { helper.DrawBevelFrame(&p, HalfOpenRect(20, 20, 80, 27), false, clNone); });
    EXPECT_EQ(Pixel(img, 19, 19), kWhite);
    EXPECT_EQ(Pixel(img, 19, 20), kWhite);   // the top's starting point
    EXPECT_EQ(Pixel(img, 19, 21), kBlack);
}

TEST(TPaintboxHelperClass, RaisedBracketsUseThreeShades)
{
    TPaintboxHelperClass helper(Layout96());
    const QImage img = Paint(160, 90, [&](QPainter& p) { helper.DrawBevelFrame(&p, HalfOpenRect(20, 20, 120, 60), true, clNone); });
    // Raised brackets stack three one pixel rows outward from the rectangle, 19 to 17 above and 60
    // to 62 below, with a different triple of greys on each side.
    EXPECT_EQ(Pixel(img, 70, 17), QColor(0x8D, 0x8D, 0x8D));
    EXPECT_EQ(Pixel(img, 70, 18), QColor(0xA8, 0xA8, 0xA8));
    EXPECT_EQ(Pixel(img, 70, 19), QColor(0x39, 0x39, 0x39));
    EXPECT_EQ(Pixel(img, 70, 60), QColor(0x57, 0x57, 0x57));
    EXPECT_EQ(Pixel(img, 70, 61), QColor(0xAB, 0xAB, 0xAB));
    EXPECT_EQ(Pixel(img, 70, 62), QColor(0x72, 0x72, 0x72));
}

TEST(TPaintboxHelperClass, MeasureSizesForCaptionAndBoldBody)
{
    InstallFontSubstitutions();
    TPaintboxHelperClass helper(Layout96());
    const QString caption = "Geräteübersicht";
    const QString body = "Hier sehen Sie alle Geräte des aktuellen Prüfzyklus mit ihrem Stand. "
                         "Klicken Sie auf ein Gerät, um seine Prüfungen zu öffnen und Dateien hinzuzufügen.";
    QImage img = MakeCanvas(400, 300);
    QPainter p(&img);
    p.setFont(QFont("Segoe UI"));
    // Starts 300 wide and without height. The width serves as the wrap limit, and the measuring
    // call replaces the size while left and top stay.
    HalfOpenRect r(10, 20, 310, 20);
    helper.DrawCaption(&p, caption, body, r, 0x00404040, true);

    QFont bold("Segoe UI");
    // The expected size is rebuilt here from separate measurements: a bold caption at the layout's
    // font size and a bold 8 point body, wrapped within the same 300 pixels.
    bold.setBold(true);
    QFont captionFont = bold;
    SetCanvasFontSize(captionFont, -13);
    bold.setPointSize(8);
    const HalfOpenRect b = MeasureText(bold, body, HalfOpenRect(10, 20, 310, 20), DT_WORDBREAK, &img);
    // At least three lines prove that the body really wrapped; a single line would leave the wrap
    // limit untested.
    EXPECT_GE(b.Height(), 3 * TextHeight(bold, "x", &img));
    const int hh = TextHeight(captionFont, "()", &img) + 7 + 6;
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    // The wider of caption and body sets the width. A fixed 32 is added in both directions.
    EXPECT_EQ(r.Width(), std::max(TextWidth(captionFont, caption, &img), b.Width()) + 32);
    EXPECT_EQ(r.Height(), hh + b.Height() + 32);

    QFont regular = bold;
    regular.setBold(false);
    // In whole pixels, greater than the regular width less one means at least as wide, so equal
    // wrapped widths pass too.
    EXPECT_GT(b.Width(), MeasureText(regular, body, HalfOpenRect(10, 20, 310, 20), DT_WORDBREAK, &img).Width() - 1);
    p.end();
    // Measuring paints nothing.
    EXPECT_EQ(img, MakeCanvas(400, 300));
}

TEST(TPaintboxHelperClass, DrawingRestoresTheCanvasAndPaintsTheBox)
{
    InstallFontSubstitutions();
    TPaintboxHelperClass helper(Layout96());
    QImage img = MakeCanvas(400, 300);
    QPainter p(&img);
    // Font, pen and brush get distinctive values, so that a setting left behind by the helper
    // shows up as a difference.
    const QFont font("Tahoma", 11);
    const QPen pen(QColor(1, 2, 3), 3);
    const QBrush brush(QColor(4, 5, 6));
    p.setFont(font);
    p.setPen(pen);
    p.setBrush(brush);
    HalfOpenRect r(20, 20, 320, 20);
    helper.DrawCaption(&p, "Hinweis", "Ein kurzer Text.", r, 0x00404040, true);
    // Needs the rectangle filled in by the measuring call before it; otherwise r would still have
    // no height.
    helper.DrawCaption(&p, "Hinweis", "Ein kurzer Text.", r, 0x00404040, false);
    EXPECT_EQ(p.font(), font);
    EXPECT_EQ(p.pen(), pen);
    EXPECT_EQ(p.brush(), brush);
    p.end();
    EXPECT_EQ(Pixel(img, r.left, r.top), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(Pixel(img, r.left - 1, r.top - 1), kWhite);
    // Caption and body are white text inside the box.
    const QRect text = BoundsOfPixelsNotLike(img, QRect(r.left + 1, r.top + 1, r.Width() - 2, r.Height() - 2), QColor(0x40, 0x40, 0x40));
    ASSERT_FALSE(text.isNull());
    EXPECT_GE(text.left(), r.left);   // underline starts at the box's left edge
    // The search begins at column r.left + 1, so this bound means that the first column searched
    // already holds a pixel differing from the box colour.
    EXPECT_LE(text.left(), r.left + 1);
}

TEST(TPaintboxHelperClass, CaptionLineWithoutPainterReturnsTop)
{
    TPaintboxHelperClass helper(Layout96());
    // Without a painter the caller gets the rectangle's top, 17, back. DrawCaption likewise leaves
    // its rectangle alone, even when asked to measure.
    EXPECT_EQ(helper.DrawCaptionLine(nullptr, HalfOpenRect(5, 17, 100, 40), "x", -1, false), 17);
    HalfOpenRect r(1, 2, 3, 4);
    helper.DrawCaption(nullptr, "a", "b", r, clNone, true);
    EXPECT_EQ(r, HalfOpenRect(1, 2, 3, 4));
}

} // namespace
