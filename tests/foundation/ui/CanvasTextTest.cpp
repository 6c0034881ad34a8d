/*
 * Checks text layout and drawing with the DT_ flags: prefix characters, word wrap, measuring,
 * ellipsis, alignment and canvas font sizes. Expected widths and heights are computed from
 * QFontMetrics of the same font and not written as fixed pixels, so they hold for whichever font
 * the substitutions deliver. LayoutLines and MeasureText are tested on their results, DrawText by
 * the ink it leaves on an offscreen image.
 */
#include "foundation/ui/CanvasText.h"
#include "tests/foundation/ui/PaintTestSupport.h"

#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace CanvasText;

namespace {

QFont TestFont()
{
    // Installed here because layout tests never create a canvas, which would otherwise do it.
    InstallFontSubstitutions();
    QFont f("Segoe UI");
    f.setPointSize(10);
    return f;
}

TEST(CanvasText, PrefixesAreStrippedUnlessNoPrefix)
{
    EXPECT_EQ(StripPrefix("&Datei"), "Datei");
    EXPECT_EQ(StripPrefix("A && B"), "A & B");
    // Read from the left: two ampersands give one, the third is a prefix and vanishes before x,
    // and the one at the end has nothing to mark and is dropped.
    EXPECT_EQ(StripPrefix("&&&x&"), "&x");
    const QFont f = TestFont();
    EXPECT_EQ(LayoutLines(f, "A && B", 500, 0), QStringList{"A & B"});
    EXPECT_EQ(LayoutLines(f, "A && B", 500, DT_NOPREFIX), QStringList{"A && B"});
}

TEST(CanvasText, WordBreakWrapsAtBlanksAndKeepsLongWordsWhole)
{
    const QFont f = TestFont();
    const QFontMetrics fm(f);
    // Wide enough for either pair of words but not for a third word. The two extra pixels keep the
    // result off the exact limit.
    const int width = std::max(fm.horizontalAdvance("alpha beta"), fm.horizontalAdvance("gamma delta")) + 2;
    EXPECT_EQ(LayoutLines(f, "alpha beta gamma delta", width, DT_WORDBREAK),
        (QStringList{"alpha beta", "gamma delta"}));
    // A word wider than the limit gets its own line and is not split, so a line may be wider than
    // the given width.
    EXPECT_EQ(LayoutLines(f, "Röntgenkonstanzprüfung x", 10, DT_WORDBREAK),
        (QStringList{"Röntgenkonstanzprüfung", "x"}));
    // A carriage return with line feed counts as one break, so no empty line appears between the
    // parts.
    EXPECT_EQ(LayoutLines(f, "eins\r\nzwei\ndrei", 1000, DT_WORDBREAK), (QStringList{"eins", "zwei", "drei"}));
    EXPECT_EQ(LayoutLines(f, "eins\nzwei", 1000, DT_SINGLELINE), QStringList{"eins zwei"});
    EXPECT_TRUE(LayoutLines(f, "", 100, DT_WORDBREAK).isEmpty());
}

TEST(CanvasText, CalcRectKeepsLeftTopAndGivesExtent)
{
    const QFont f = TestFont();
    const QFontMetrics fm(f);
    const int line = fm.ascent() + fm.descent();
    const int width = fm.horizontalAdvance("alpha beta") + 2;
    // The given height of 5 is no limit: bottom becomes top plus two lines. Right shrinks to the
    // widest line, and DT_CENTER does not move the left edge.
    const HalfOpenRect r = MeasureText(f, "alpha beta gamma", HalfOpenRect(10, 20, 10 + width, 25), DT_WORDBREAK | DT_CENTER);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 10 + fm.horizontalAdvance("alpha beta"));
    EXPECT_EQ(r.bottom, 20 + 2 * line);
    EXPECT_EQ(TextHeight(f, "()"), line);
}

TEST(CanvasText, EllipsisShortensTooLongLines)
{
    const QFont f = TestFont();
    const QStringList lines = LayoutLines(f, "Ein sehr langer Dateiname der nicht passt.pdf", 80, DT_SINGLELINE | DT_END_ELLIPSIS);
    ASSERT_EQ(lines.size(), 1);
    // The ellipsis is the single character U+2026, and the shortened line includes it within the
    // 80 pixels.
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(f).horizontalAdvance(lines[0]), 80);
}

TEST(CanvasText, AlignmentPlacesTheLine)
{
    const QFont f = TestFont();
    // Draws the same word with the given flags and returns its ink bounds, so the cases differ in
    // nothing but alignment.
    auto bounds = [&](quint32 flags) {
        const QImage img = Paint(300, 60, [&](QPainter& p) {
            p.setFont(f);
            p.setPen(Qt::white);
            HalfOpenRect r(0, 0, 300, 60);
            DrawText(p, "Mitte", r, flags);
        });
        return BoundsOfPixelsNotLike(img, QRect(0, 0, 300, 60), QColor(0, 0, 0));
    };
    const QRect left = bounds(DT_LEFT | DT_SINGLELINE);
    const QRect centre = bounds(DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    const QRect right = bounds(DT_RIGHT | DT_SINGLELINE | DT_BOTTOM);
    EXPECT_LT(left.left(), 3);
    EXPECT_NEAR(centre.center().x(), 150, 3);
    EXPECT_NEAR(centre.center().y(), 30, 4);
    EXPECT_GT(right.right(), 295);
    EXPECT_GT(right.bottom(), 50);
    // Without single line, vertical centring does not apply.
    const QRect top = bounds(DT_CENTER | DT_VCENTER);
    EXPECT_LT(top.top(), 10);
}

TEST(CanvasText, NegativeCanvasSizeIsACellHeightInPixels)
{
    QFont f("Segoe UI");
    SetCanvasFontSize(f, -13);   // 13 * 96 / 72 = 17.33 -> 17 pixel cell
    const QFontMetrics fm(f);
    EXPECT_NEAR(fm.ascent() + fm.descent(), 17, 1);
    // A positive size is plain points, without the conversion that negative sizes get.
    SetCanvasFontSize(f, 10);
    EXPECT_EQ(f.pointSize(), 10);
}

} // namespace
