/*
 * Checks the button collection and the painting wrapper behind the button bars. The collection
 * tests work on plain data: ids, lookup by name, saved visibility and hit testing. The painting
 * tests draw on an offscreen black image through Paint or MakeCanvas, which install the font
 * substitutions first, and then read pixels back. Text is judged by the bounds of its ink, with a
 * few pixels of tolerance, so no test depends on exact glyph shapes. Draw calls also write into
 * the struct they are given, such as MenuGlyphRect or the check box Rect, so several tests read it
 * after painting.
 */
#include "foundation/ui/CanvasText.h"
#include "foundation/ui/drawing/TBRQButtonsCollectionClass.h"
#include "foundation/ui/drawing/TBRQGDIPlusWrapper.h"
#include "tests/foundation/ui/PaintTestSupport.h"

#include <QFontInfo>
#include <QLineEdit>

#include <gtest/gtest.h>

using BRQClient::_BRQ_BUTTON;

namespace {

// Leaves all fields but Id and Name at their defaults. An Id of 0 asks AddButton to assign one.
_BRQ_BUTTON Button(qint32 id, const QString& name = QString())
{
    _BRQ_BUTTON b;
    b.Id = id;
    b.Name = name;
    return b;
}

TEST(FontSubstitutions, WindowsTypefacesResolveToInstalledFonts)
{
    // QFontInfo reports the font that was really matched, not the name asked for, so the
    // substitutions have to be installed before the first lookup.
    InstallFontSubstitutions();
    EXPECT_EQ(QFontInfo(QFont("Segoe UI")).family(), "Open Sans");
    EXPECT_EQ(QFontInfo(QFont("Segeo UI")).family(), "Open Sans");
    // Only the start of the name is compared, because a semibold face may be reported with its
    // weight in the family name.
    EXPECT_TRUE(QFontInfo(QFont("Segoe UI Semibold")).family().startsWith("Open Sans"));
    EXPECT_EQ(QFontInfo(QFont("Tahoma")).family(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(QFont("Arial")).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(QFont("FontAwesome")).family(), "FontAwesome");
}

TEST(TBRQButtonsCollectionClass, AssignsIdsFromTheHighestPlusOne)
{
    struct Case { std::vector<qint32> given; std::vector<qint32> expected; };
    // Positive ids are kept, even when they repeat, as in {5, 5}. An id of zero or less becomes
    // the highest id plus one, and the new button's own id counts in that: -3 alone gives -3 + 1 =
    // -2, while -10 after 3 gives 3 + 1 = 4. The later 1 is positive and stays 1.
    const Case cases[] = {
        {{0, 0, 0}, {1, 2, 3}},
        {{7, 0}, {7, 8}},
        {{5, 5}, {5, 5}},
        {{-3}, {-2}},
        {{3, -10, 1}, {3, 4, 1}},
    };
    for (const Case& c : cases) {
        TBRQButtonsCollectionClass bar;
        for (qint32 id : c.given)
            bar.AddButton(Button(id));
        // Stops here on a size mismatch, since the loop below indexes Buttons with the expected
        // count.
        ASSERT_EQ(bar.Buttons.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(bar.Buttons[i].Id, c.expected[i]) << "case starting " << c.given.front() << " index " << i;
    }
}

TEST(TBRQButtonsCollectionClass, FindsByExactName)
{
    TBRQButtonsCollectionClass bar;
    // The three buttons get the ids 1, 2 and 3. The name btImport occurs twice, so the id found
    // below tells which of the two the lookup returns.
    bar.AddButton(Button(0, "btImport"));
    bar.AddButton(Button(0, "btCopyFromSystem"));
    bar.AddButton(Button(0, "btImport"));
    ASSERT_NE(bar.FindButtonByName("btImport"), nullptr);
    // The first match wins: id 1, not 3. Case matters too, as the lookup of btimport shows.
    EXPECT_EQ(bar.FindButtonByName("btImport")->Id, 1);
    EXPECT_EQ(bar.FindButtonByName("btCopyFromSystem")->Id, 2);
    EXPECT_EQ(bar.FindButtonByName("btimport"), nullptr);
    EXPECT_EQ(bar.FindButtonByName(""), nullptr);
}

TEST(TBRQButtonsCollectionClass, RestoreBringsBackSavedFlagsOnly)
{
    TBRQButtonsCollectionClass bar;
    bar.AddButton(Button(0, "a"));
    _BRQ_BUTTON hidden = Button(0, "b");
    hidden.Visible = false;
    bar.AddButton(hidden);
    bar.AddButton(Button(0, "c"));
    // The snapshot holds one number per button in bar order, 1 for visible and 0 for hidden, so it
    // fits the buttons by position and not by id or name.
    bar.SaveVisibleStates();
    EXPECT_EQ(bar.SavedVisibleStates, (std::vector<qint32>{1, 0, 1}));
    bar.HideAllButtons();
    for (const auto& b : bar.Buttons)
        EXPECT_FALSE(b.Visible);
    // Added after both the snapshot and HideAllButtons, so there are four buttons but three saved
    // flags. Restoring must stop at the third, and the late button keeps its own visible state.
    bar.AddButton(Button(0, "late"));
    bar.RestoreVisibleStates();
    EXPECT_TRUE(bar.Buttons[0].Visible);
    // This button was hidden before the snapshot. Restoring must not turn it on just because
    // HideAllButtons came in between.
    EXPECT_FALSE(bar.Buttons[1].Visible);
    EXPECT_TRUE(bar.Buttons[2].Visible);
    EXPECT_TRUE(bar.Buttons[3].Visible);
}

TEST(TBRQButtonsCollectionClass, HitTestIsHalfOpenAndSkipsHiddenButtons)
{
    TBRQButtonsCollectionClass bar;
    _BRQ_BUTTON a = Button(0, "a");
    // The two rectangles share the edge x = 50. Left and top belong to a rectangle, right and
    // bottom do not, so a point on the shared edge hits one button only.
    a.Rect = HalfOpenRect(10, 10, 50, 30);
    bar.AddButton(a);
    _BRQ_BUTTON b = Button(0, "b");
    b.Rect = HalfOpenRect(50, 10, 90, 30);
    bar.AddButton(b);

    struct Case { int x, y; const char* expected; };
    // For a, x runs from 10 to 49 and y from 10 to 29, so (49, 29) is its last point and (50, 10)
    // already belongs to b. The points (90, 10) and (10, 30) lie on the excluded right and bottom
    // edges.
    for (const Case c : {Case{10, 10, "a"}, Case{49, 29, "a"}, Case{50, 10, "b"}, Case{89, 29, "b"},
             Case{90, 10, nullptr}, Case{10, 30, nullptr}, Case{9, 10, nullptr}, Case{-1, -1, nullptr}}) {
        const _BRQ_BUTTON* hit = bar.FindButtonAt(c.x, c.y);
        if (c.expected)
            EXPECT_TRUE(hit && hit->Name == c.expected) << c.x << "," << c.y;
        else
            EXPECT_EQ(hit, nullptr) << c.x << "," << c.y;
    }

    // Only the flag changes, Rect stays as it was. VisibleRect turns the flag into a hidden
    // rectangle, and (20, 20), which lies inside a, no longer hits anything.
    bar.FindButtonByName("a")->Visible = false;
    EXPECT_TRUE(bar.Buttons[0].VisibleRect().IsHidden());
    EXPECT_EQ(bar.FindButtonAt(20, 20), nullptr);
    // A hidden rectangle is never hit, not even at (-1, -1).
    _BRQ_BUTTON hiddenRect = Button(0, "h");
    hiddenRect.Rect = HalfOpenRect::Hidden();
    EXPECT_FALSE(hiddenRect.Hit(-1, -1));

    // With requireHandler the first button with a handler wins.
    bar.FindButtonByName("a")->Visible = true;
    // Widened so that a and b both cover (60, 20). Button a has no handler and is passed over
    // although it comes first in the bar.
    bar.FindButtonByName("a")->Rect = HalfOpenRect(10, 10, 90, 30);
    int clicks = 0;
    // The handler counts into a local variable by reference, so it may only be called while this
    // test runs.
    bar.FindButtonByName("b")->OnClick = [&](QObject*) { ++clicks; };
    _BRQ_BUTTON* target = bar.FindButtonAt(60, 20, true);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Name, "b");
    target->OnClick(nullptr);
    EXPECT_EQ(clicks, 1);
}

TEST(TBRQButtonsCollectionClass, CopiesOfAButtonOwnTheirIcon)
{
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    // Declared outside the inner block so that it outlives the bar. The icon is checked after the
    // bar and its buttons are gone, which fails if a copy merely borrowed the picture.
    _BRQ_BUTTON copy;
    {
        TBRQButtonsCollectionClass bar;
        _BRQ_BUTTON b = Button(0, "withIcon");
        b.Icon = icon;
        bar.AddButton(b);
        copy = *bar.FindButtonByName("withIcon");
    }
    ASSERT_FALSE(copy.Icon.isNull());
    EXPECT_EQ(copy.Icon.toImage().pixelColor(3, 3), QColor(Qt::red));
}

// Gives each test a fresh wrapper and a button of 200 by 60 pixels at (20, 20). On the 240 by 100
// canvas its centre is (120, 50), the point the placement checks compare with.
class DrawButtonTest : public ::testing::Test {
protected:
    TBRQGDIPlusWrapper wrapper;
    static constexpr quint32 kFill = 0xFF404040;
    // The fill expected of a button without colours of its own. It also serves as the background
    // colour when searching for ink.
    const QColor fill = QColor(0x40, 0x40, 0x40);

    _BRQ_BUTTON Make(const QString& caption)
    {
        _BRQ_BUTTON b;
        b.Caption = caption;
        b.Rect = HalfOpenRect(20, 20, 220, 80);
        // White text on the 0x40 grey fill differs by up to 191 per channel, far above the
        // tolerance of 40 in BoundsOfPixelsNotLike, so glyphs count as ink and the fill does not.
        b.FontColor = 0xFFFFFF;
        return b;
    }
};

TEST_F(DrawButtonTest, InvisibleButtonDrawsNothing)
{
    _BRQ_BUTTON b = Make("Import");
    b.Visible = false;
    const QImage img = Paint(240, 100, [&](QPainter& p) { EXPECT_FALSE(wrapper.DrawButton(&p, b)); });
    // Comparing with an untouched canvas shows that no pixel was drawn at all, which the false
    // return value alone would not prove.
    EXPECT_EQ(img, MakeCanvas(240, 100));
}

TEST_F(DrawButtonTest, FrameAndCentredCaption)
{
    _BRQ_BUTTON b = Make("Import");
    const QImage img = Paint(240, 100, [&](QPainter& p) { EXPECT_TRUE(wrapper.DrawButton(&p, b)); });
    EXPECT_EQ(Pixel(img, 20, 50), QColor(0x4D, 0x4D, 0x4D));   // frame
    EXPECT_EQ(Pixel(img, 24, 50), fill);
    // The search area covers x 29 to 210 and y 22 to 77. It stays inside the frame, whose pixels
    // would otherwise count as ink and stretch the bounds to the whole button.
    const QRect text = BoundsOfPixelsNotLike(img, QRect(29, 22, 182, 56), fill);
    ASSERT_FALSE(text.isNull());
    // Left plus half the width gives the centre without the half pixel that QRect::center() loses
    // by rounding to whole numbers.
    const double cx = text.left() + text.width() / 2.0;
    const double cy = text.top() + text.height() / 2.0;
    EXPECT_NEAR(cx, 120, 3);
    EXPECT_NEAR(cy, 50, 4);
    // Without ShowMenuGlyph the draw call leaves the glyph rectangle hidden, so callers can hit
    // test it without asking for the flag.
    EXPECT_TRUE(b.MenuGlyphRect.IsHidden());
}

TEST_F(DrawButtonTest, SubCaptionMovesCaptionUpAndBelow)
{
    _BRQ_BUTTON plain = Make("Import");
    _BRQ_BUTTON two = Make("Import");
    // The only difference between the two buttons, so each shift in the ink bounds comes from the
    // second line.
    two.SubCaption = "zweite Zeile";
    const QImage a = Paint(240, 100, [&](QPainter& p) { wrapper.DrawButton(&p, plain); });
    const QImage b = Paint(240, 100, [&](QPainter& p) { wrapper.DrawButton(&p, two); });
    const QRect ta = BoundsOfPixelsNotLike(a, QRect(29, 22, 182, 56), fill);
    const QRect tb = BoundsOfPixelsNotLike(b, QRect(29, 22, 182, 56), fill);
    EXPECT_LT(tb.top(), ta.top());
    EXPECT_GT(tb.bottom(), ta.bottom());
    // Caption starts at the text margin (no horizontal centring with a second line).
    EXPECT_LT(tb.left(), ta.left());
    // The caption may start further right than the margin because of the glyph's own side bearing,
    // but never inside the margin.
    EXPECT_GE(tb.left(), 20 + wrapper.TextMargin);
}

TEST_F(DrawButtonTest, CaptionShrinksToTheLargestSizeThatFits)
{
    QImage canvas = MakeCanvas(240, 100);
    QPainter p(&canvas);
    _BRQ_BUTTON small = Make("OK");
    // The default size of 12 already fits, so the search ends at once.
    EXPECT_EQ(wrapper.CaptionFontSize(&p, small), 12);

    _BRQ_BUTTON wide = Make("Bildempfänger Konstanzprüfung Abnahme Dokument");
    HalfOpenRect t;
    // The optional rectangle receives the caption's measured extent at the chosen size, which must
    // stay inside the text margin on the right and at the bottom.
    const int size = wrapper.CaptionFontSize(&p, wide, &t);
    EXPECT_LT(size, 12);
    EXPECT_GE(size, 3);
    EXPECT_LE(t.right, wide.Rect.right - wrapper.TextMargin);
    EXPECT_LE(t.bottom, wide.Rect.bottom - wrapper.TextMargin);
    // One point larger would not fit.
    _BRQ_BUTTON larger = wide;
    // The search goes down from FontSize to the first size that fits. Starting one point above the
    // earlier result and landing on it again shows that no larger size was skipped.
    larger.FontSize = size + 1;
    HalfOpenRect t2;
    EXPECT_EQ(wrapper.CaptionFontSize(&p, larger, &t2), size);

    _BRQ_BUTTON hopeless = Make(QString("Wort ").repeated(200));
    // A thousand characters fit no size in 40 by 20 pixels, so the search stops at its lower limit
    // of 3.
    hopeless.Rect = HalfOpenRect(0, 0, 40, 20);
    EXPECT_EQ(wrapper.CaptionFontSize(&p, hopeless), 3);
    // A start below the limit is returned as it is and not raised to 3.
    hopeless.FontSize = 2;
    EXPECT_EQ(wrapper.CaptionFontSize(&p, hopeless), 2);
    p.end();
}

TEST_F(DrawButtonTest, MenuGlyphSitsInTheTopRightCorner)
{
    _BRQ_BUTTON b = Make("Gerät");
    b.ShowMenuGlyph = 1;
    const QImage img = Paint(240, 100, [&](QPainter& p) { EXPECT_TRUE(wrapper.DrawButton(&p, b)); });
    ASSERT_FALSE(b.MenuGlyphRect.IsHidden());
    // The glyph keeps two pixels away from the button's edges: right is 220 - 2 = 218 and top is
    // 20 + 2 = 22.
    EXPECT_EQ(b.MenuGlyphRect.right, b.Rect.right - 2);
    EXPECT_EQ(b.MenuGlyphRect.top, b.Rect.top + 2);
    EXPECT_GT(b.MenuGlyphRect.Width(), 0);
    EXPECT_GT(b.MenuGlyphRect.Height(), 0);
    // Cut to x 21 to 217 and y 21 to 77, so that the button frame cannot pass for glyph ink.
    const QRect r = b.MenuGlyphRect.ToQRect().intersected(QRect(21, 21, 197, 57));
    EXPECT_FALSE(BoundsOfPixelsNotLike(img, r, fill).isNull());
}

TEST_F(DrawButtonTest, ActiveButtonUsesActiveColours)
{
    // The caption is empty so that the centre pixel shows the fill and not a letter.
    _BRQ_BUTTON b = Make("");
    b.Active = true;
    // Colours are written as alpha, red, green, blue: opaque green for the fill, opaque red for
    // the frame.
    b.FillColorActive = 0xFF00FF00;
    b.FrameColorActive = 0xFFFF0000;
    const QImage img = Paint(240, 100, [&](QPainter& p) { wrapper.DrawButton(&p, b); });
    EXPECT_EQ(Pixel(img, 120, 50), QColor(0, 0xFF, 0));
    EXPECT_EQ(Pixel(img, 20, 50), QColor(0xFF, 0, 0));
}

TEST(DrawCheckBox, BoxMarkAndGrowingRect)
{
    TBRQGDIPlusWrapper wrapper;
    _BRQ_CHECKBOX_STRUCT c;
    // The rectangle starts empty and gives only the position. DrawCheckBox writes the extent of
    // box and caption into right and bottom.
    c.Rect = HalfOpenRect(10, 10, 10, 10);
    c.Caption = "Diesen Dialog nicht mehr zeigen";
    c.Checked = true;
    const QImage img = Paint(400, 60, [&](QPainter& p) {
        p.setFont(QFont("Segoe UI"));
        EXPECT_TRUE(wrapper.DrawCheckBox(&p, c));
    });
    EXPECT_EQ(Pixel(img, 10, 20), QColor(0x66, 0x66, 0x66));
    // A point in the box's corner, beside the check mark, so it shows the plain box fill.
    EXPECT_EQ(Pixel(img, 13, 13), QColor(0x4D, 0x4D, 0x4D));
    // A white check mark inside the box.
    const QRect mark = BoundsOfPixelsNotLike(img, QRect(12, 12, 16, 16), QColor(0x4D, 0x4D, 0x4D));
    EXPECT_FALSE(mark.isNull());
    // Box left 10, box width 20 and gap 6 put the caption at x = 36, and it must be at least 50
    // pixels wide. The caption search below starts at the same 36.
    EXPECT_GT(c.Rect.right, 10 + 20 + 6 + 50);
    EXPECT_GT(c.Rect.bottom, 20);
    // Caption is white when checked.
    const QRect caption = BoundsOfPixelsNotLike(img, QRect(36, 0, 364, 60), QColor(0, 0, 0));
    ASSERT_FALSE(caption.isNull());
    // Smoothed glyph edges blend with the black background, so only the brightest pixel shows the
    // real text colour.
    int brightest = 0;
    for (int x = caption.left(); x <= caption.right(); ++x)
        for (int y = caption.top(); y <= caption.bottom(); ++y)
            brightest = std::max(brightest, Pixel(img, x, y).blue());
    EXPECT_EQ(brightest, 255);

    _BRQ_CHECKBOX_STRUCT invisible = c;
    invisible.Visible = false;
    const QImage none = Paint(400, 60, [&](QPainter& p) { EXPECT_FALSE(wrapper.DrawCheckBox(&p, invisible)); });
    EXPECT_EQ(none, MakeCanvas(400, 60));
}

TEST(DrawCheckBox, CaptionWrapsAtTheClipBoxLessEight)
{
    TBRQGDIPlusWrapper wrapper;
    _BRQ_CHECKBOX_STRUCT one;
    one.Rect = HalfOpenRect(10, 10, 10, 10);
    one.Caption = "Schmerzen im Bereich des Unterkiefers";
    // Copied before the first draw, because drawing grows one.Rect and the second box has to start
    // from the same empty rectangle.
    _BRQ_CHECKBOX_STRUCT wrapped = one;
    Paint(600, 100, [&](QPainter& p) { wrapper.DrawCheckBox(&p, one); });
    Paint(600, 100, [&](QPainter& p) {
        // The caption wraps at the right edge of the clip box less 8, here 150 - 8 = 142. The
        // first drawing has the full 600 pixels, so its caption needs less height.
        p.setClipRect(QRect(0, 0, 150, 100));
        wrapper.DrawCheckBox(&p, wrapped);
    });
    EXPECT_LE(wrapped.Rect.right, 150 - 8);
    EXPECT_GT(wrapped.Rect.bottom, one.Rect.bottom);
}

TEST(DrawDateField, FrameAroundTheEdit)
{
    TBRQGDIPlusWrapper wrapper;
    wrapper.CaptionGap = 8;
    QWidget parent;
    // The parent owns the edit. It is never shown, so isVisible() is false for the edit all along,
    // and the field must be drawn nevertheless. Only hide() further down suppresses it.
    auto* edit = new QLineEdit(&parent);
    edit->setGeometry(50, 60, 100, 24);
    edit->setPlaceholderText("Datum der Prüfung");

    QImage img = MakeCanvas(300, 120);
    {
        QPainter p(&img);
        // The edit covers x 50 to 150 and y 60 to 84. The frame goes 4 pixels beyond it on both
        // sides and 8 above, and ends level with it at the bottom.
        EXPECT_EQ(wrapper.DrawDateField(&p, edit), HalfOpenRect(46, 52, 154, 84));
    }
    EXPECT_EQ(Pixel(img, 46, 70), QColor(0x66, 0x66, 0x66));
    EXPECT_EQ(Pixel(img, 100, 70), QColor(0x4D, 0x4D, 0x4D));
    // Caption above the frame, the gap left free.
    const QRect caption = BoundsOfPixelsNotLike(img, QRect(0, 0, 300, 52), QColor(0, 0, 0));
    ASSERT_FALSE(caption.isNull());
    EXPECT_LE(caption.bottom(), 52 - 8);

    // This tag adds the calendar glyph. The frame grows to the right by more than 16 pixels to
    // hold it, while left and bottom stay.
    edit->setProperty("Tag", 2);
    QImage withGlyph = MakeCanvas(300, 120);
    HalfOpenRect r;
    {
        QPainter p(&withGlyph);
        r = wrapper.DrawDateField(&p, edit);
        EXPECT_EQ(r.left, 46);
        EXPECT_GT(r.right, 154 + 16);
        EXPECT_EQ(r.bottom, 84);
    }
    // The calendar glyph has ink between the edit and the frame's right edge.
    const QRect glyph = BoundsOfPixelsNotLike(withGlyph, QRect(156, 54, r.right - 158, 28), QColor(0x4D, 0x4D, 0x4D));
    EXPECT_FALSE(glyph.isNull());
    EXPECT_GE(glyph.width(), 6);

    edit->hide();
    QImage hidden = MakeCanvas(300, 120);
    {
        QPainter p(&hidden);
        // A hidden edit and a null pointer both give a hidden rectangle and leave the canvas
        // untouched.
        EXPECT_TRUE(wrapper.DrawDateField(&p, edit).IsHidden());
        EXPECT_TRUE(wrapper.DrawDateField(&p, nullptr).IsHidden());
    }
    EXPECT_EQ(hidden, MakeCanvas(300, 120));
}

} // namespace

namespace {

TEST(DrawButtonIcon, IconSitsAtTheTextMarginCentredVertically)
{
    TBRQGDIPlusWrapper wrapper;
    _BRQ_BUTTON b;
    b.Rect = HalfOpenRect(20, 20, 220, 80);
    QPixmap icon(16, 10);
    icon.fill(Qt::red);
    b.Icon = icon;
    const QImage img = Paint(240, 100, [&](QPainter& p) { EXPECT_TRUE(wrapper.DrawButton(&p, b)); });
    // Grows around each pure red pixel. An exact match with the icon's 16 by 10 pixels shows that
    // it was neither scaled nor clipped.
    QRect red;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (Pixel(img, x, y) == QColor(Qt::red))
                red = red.united(QRect(x, y, 1, 1));
    // The text margin of 8 puts the icon at x = 28, and centring 10 rows in 60 puts it at y = 20 +
    // 25 = 45.
    EXPECT_EQ(red, QRect(20 + 8, 20 + (60 - 10) / 2, 16, 10));
}

TEST(DrawButtonPlacement, NonCentredFlagsKeepTheHorizontalPlace)
{
    TBRQGDIPlusWrapper wrapper;
    _BRQ_BUTTON b;
    b.Rect = HalfOpenRect(20, 20, 220, 80);
    b.Caption = "Links";
    b.FontColor = 0xFFFFFF;
    b.TextFlags = CanvasText::DT_LEFT;
    const QImage img = Paint(240, 100, [&](QPainter& p) { wrapper.DrawButton(&p, b); });
    const QRect text = BoundsOfPixelsNotLike(img, QRect(29, 22, 182, 56), QColor(0x40, 0x40, 0x40));
    ASSERT_FALSE(text.isNull());
    // Margin 8 plus 2 pixels for the side bearing of the first letter. Vertically the caption is
    // still centred, though the flags only say DT_LEFT.
    EXPECT_LE(text.left(), 20 + 8 + 2);
    EXPECT_NEAR(text.center().y(), 50, 5);
}

} // namespace

namespace {

TEST(DrawButtonSubCaption, PartialRepaintLaysOutLikeAFullOne)
{
    TBRQGDIPlusWrapper wrapper;
    _BRQ_BUTTON b;
    b.Rect = HalfOpenRect(20, 20, 320, 90);
    b.Caption = "Konstanzprüfung";
    b.SubCaption = "Bildempfänger, Dosis und Monitor des Geräts im aktuellen Prüfzyklus";
    b.FontColor = 0xFFFFFF;
    b.TextFlags = CanvasText::DT_LEFT;
    // A strip from the middle of the button, x 150 to 209. Line breaks must follow from the
    // button's rectangle and not from the clip box, or the text in the strip would shift when only
    // a part is repainted.
    const QRect repaint(150, 20, 60, 70);
    const QImage full = Paint(340, 100, [&](QPainter& p) { wrapper.DrawButton(&p, b); });
    const QImage partial = Paint(340, 100, [&](QPainter& p) {
        p.setClipRect(repaint);
        wrapper.DrawButton(&p, b);
    });
    // Only the strip is compared, since the clipped drawing leaves the rest of the canvas black.
    EXPECT_EQ(partial.copy(repaint), full.copy(repaint));
}

} // namespace
