/*
 * Checks a button through its setters and through the pixels it paints. State tests read values,
 * the encoded hint text, event callbacks and a counter of repaint requests. Paint tests render the
 * button into an image on black and then compare single pixels or the bounding box of whatever
 * differs from the face colour. Two colour layouts occur: canvas colours keep red in the lowest
 * byte, while the rounded look and the badge take alpha, red, green and blue from the highest byte
 * down.
 */
#include "foundation/ui/controls/TMorlatButton.h"
#include "tests/foundation/ui/PaintTestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The image starts black and the widget's window background is left out, so places the button does
// not cover stay black. Fonts are substituted before painting so that captions and glyphs use the
// test fonts.
QImage Render(QWidget& w)
{
    InstallFontSubstitutions();
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

TEST(TMorlatButton, StartsWithItsDefaults)
{
    TMorlatButton b;
    EXPECT_EQ(b.AlphaBlendValue(), 96u);
    EXPECT_EQ(b.FontawesomeIconSize(), 8);
    EXPECT_EQ(b.FontawesomeIconColor, clNone);
    EXPECT_EQ(b.MovieHintFrameCount(), -1);
    EXPECT_EQ(b.GetDownBorderColorWidth(), 1);
    EXPECT_EQ(b.TextAlign(), TMorlatButton::iaCenter);
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(b.AlphaBlendColor(), clNone);
    EXPECT_EQ(b.InfoKnubbelSize(), 0);
    EXPECT_FALSE(b.GetDoDraw());
}

TEST(TMorlatButton, AlphaBlendValueIsCappedAndRepaintsOnlyOnChange)
{
    TMorlatButton b;
    const int before = b.InvalidateCount();
    // 300 is stored as 255 and counts as one repaint request. Setting 255 afterwards equals the
    // stored value and adds none.
    b.SetAlphaBlendValue(300);
    EXPECT_EQ(b.AlphaBlendValue(), 255u);
    EXPECT_EQ(b.InvalidateCount(), before + 1);
    b.SetAlphaBlendValue(255);
    EXPECT_EQ(b.InvalidateCount(), before + 1);
    // While loading, the new value is stored but no repaint is requested.
    b.SetLoading(true);
    b.SetAlphaBlendValue(10);
    EXPECT_EQ(b.AlphaBlendValue(), 10u);
    EXPECT_EQ(b.InvalidateCount(), before + 1);
}

TEST(TMorlatButton, MovieHintEncoding)
{
    TMorlatButton b;
    b.SetMovieHintInfoToButton("RES_MOVIE_IMPORT", 12, "Dateien importieren");
    // The hint packs resource name, frame count and text into three bracketed fields, in that
    // order.
    EXPECT_EQ(b.Hint(), "<<RES_MOVIE_IMPORT>><<12>><<Dateien importieren>>");

    // The topic is kept apart and does not appear in the encoded hint.
    b.SetMovieTopicHint("Import");
    EXPECT_EQ(b.MovieHintTopic(), "Import");
    EXPECT_EQ(b.Hint(), "<<RES_MOVIE_IMPORT>><<12>><<Dateien importieren>>");

    // Changing one part rebuilds the whole hint from the stored parts; the other two fields keep
    // their values.
    b.SetMovieHintFrameCount(3);
    EXPECT_EQ(b.Hint(), "<<RES_MOVIE_IMPORT>><<3>><<Dateien importieren>>");
    b.SetMovieTextHint("Neu");
    EXPECT_EQ(b.Hint(), "<<RES_MOVIE_IMPORT>><<3>><<Neu>>");

    b.ResetMovieHintParams();
    EXPECT_EQ(b.Hint(), "");
    // -1 stands for no frame count and is also the starting value.
    EXPECT_EQ(b.MovieHintFrameCount(), -1);
    EXPECT_EQ(b.MovieHintResourceName(), "");
    b.ResetMovieHintParams("Einfacher Hinweis");
    EXPECT_EQ(b.Hint(), "Einfacher Hinweis");

    // A setter with the current value leaves a plain hint alone.
    b.SetMovieHintFrameCount(-1);
    // The count is already -1 after the reset, so the setter does not rebuild the hint. Rebuilding
    // would replace the plain text with the bracketed form.
    EXPECT_EQ(b.Hint(), "Einfacher Hinweis");
}

TEST(TMorlatButton, DownFiresOncePerChange)
{
    TMorlatButton b;
    int downs = 0;
    int ups = 0;
    QObject* sender = nullptr;
    b.OnButtonDown = [&](QObject* s) { ++downs; sender = s; };
    b.OnButtonUp = [&](QObject*) { ++ups; };
    b.SetDown(true);
    // The button is already down, so the handler is not called a second time.
    b.SetDown(true);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(sender, &b);
    EXPECT_TRUE(b.GetDoDraw());
    b.SetDown(false);
    EXPECT_EQ(ups, 1);
    // Loading holds back repaints but not the events: the next press still raises the count from 1
    // to 2.
    b.SetLoading(true);
    b.SetDown(true);
    EXPECT_EQ(downs, 2);
}

TEST(TMorlatButton, BlendedLookNeedsAColour)
{
    QWidget parent;
    parent.resize(120, 40);
    auto* plain = new TMorlatButton(&parent);
    plain->setGeometry(0, 0, 100, 30);
    plain->setText("OK");
    const QImage themed = Render(*plain);

    // Without a colour the face stays the themed one.
    plain->SetAlphaBlendButton(true);
    EXPECT_EQ(Render(*plain).copy(0, 0, 100, 6), themed.copy(0, 0, 100, 6));

    plain->SetMorlatButtonsToToolButtonStyle(0x00332211, 0x00FFFFFF);
    const QImage blended = Render(*plain);
    // The canvas colour 0x00332211 is read from the low byte up: red 0x11, green 0x22, blue 0x33.
    // It arrives unmixed with the black behind it.
    EXPECT_EQ(Pixel(blended, 3, 3), QColor(0x11, 0x22, 0x33));
    EXPECT_EQ(Pixel(blended, 96, 26), QColor(0x11, 0x22, 0x33));

    // With a blend value of 0 the white face is fully transparent, so the black from Render shows
    // through.
    plain->SetAlphaBlendValue(0);
    plain->SetAlphaBlendColor(0x00FFFFFF);
    EXPECT_EQ(Pixel(Render(*plain), 3, 3), QColor(0, 0, 0));
}

TEST(TMorlatButton, RightAlignedCaptionSitsAtTheRightEdge)
{
    QWidget parent;
    auto* b = new TMorlatButton(&parent);
    b->setGeometry(0, 0, 200, 30);
    b->setText("Rechts");
    QPalette pal = b->palette();
    // White text on a black face lets the bounding box of non-face pixels measure where the
    // caption sits.
    pal.setColor(QPalette::ButtonText, Qt::white);
    b->setPalette(pal);
    b->SetMorlatButtonsToToolButtonStyle(0x00000000, 0x00000000);
    const QColor face(0, 0, 0);

    b->SetBtnTxtAlign(TMorlatButton::iaRight);
    const QRect right = BoundsOfPixelsNotLike(Render(*b), QRect(0, 0, 200, 30), face);
    b->SetBtnTxtAlign(TMorlatButton::iaLeft);
    const QRect left = BoundsOfPixelsNotLike(Render(*b), QRect(0, 0, 200, 30), face);
    b->SetBtnTxtAlign(TMorlatButton::iaCenter);
    const QRect centre = BoundsOfPixelsNotLike(Render(*b), QRect(0, 0, 200, 30), face);

    ASSERT_FALSE(right.isNull());
    EXPECT_GT(right.right(), 190);
    EXPECT_LT(left.left(), 10);
    // The button is 200 wide, so its middle is at 100; the tolerance allows for uneven glyph
    // widths.
    EXPECT_NEAR(centre.center().x(), 100, 4);
}

TEST(TMorlatButton, BadgeInTheTopRightCorner)
{
    QWidget parent;
    auto* b = new TMorlatButton(&parent);
    b->setGeometry(0, 0, 100, 40);
    b->SetInfoKnubbelSize(8);
    // The size acts as a radius: 8 gives a box of 16 by 16, which starts at 100 - 16 = 84 and
    // touches the top edge.
    EXPECT_EQ(b->BadgeRect(), HalfOpenRect(84, 0, 100, 16));
    b->AlphaInfoKnubbelColor = 0xFFFF0000;
    const QImage img = Render(*b);
    EXPECT_EQ(Pixel(img, 92, 8), QColor(0xFF, 0, 0));
    // The badge is round, so the corner of its box stays uncovered while the centre at 92, 8 has
    // the full colour.
    EXPECT_NE(Pixel(img, 84, 0), QColor(0xFF, 0, 0));
    EXPECT_TRUE(b->GetDoDraw());
}

TEST(TMorlatButton, RoundedLookPaintsItsOwnFace)
{
    QWidget parent;
    auto* b = new TMorlatButton(&parent);
    b->setGeometry(0, 0, 120, 40);
    b->RoundButtonBackgroundColor = 0x00000000;
    b->RoundButtonBrushColor = 0xFF00FF00;
    b->RoundButtonHotBrushColor = 0xFF0000FF;
    b->RoundButtonPressedColor = 0xFFFF0000;
    b->RoundButtonPenColor = 0xFFFFFFFF;
    b->SetBorderRadius(6);
    QImage img = Render(*b);
    EXPECT_EQ(Pixel(img, 10, 20), QColor(0, 0xFF, 0));
    // The outline is sampled at half height, away from the rounded corners, where column 0 belongs
    // to the pen.
    EXPECT_EQ(Pixel(img, 0, 20), QColor(0xFF, 0xFF, 0xFF));
    b->SetDown(true);
    img = Render(*b);
    EXPECT_EQ(Pixel(img, 10, 20), QColor(0xFF, 0, 0));
}

TEST(TMorlatButton, PictureFollowsTheState)
{
    TMorlatButton b;
    b.ImageIndex = 0;
    b.PressedImageIndex = 1;
    b.HotImageIndex = 2;
    b.StylusHotImageIndex = 3;
    // Pressed wins over hot, and hot wins over stylus; with no state set the normal picture is
    // used.
    EXPECT_EQ(b.PictureIndex(true, true, true), 1);
    EXPECT_EQ(b.PictureIndex(false, true, true), 2);
    EXPECT_EQ(b.PictureIndex(false, false, true), 3);
    EXPECT_EQ(b.PictureIndex(false, false, false), 0);
    b.PressedImageIndex = -1;
    // A state without a picture falls back to the normal one at index 0, not to the next state,
    // although hot has picture 2.
    EXPECT_EQ(b.PictureIndex(true, true, false), 0);
    b.setEnabled(false);
    b.PressedImageIndex = 1;
    // A disabled button ignores all three states, even with a pressed picture available.
    EXPECT_EQ(b.PictureIndex(true, true, true), 0);
}

TEST(TMorlatButton, DisabledPictureIsGreyed)
{
    QWidget parent;
    auto* b = new TMorlatButton(&parent);
    b->setGeometry(0, 0, 80, 40);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    b->Images = {red};
    b->ImageIndex = 0;
    b->SetMorlatButtonsToToolButtonStyle(0x00000000, 0x00000000);
    const QImage enabled = Render(*b);
    // The picture's place is found from the rendered pixels, so the test does not depend on the
    // layout arithmetic. Its centre is then sampled in both states.
    QRect pic = BoundsOfPixelsNotLike(enabled, QRect(0, 0, 80, 40), QColor(0, 0, 0));
    ASSERT_FALSE(pic.isNull());
    const QPoint c = pic.center();
    EXPECT_EQ(Pixel(enabled, c.x(), c.y()), QColor(Qt::red));
    b->setEnabled(false);
    const QColor grey = Pixel(Render(*b), c.x(), c.y());
    EXPECT_NE(grey, QColor(Qt::red));
}

TEST(TMorlatButton, FontAwesomeGlyphIsDrawnLeftOfTheCaption)
{
    QWidget parent;
    auto* b = new TMorlatButton(&parent);
    b->setGeometry(0, 0, 160, 40);
    b->SetMorlatButtonsToToolButtonStyle(0x00000000, 0x00000000);
    b->FontawesomeIconColor = 0x000000FF;   // red in canvas layout
    b->SetFontawesomeIconSize(14);
    b->SetFontawesomeIcon(0xF130);           // microphone
    const QImage img = Render(*b);
    const QRect glyph = BoundsOfPixelsNotLike(img, QRect(0, 0, 40, 40), QColor(0, 0, 0));
    ASSERT_FALSE(glyph.isNull());
    // Glyph edges are blended with the black face, so the strongest red is searched for.
    // Subtracting blue rules out white or grey pixels, which would give about 0.
    int reddest = 0;
    for (int x = glyph.left(); x <= glyph.right(); ++x)
        for (int y = glyph.top(); y <= glyph.bottom(); ++y)
            reddest = std::max(reddest, Pixel(img, x, y).red() - Pixel(img, x, y).blue());
    EXPECT_GT(reddest, 200);
}

} // namespace
