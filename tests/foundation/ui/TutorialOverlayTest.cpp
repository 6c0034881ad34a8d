/*
 * Checks the tutorial overlay in two layers. The geometry tests feed numbers to functions:
 * PlaceBalloon puts a balloon beside a highlighted rectangle, KeepInside pushes it back into the
 * window, ConnectorLine joins the two, and ProcessBackground dims a screenshot outside the
 * highlight. The overlay tests run the real widget over a parent window: PlaceOverMainForm takes
 * the highlight, ShowBalloon then sets BalloonRect, and a mouse release is matched against these
 * areas. A TestDataFolders object comes first in them, so that settings are read and written in
 * test data.
 */
#include "foundation/settings/ClientSettingsIni.h"
#include "foundation/ui/tutorial/TfmBluredTutorial.h"
#include "foundation/ui/tutorial/TutorialGeometry.h"

#include "tests/support/TestDataFolders.h"

#include <QMouseEvent>
#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

using namespace TutorialGeometry;

TEST(TutorialGeometryTest, BalloonPlacementByPositionWithTheClamps)
{
    const HalfOpenRect h(100, 200, 300, 260); // 200 x 60
    const QSize size(120, 50);
    struct Case {
        int position;
        HalfOpenRect highlight;
        HalfOpenRect expected;
    };
    // The gap to the highlight is 28: for position 2 the right edge is 100 - 28 = 72, the left 72
    // - 120 = -48, and the top 200 + (60 - 50) / 2 = 205. Positions 3 and 4 sit to the right,
    // aligned with the highlight's top and bottom, and 5 stands a further 28 away. An unknown
    // number such as 9 falls back to (0,0). Negative results like -48 are kept; KeepInside is the
    // function that fits a balloon into the window.
    const Case cases[] = {
        { 0, h, HalfOpenRect(100, 122, 220, 172) },   // bottom left at (left, top - 28)
        { 1, h, HalfOpenRect(128, 288, 248, 338) },   // top left at (left + 28, bottom + 28)
        { 2, h, HalfOpenRect(-48, 205, 72, 255) },    // right edge at left - 28, centred vertically
        { 3, h, HalfOpenRect(328, 200, 448, 250) },
        { 4, h, HalfOpenRect(328, 210, 448, 260) },
        { 5, h, HalfOpenRect(356, 205, 476, 255) },   // left edge at anchor + 28
        { 6, h, HalfOpenRect(140, 122, 260, 172) },   // centred above
        { 7, h, HalfOpenRect(140, 288, 260, 338) },   // centred below
        { 9, h, HalfOpenRect(0, 0, 120, 50) },
        // Near the left edge: position 6 never starts left of 8; 7 jumps to 8 below 28.
        { 6, HalfOpenRect(0, 200, 20, 260), HalfOpenRect(8, 122, 128, 172) },
        { 7, HalfOpenRect(0, 200, 174, 260), HalfOpenRect(8, 288, 128, 338) },   // centred left 27
        { 7, HalfOpenRect(0, 200, 176, 260), HalfOpenRect(28, 288, 148, 338) },  // centred left 28
        // Vertically centred balloons stay at least 28 from the top.
        { 2, HalfOpenRect(100, 0, 300, 10), HalfOpenRect(-48, 28, 72, 78) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceBalloon(c.highlight, c.position, size), c.expected) << "position " << c.position;
}

TEST(TutorialGeometryTest, ConnectorEndsPerPosition)
{
    const HalfOpenRect h(100, 200, 300, 260);
    struct Case {
        int position;
        HalfOpenRect balloon;
        QLine expected;
    };
    // Lines run from balloon to highlight. From above they start one pixel below the balloon (172
    // + 1) and end on the highlight's top, 200; from below they start two pixels above the balloon
    // (288 - 2) and end on the last row inside, 260 - 1 = 259. Position 0 uses the column 8 right
    // of the balloon's left edge, the other vertical lines its centre, (128 + 248) / 2 = 188.
    // Position 3 leaves at the balloon's bottom edge, 4 at its top edge.
    const Case cases[] = {
        { 0, HalfOpenRect(100, 122, 220, 172), QLine(108, 173, 108, 200) },
        { 1, HalfOpenRect(128, 288, 248, 338), QLine(188, 286, 188, 259) },
        { 7, HalfOpenRect(140, 288, 260, 338), QLine(200, 286, 200, 259) },
        { 2, HalfOpenRect(-48, 205, 72, 255), QLine(72, 230, 100, 230) },     // balloon centre inside H's height
        { 2, HalfOpenRect(-48, 100, 72, 300), QLine(72, 230, 100, 230) },     // else H's centre inside B's height
        { 2, HalfOpenRect(-48, 0, 72, 100), QLine(72, 50, 100, 230) },        // else centre to centre
        { 3, HalfOpenRect(328, 200, 448, 250), QLine(326, 250, 299, 250) },
        { 4, HalfOpenRect(328, 210, 448, 260), QLine(326, 210, 299, 210) },
        { 5, HalfOpenRect(356, 205, 476, 255), QLine(356, 230, 299, 230) },
        { 6, HalfOpenRect(140, 122, 260, 172), QLine(200, 173, 200, 200) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectorLine(c.balloon, h, c.position), c.expected) << "position " << c.position;
}

TEST(TutorialGeometryTest, OutsideIsGreyDarkAndBlurredInsideUntouched)
{
    QImage shot(40, 30, QImage::Format_RGB32);
    // Four pixel stripes of two colours whose greys are 120 and 112, so smoothing across them
    // changes values near a stripe's edge.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            shot.setPixel(x, y, (x / 4) % 2 ? qRgb(250, 40, 40) : qRgb(20, 200, 90));
    const HalfOpenRect highlight(10, 10, 20, 20);
    const QImage result = ProcessBackground(shot, highlight, 2);
    ASSERT_EQ(result.size(), shot.size());
    // The highlight must come through bit for bit, colours included, with no blur bleeding in from
    // outside.
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x)
            ASSERT_EQ(result.pixel(x, y), shot.pixel(x, y));
    // Outside: grey, darker than the plain grey value, and smoothed across the stripes.
    const QRgb outside = result.pixel(3, 3);
    EXPECT_EQ(qRed(outside), qGreen(outside));
    EXPECT_EQ(qGreen(outside), qBlue(outside));
    EXPECT_LT(qGray(outside), qGray(shot.pixel(3, 3)) - 5);
    // Column 3 is the last of a stripe of grey 120. Darkening alone would give 120 - 30 = 90, so a
    // different value shows that the neighbouring stripe was mixed in.
    EXPECT_NE(result.pixel(3, 25), qRgb(qGray(shot.pixel(3, 25)) - 30, qGray(shot.pixel(3, 25)) - 30, qGray(shot.pixel(3, 25)) - 30));

    // From 3000 pixels on there is no blur: each outside pixel is exactly its grey less 30.
    QImage wide(3000, 4, QImage::Format_RGB32);
    for (int x = 0; x < wide.width(); ++x)
        for (int y = 0; y < 4; ++y)
            wide.setPixel(x, y, (x / 4) % 2 ? qRgb(250, 40, 40) : qRgb(20, 200, 90));
    // An empty highlight makes the whole picture count as outside. The last argument is the same
    // as above, so it is the width that switches the blur off.
    const QImage unblurred = ProcessBackground(wide, HalfOpenRect(), 2);
    // Both stripes and both ends are sampled: columns 0, 3 and 1000 give 120 - 30 = 90, columns 4
    // and 2999 give 112 - 30 = 82.
    for (int x : { 0, 3, 4, 1000, 2999 }) {
        const int v = std::max(0, qGray(wide.pixel(x, 1)) - 30);
        EXPECT_EQ(unblurred.pixel(x, 1), qRgb(v, v, v)) << x;
    }
}

TEST(TutorialOverlayTest, SeenRecordFollowsSettingsIniAndEveryCloseWritesIt)
{
    TestDataFolders folders;
    // Step 0 counts as unseen even without a settings file, whereas step 8 needs a stored value
    // that says so.
    EXPECT_FALSE(TfmBluredTutorial::IsTutorialSeen(0));
    EXPECT_TRUE(TfmBluredTutorial::IsTutorialSeen(8)); // no settings.ini: seen
    // This flag belongs to step 8: storing false turns its answer from seen to unseen.
    ASSERT_TRUE(ClientSettingsIni::WriteBool("System", "DontShowWelcomeScreen", false));
    EXPECT_FALSE(TfmBluredTutorial::IsTutorialSeen(8));

    QWidget main;
    main.resize(400, 300);
    TfmBluredTutorial overlay(&main);
    // Set before closing, because the step decides which record reject() writes. Step 13 is still
    // unseen afterwards, so closing marks the current step and not the whole tutorial.
    overlay.Step = 8;
    overlay.reject(); // Escape
    EXPECT_TRUE(TfmBluredTutorial::IsTutorialSeen(8));
    EXPECT_FALSE(TfmBluredTutorial::IsTutorialSeen(13));
}

TEST(TutorialOverlayTest, ClicksGoToBalloonHighlightOrOutside)
{
    TestDataFolders folders;
    QWidget main;
    main.resize(600, 400);
    TfmBluredTutorial overlay(&main);
    // Comes before ShowBalloon, which needs the highlight to place the balloon: position 3 puts
    // the left edge at 200 + 28 = 228.
    overlay.PlaceOverMainForm(&main, HalfOpenRect(100, 100, 200, 150), true);
    overlay.ShowBalloon(QStringLiteral("Titel"), QStringLiteral("Ein Text, der umbricht."), true, 3);
    EXPECT_FALSE(overlay.Background.isNull());
    EXPECT_GT(overlay.BalloonRect.Width(), 32);
    EXPECT_EQ(overlay.BalloonRect.left, 228);

    QStringList clicks;
    overlay.OnBalloonClick = [&](TfmBluredTutorial*) { clicks << "balloon"; };
    overlay.OnHighlightClick = [&](TfmBluredTutorial*) { clicks << "highlight"; };
    overlay.OnOutsideClick = [&](TfmBluredTutorial*) { clicks << "outside"; };
    auto click = [&](QPoint p) {
        // Sent straight to the overlay, so no real pointer is needed. A release of the right
        // button is enough to count as a click.
        QMouseEvent up(QEvent::MouseButtonRelease, p, overlay.mapToGlobal(p), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&overlay, &up);
    };
    // One point for each area: five pixels inside the balloon, inside the highlight, and at the
    // lower left away from both. Comparing the collected list also catches a click that fires two
    // handlers or none.
    click(QPoint(overlay.BalloonRect.left + 5, overlay.BalloonRect.top + 5));
    click(QPoint(150, 120));
    click(QPoint(5, 390));
    EXPECT_EQ(clicks, QStringList({ "balloon", "highlight", "outside" }));
}

TEST(TutorialGeometryTest, BalloonsStayInsideTheWindowAndTheirConnectorMeetsTheHighlight)
{
    const HalfOpenRect window(0, 0, 1000, 700);
    struct Case {
        HalfOpenRect balloon;
        HalfOpenRect expected;
    };
    // The margin is 8 and the size is kept: 900 to 1100 moves left until the right edge is 1000 -
    // 8 = 992. A balloon 1100 wide cannot fit; the left margin then wins, so it starts at 8 and
    // runs over the right edge to 1108.
    const Case cases[] = {
        { HalfOpenRect(100, 100, 300, 200), HalfOpenRect(100, 100, 300, 200) },   // inside: unchanged
        { HalfOpenRect(900, 100, 1100, 200), HalfOpenRect(792, 100, 992, 200) },  // past the right edge
        { HalfOpenRect(-50, 650, 150, 750), HalfOpenRect(8, 592, 208, 692) },     // past left and bottom
        { HalfOpenRect(100, -30, 300, 20), HalfOpenRect(100, 8, 300, 58) },       // above the top
        { HalfOpenRect(500, 100, 1600, 200), HalfOpenRect(8, 100, 1108, 200) },   // wider than the window
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepInside(c.balloon, window, 8), c.expected);

    // A balloon moved beside a narrow highlight: the line ends on the highlight's edge.
    const HalfOpenRect h(900, 300, 950, 500);
    // The balloon's centre, (500 + 990) / 2 = 745, lies left of the highlight, so the column is
    // pulled to 900, the highlight's nearest edge. For position 3 the balloon's bottom, 250, is
    // above the highlight, and the row is pulled down to 300.
    EXPECT_EQ(ConnectorLine(HalfOpenRect(500, 150, 990, 272), h, 6), QLine(900, 273, 900, 300));
    EXPECT_EQ(ConnectorLine(HalfOpenRect(500, 528, 990, 600), h, 7), QLine(900, 526, 900, 499));
    EXPECT_EQ(ConnectorLine(HalfOpenRect(978, 100, 1000, 250), h, 3), QLine(976, 300, 949, 300));
}

TEST(TutorialOverlayTest, TheHighlightKeepsTheWindowsOwnColours)
{
    // A window with far more than 256 colours: a palette picture would change them.
    class Gradient : public QWidget {
    protected:
        // Each pixel depends on its coordinates alone, so grabbing the widget twice gives the same
        // picture and the two can be compared.
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            for (int y = 0; y < height(); ++y)
                for (int x = 0; x < width(); ++x)
                    p.fillRect(x, y, 1, 1, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
        }
    };
    TestDataFolders folders;
    Gradient main;
    main.resize(200, 120);
    TfmBluredTutorial overlay(&main);
    const HalfOpenRect highlight(20, 20, 180, 100);
    overlay.PlaceOverMainForm(&main, highlight, true);
    // Grabbed separately as the reference, in a plain 32 bit format without a palette.
    const QImage shot = main.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Background uses the window's coordinates, so the same x and y address both pictures. ASSERT
    // stops at the first wrong pixel instead of reporting up to 160 * 80 = 12800 of them.
    for (int y = highlight.top; y < highlight.bottom; ++y)
        for (int x = highlight.left; x < highlight.right; ++x)
            ASSERT_EQ(overlay.Background.pixel(x, y), shot.pixel(x, y)) << x << "," << y;
}
