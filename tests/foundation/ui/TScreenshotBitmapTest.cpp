/*
 * Checks how screen and window pictures are put together, for the most part without real monitors.
 * FakeGrabber hands out plain coloured images for a list of described monitors, and
 * CaptureAllMonitors joins them, so a pixel's colour tells which monitor landed there. The bitmap
 * object is itself the result: size and pixels are read straight from it after the call. Two tests
 * use the platform's own capture and a real widget instead.
 */
#include "foundation/ui/drawing/TScreenshotBitmap.h"
#include "foundation/ui/platform/ScreenGrabber.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

// One simulated screen: its place on the desktop, the colour its picture is filled with, and
// whether grabbing fails. Leaving out the last value in a brace list means it succeeds.
struct FakeMonitor {
    HalfOpenRect geometry;
    QColor colour;
    bool fails = false;
};

class FakeGrabber : public ScreenGrabber {
public:
    explicit FakeGrabber(std::vector<FakeMonitor> monitors) : monitors_(std::move(monitors)) {}
    int ScreenCount() const override { return int(monitors_.size()); }
    HalfOpenRect ScreenGeometry(int i) const override { return monitors_.at(i).geometry; }
    // Failure gives a null image, plus a text when the caller passed a place for it. Otherwise the
    // image has exactly the size of the geometry. An index outside the list makes at() throw.
    QImage GrabScreen(int i, QString* error) const override
    {
        const FakeMonitor& m = monitors_.at(i);
        if (m.fails) {
            if (error)
                *error = QString("monitor %1 refused").arg(i);
            return QImage();
        }
        QImage img(m.geometry.Width(), m.geometry.Height(), QImage::Format_RGB32);
        img.fill(m.colour);
        return img;
    }

private:
    std::vector<FakeMonitor> monitors_;
};

TEST(TScreenshotBitmap, TwoMonitorsSideBySide)
{
    const FakeGrabber grabber({{HalfOpenRect(0, 0, 1920, 1080), Qt::red}, {HalfOpenRect(1920, 0, 3200, 1024), Qt::blue}});
    TScreenshotBitmap shot;
    QString error;
    ASSERT_TRUE(shot.CaptureAllMonitors(grabber, &error));
    EXPECT_TRUE(error.isEmpty());
    // 3200 is the right edge of the second screen and 1080 the greater height. That screen has
    // 1024 rows, so (1920,1024) is uncovered and black.
    EXPECT_EQ(shot.size(), QSize(3200, 1080));
    EXPECT_EQ(shot.pixelColor(1919, 0), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(1920, 0), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(3199, 1023), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(1920, 1024), QColor(Qt::black));
}

TEST(TScreenshotBitmap, OneMonitorIsTheWholePicture)
{
    const FakeGrabber grabber({{HalfOpenRect(0, 0, 1920, 1080), Qt::green}});
    TScreenshotBitmap shot;
    ASSERT_TRUE(shot.CaptureAllMonitors(grabber));
    EXPECT_EQ(shot.size(), QSize(1920, 1080));
    EXPECT_EQ(shot.pixelColor(960, 540), QColor(Qt::green));
}

TEST(TScreenshotBitmap, FailedMonitorLeavesTheOthersInThePicture)
{
    const FakeGrabber grabber({{HalfOpenRect(0, 0, 1920, 1080), Qt::red, true}, {HalfOpenRect(1920, 0, 3200, 1024), Qt::blue}});
    TScreenshotBitmap shot;
    QString error;
    ASSERT_TRUE(shot.CaptureAllMonitors(grabber, &error));
    // The refused screen takes up no space: the picture shrinks to the 1280 by 1024 of the other
    // one, which moves to column 0. The call still succeeds, yet the error text is kept.
    EXPECT_EQ(shot.size(), QSize(1280, 1024));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(error, "monitor 0 refused");
}

TEST(TScreenshotBitmap, MonitorsArePlacedByTheirLeftEdge)
{
    // Listed right monitor first, and a monitor left of the primary one.
    const FakeGrabber grabber({{HalfOpenRect(0, 0, 100, 50), Qt::red}, {HalfOpenRect(-80, 10, 0, 70), Qt::blue}});
    TScreenshotBitmap shot;
    ASSERT_TRUE(shot.CaptureAllMonitors(grabber));
    // Columns are counted from the leftmost edge, -80, so the red screen starts at 0 + 80. Tops
    // are not used: the blue screen starts at row 0 despite its top of 10, and the height is the
    // tallest screen's 60, not the 70 spanned on the desktop.
    EXPECT_EQ(shot.size(), QSize(180, 60));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(shot.pixelColor(80, 0), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(80, 55), QColor(Qt::black));
}

TEST(TScreenshotBitmap, NoMonitorCapturedIsAFailure)
{
    const FakeGrabber grabber({{HalfOpenRect(0, 0, 100, 50), Qt::red, true}});
    TScreenshotBitmap shot;
    QString error;
    EXPECT_FALSE(shot.CaptureAllMonitors(grabber, &error));
    // With nothing captured the bitmap has to be null, in step with the false return value.
    EXPECT_TRUE(shot.isNull());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(shot.CaptureAllMonitors(FakeGrabber({}), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(TScreenshotBitmap, PlatformCaptureEitherSucceedsOrSaysWhy)
{
    TScreenshotBitmap shot;
    QString error;
    // Whether a screen can be grabbed depends on the machine running the test, so both outcomes
    // pass; what must hold is that a failure comes with a text.
    if (shot.CaptureAllMonitors(&error))
        EXPECT_FALSE(shot.isNull());
    else
        EXPECT_FALSE(error.isEmpty());
}

TEST(TScreenshotBitmap, WindowRectangleScalesAllFourEdges)
{
    EXPECT_EQ(TScreenshotBitmap::ScaledWindowRect(HalfOpenRect(100, 50, 900, 650), 96), HalfOpenRect(100, 50, 900, 650));
    // 120 / 96 is 1.25. The edges 50 and 650 become 62.5 and 812.5, and the halves are dropped,
    // giving 62 and 812.
    EXPECT_EQ(TScreenshotBitmap::ScaledWindowRect(HalfOpenRect(100, 50, 900, 650), 120), HalfOpenRect(125, 62, 1125, 812));
}

TEST(TScreenshotBitmap, CaptureWindowGivesAnEightBitPictureOfTheWidget)
{
    QWidget window;
    window.resize(80, 60);
    window.setAutoFillBackground(true);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(200, 0, 0));
    window.setPalette(pal);
    TScreenshotBitmap shot;
    ASSERT_TRUE(shot.CaptureWindow(&window));
    EXPECT_EQ(shot.format(), QImage::Format_Indexed8);
    EXPECT_EQ(shot.depth(), 8);
    // The picture is in device pixels, so the expected size grows with the window's scale factor.
    EXPECT_EQ(shot.size(), QSize(80, 60) * window.devicePixelRatio());
    const QColor c = shot.pixelColor(40, 30);
    // Eight bits leave at most 256 palette colours, so the red is checked within bounds and not as
    // exactly 200.
    EXPECT_GT(c.red(), 150);
    EXPECT_LT(c.green(), 60);

    QString error;
    // The bitmap still holds the picture from above; a failed capture must clear it, so that no
    // stale picture is left.
    EXPECT_FALSE(shot.CaptureWindow(nullptr, &error));
    EXPECT_TRUE(shot.isNull());
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
