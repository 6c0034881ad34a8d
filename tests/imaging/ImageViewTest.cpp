#include "imaging/view/ImageView.h"

#include "foundation/core/BackgroundTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// A 16-bit gray bitmap whose value encodes its position, so a crop can be checked pixel by pixel.
PixelBitmap PositionBitmap16(int width, int height)
{
    PixelBitmap bitmap;
    bitmap.Allocate(width, height, 1, 16);
    // Pixel (3, 2) holds 2 * 256 + 3 = 515. Values are unique only up to 256 x 256: in a wider
    // picture (256, 0) equals (0, 1), and the 16-bit cast wraps from row 256 on. The larger
    // pictures below therefore need only varied content, not unique pixels.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            bitmap.SetGrayAt(x, y, std::uint16_t(y * 256 + x));
    }
    return bitmap;
}

// Shows the view with an exact viewport size (scroll bars off for geometry checks).
void ShowWithViewport(ImageView& view, int width, int height)
{
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(width, height);
    view.show();
    // Delivers the pending show and layout events, so the viewport has its final size before a
    // test reads geometry.
    QApplication::processEvents();
}

// Follows Qt's convention for the two button fields: a move is caused by no button but has the
// left one held, while a release names the left button but no longer lists it as held. sendEvent
// delivers synchronously, so a test can check the result right after the call.
void SendMouse(QWidget* target, QEvent::Type type, const QPoint& position)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(position), target->mapToGlobal(QPointF(position)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void Drag(QWidget* target, const QPoint& from, const QPoint& to)
{
    // The move is split at the midpoint so that the view sees a drag in progress before the end
    // point. Callers pass the viewport as target, since positions are in its coordinates.
    SendMouse(target, QEvent::MouseButtonPress, from);
    SendMouse(target, QEvent::MouseMove, (from + to) / 2);
    SendMouse(target, QEvent::MouseMove, to);
    SendMouse(target, QEvent::MouseButtonRelease, to);
}

} // namespace

TEST(ImageViewTest, MarksItselfSoTheMainWindowLeavesItsWheelAlone)
{
    ImageView view;
    // A property that was never set reads as an invalid QVariant, which toBool turns into false,
    // so this holds only if the view sets it while being constructed.
    EXPECT_TRUE(view.property("tervanSingleImageView").toBool());
}

// The expected rectangle is in viewport coordinates. The scale is the smaller of the two side
// ratios and the spare room is halved: 200 x 100 in 400 x 400 gives min(2, 4) = 2, so 400 x 200
// with its top at (400 - 200) / 2 = 100.
struct FitCase {
    QSize image;
    QSize viewport;
    QRectF expected;
};

class ImageViewFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(ImageViewFitTest, FitKeepsTheAspectAndCentres)
{
    const FitCase& c = GetParam();
    ImageView view;
    ShowWithViewport(view, c.viewport.width(), c.viewport.height());
    view.SetBitmap(PositionBitmap16(c.image.width(), c.image.height()));
    EXPECT_EQ(view.ImageRect(), c.expected);
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
    // Zoom is a percentage of the original size: the 800 wide picture shown 200 wide reads 25.
    EXPECT_DOUBLE_EQ(view.Zoom(), 100.0 * c.expected.width() / c.image.width());
}

// Between them the cases leave spare room above and below as well as at the sides. The shrunk one
// takes min(0.25, 0.75), the square one min(6, 2).
INSTANTIATE_TEST_SUITE_P(Sizes, ImageViewFitTest,
                         ::testing::Values(FitCase { { 200, 100 }, { 400, 400 }, { 0, 100, 400, 200 } },  // enlarged
                                           FitCase { { 100, 200 }, { 400, 400 }, { 100, 0, 200, 400 } },  // tall
                                           FitCase { { 800, 400 }, { 200, 300 }, { 0, 100, 200, 100 } },  // shrunk
                                           FitCase { { 50, 50 }, { 300, 100 }, { 100, 0, 100, 100 } }));   // square

TEST(ImageViewTest, StretchFillsTheWholeView)
{
    ImageView view;
    ShowWithViewport(view, 300, 100);
    view.SetBitmap(PositionBitmap16(50, 50));
    view.SetScaling(ImageView::Scaling::Stretch);
    EXPECT_EQ(view.ImageRect(), QRectF(0, 0, 300, 100));
    // The axes scale separately, here by 6 and 2, so the last viewport pixel maps to 299 / 6 =
    // 49.8 and 99 / 2 = 49.5, both rounded down to 49.
    EXPECT_EQ(view.ViewportToImage(QPointF(299, 99)), QPoint(49, 49));
}

TEST(ImageViewTest, ZoomAboveTheViewShowsScrollBarsAndBelowCentres)
{
    ImageView view;
    // Sized directly rather than with ShowWithViewport, because that helper turns off the scroll
    // bars this test looks at.
    view.resize(400, 400);
    view.show();
    view.SetBitmap(PositionBitmap16(300, 250));
    std::vector<double> zooms;
    // Connected after the bitmap is set, so the list holds only what SetZoom causes.
    QObject::connect(&view, &ImageView::ZoomChanged, [&](double zoom) { zooms.push_back(zoom); });

    view.SetZoom(200);
    QApplication::processEvents();
    EXPECT_EQ(view.GetScaling(), ImageView::Scaling::Zoom);
    EXPECT_DOUBLE_EQ(view.Zoom(), 200.0);
    ASSERT_FALSE(zooms.empty());
    EXPECT_DOUBLE_EQ(zooms.back(), 200.0);
    EXPECT_TRUE(view.horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view.verticalScrollBar()->isVisible());
    // At 200 % the picture is 600 x 500. The range is what does not fit, measured against the
    // viewport that remains once the bars have taken their space.
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 600 - view.viewport()->width());
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 500 - view.viewport()->height());

    // Scrolling to the end shows the image's bottom right corner at the viewport's.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    const QSize area = view.viewport()->size();
    // Scrolled to the end, the last viewport pixel is 599, 499 of the scaled picture; halved and
    // rounded down that is 299, 249.
    EXPECT_EQ(view.ViewportToImage(QPointF(area.width() - 1, area.height() - 1)), QPoint(299, 249));

    view.SetZoom(50);
    QApplication::processEvents();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
    const QRectF r = view.ImageRect();
    EXPECT_EQ(r.size(), QSizeF(150, 125));
    // Compared as whole points, so a centre lying on a half pixel does not matter.
    EXPECT_EQ(r.center().toPoint(), QRectF(view.viewport()->rect()).center().toPoint());
}

TEST(ImageViewTest, WheelZoomKeepsThePixelUnderTheMouse)
{
    ImageView view;
    ShowWithViewport(view, 400, 400);
    view.SetBitmap(PositionBitmap16(400, 400));
    view.SetZoom(100);
    // Off centre on purpose: a zoom about the middle of the view would bring image pixel (280,
    // 120) here instead of (300, 100).
    const QPointF mouse(300, 100);
    const QPoint before = view.ViewportToImage(mouse);
    QWheelEvent wheel(mouse, view.viewport()->mapToGlobal(mouse), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &wheel);
    // A delta of 120 is one wheel notch and multiplies the zoom by 1.25. The picture becomes 500 x
    // 500, and keeping the pixel in place takes scroll offsets of 375 - 300 = 75 and 125 - 100 =
    // 25, which must work with the bars hidden.
    EXPECT_DOUBLE_EQ(view.Zoom(), 125.0);
    EXPECT_EQ(view.ViewportToImage(mouse), before);

    // With the second flag set the same notch zooms the other way: 125 / 1.25 = 100.
    view.SetWheelZoom(true, true);
    QApplication::sendEvent(view.viewport(), &wheel);
    EXPECT_DOUBLE_EQ(view.Zoom(), 100.0);
}

TEST(ImageViewTest, DragSelectsInImagePixelsUnderTheCrossCursor)
{
    ImageView view;
    ShowWithViewport(view, 400, 400);
    view.SetBitmap(PositionBitmap16(100, 100)); // fitted at 400 %
    std::vector<HalfOpenRect> selections;
    QObject::connect(&view, &ImageView::SelectionChanged, [&](const HalfOpenRect& r) { selections.push_back(r); });

    // Without selection mode a drag selects nothing.
    Drag(view.viewport(), QPoint(40, 80), QPoint(200, 160));
    EXPECT_FALSE(view.HasSelection());

    view.SetMouseMode(ImageView::MouseMode::Select);
    EXPECT_EQ(view.viewport()->cursor().shape(), Qt::CrossCursor);
    // Dragged up and left: the rectangle still runs from the smaller corner, both pixels included.
    Drag(view.viewport(), QPoint(203, 161), QPoint(41, 82));
    // Divided by 4 and rounded down, the corners are pixels (50, 40) and (10, 20). The right and
    // bottom bounds are exclusive, so including the larger pixel gives 51 and 41.
    EXPECT_EQ(view.Selection(), HalfOpenRect(10, 20, 51, 41));
    ASSERT_FALSE(selections.empty());
    EXPECT_EQ(selections.back(), HalfOpenRect(10, 20, 51, 41));

    // A drag past the image stops at its edge.
    Drag(view.viewport(), QPoint(390, 390), QPoint(500, 520));
    // The start is 390 / 4 = 97.5, so pixel 97. The end would be beyond pixel 99 and is held
    // there, which makes the exclusive bound 100.
    EXPECT_EQ(view.Selection(), HalfOpenRect(97, 97, 100, 100));

    // A click without a drag removes the selection, as does leaving selection mode.
    SendMouse(view.viewport(), QEvent::MouseButtonPress, QPoint(100, 100));
    // Released at the point of the press, with the selection of the previous drag still there to
    // be removed.
    SendMouse(view.viewport(), QEvent::MouseButtonRelease, QPoint(100, 100));
    EXPECT_FALSE(view.HasSelection());
    // The click has cleared the selection, so a new one is needed to show that changing the mode
    // drops it.
    view.SetSelection(HalfOpenRect(1, 1, 5, 5));
    view.SetMouseMode(ImageView::MouseMode::None);
    EXPECT_FALSE(view.HasSelection());
    EXPECT_NE(view.viewport()->cursor().shape(), Qt::CrossCursor);
}

TEST(ImageViewTest, SetSelectionIsClampedToTheImage)
{
    ImageView view;
    // The view is never shown here: clamping depends on the bitmap's size, not on the viewport.
    view.SetBitmap(PositionBitmap16(20, 10));
    view.SetSelection(HalfOpenRect(-5, 2, 100, 8));
    EXPECT_EQ(view.Selection(), HalfOpenRect(0, 2, 20, 8));
    // Lies wholly to the right of the 20 pixel wide image, so nothing is left after clamping and
    // there is no selection, rather than an empty or shifted one.
    view.SetSelection(HalfOpenRect(25, 0, 30, 5));
    EXPECT_FALSE(view.HasSelection());
}

TEST(ImageViewTest, CropKeepsExactlyTheSelectedPartInEveryFormat)
{
    for (int bits : { 1, 8, 16, 24 }) {
        // Names the bit depth in a failure message, as the same checks run for four formats.
        SCOPED_TRACE(bits);
        PixelBitmap bitmap;
        // The width of 37 is no multiple of 8, so 1-bit rows end in the middle of a byte.
        ASSERT_TRUE(bitmap.Allocate(37, 23, bits == 24 ? 3 : 1, bits));
        for (int y = 0; y < 23; ++y) {
            for (int x = 0; x < 37; ++x) {
                // The pattern keeps within each format's range: 0 or 1 for 1 bit, below 256 for 8
                // bits. At 16 bits it reaches 36 * 5 + 22 * 11 = 422, so the high byte is used
                // too.
                const int v = bits == 1 ? (x * 7 + y * 3) % 2 : (x * 5 + y * 11) % (bits == 16 ? 65536 : 256);
                if (bits == 24) {
                    // Three bytes per pixel; storing x and y in the second and third makes each
                    // pixel distinct.
                    std::uint8_t* p = bitmap.Line(y) + 3 * x;
                    p[0] = std::uint8_t(v);
                    p[1] = std::uint8_t(x);
                    p[2] = std::uint8_t(y);
                } else {
                    bitmap.SetGrayAt(x, y, std::uint16_t(v));
                }
            }
        }
        ImageView view;
        view.SetBitmap(bitmap);
        ImageParams params;
        params.width = 37;
        params.height = 23;
        view.SetParams(params);
        int changed = 0;
        // Connected after the bitmap and parameters are set, so only the crop is counted, and the
        // refused crop below must not add to it.
        QObject::connect(&view, &ImageView::ImageChanged, [&] { ++changed; });

        EXPECT_FALSE(view.CropToSelection()); // nothing selected: nothing changes
        EXPECT_EQ(view.Bitmap(), bitmap);

        // Left, top, right and bottom, the last two exclusive: 17 x 14 pixels. Starting at column
        // 3 means a 1-bit crop cannot simply copy whole bytes.
        const HalfOpenRect part(3, 5, 20, 19);
        view.SetSelection(part);
        ASSERT_TRUE(view.CropToSelection());
        EXPECT_FALSE(view.HasSelection());
        EXPECT_EQ(changed, 1);
        const PixelBitmap& cropped = view.Bitmap();
        // Fatal checks, because the loops below would read outside a bitmap of another size.
        ASSERT_EQ(cropped.Width(), part.Width());
        ASSERT_EQ(cropped.Height(), part.Height());
        EXPECT_EQ(cropped.BitCount(), bits);
        // The parameters set above said 37; the crop has to bring them in line with the new
        // picture.
        EXPECT_EQ(view.Params()->width, part.Width());
        for (int y = 0; y < part.Height(); ++y) {
            for (int x = 0; x < part.Width(); ++x) {
                if (bits == 24) {
                    ASSERT_EQ(0, std::memcmp(cropped.Line(y) + 3 * x, bitmap.Line(y + part.top) + 3 * (x + part.left), 3));
                } else {
                    ASSERT_EQ(cropped.GrayAt(x, y), bitmap.GrayAt(x + part.left, y + part.top)) << x << "," << y;
                }
            }
        }
    }
}

TEST(ImageViewTest, PaintsTheImageCentredOnTheBackgroundWithTheSelectionBand)
{
    ImageView view;
    ShowWithViewport(view, 300, 200);
    view.SetBackgroundColor(QColor(0x4D, 0x4D, 0x4D));
    // Fitted into 300 x 200 the square is doubled to 200 x 200 and covers x from 50 to 250, which
    // is what the sampled points below rely on.
    QImage red(100, 100, QImage::Format_RGB888);
    red.fill(Qt::red);
    view.SetImage(red);
    view.SetSelection(HalfOpenRect(25, 25, 75, 75)); // viewport 100..200 x 50..150
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(10, 100)), QColor(0x4D, 0x4D, 0x4D)); // beside the fitted image
    EXPECT_EQ(QColor(shot.pixel(60, 100)), QColor(Qt::red));
    EXPECT_EQ(QColor(shot.pixel(150, 100)), QColor(Qt::red)); // inside the band
    // The band's edge is drawn in white under black dashes.
    const QColor edge(shot.pixel(100, 60));
    // Either colour is accepted, as which one falls on this pixel depends on where the dashes
    // start.
    EXPECT_TRUE(edge == QColor(Qt::white) || edge == QColor(Qt::black)) << edge.name().toStdString();
}

TEST(ImageViewTest, CarriesParametersAndForgetsThemOnClear)
{
    ImageView view;
    view.SetBitmap(PositionBitmap16(4, 4));
    EXPECT_FALSE(view.HasParams());
    ImageParams params;
    params.isDicom = true;
    params.tags.SetTagString(0x0010, 0x0010, QStringLiteral("Muster^Max"));
    view.SetParams(params);
    // Fatal, because the next line goes through Params().
    ASSERT_TRUE(view.HasParams());
    EXPECT_TRUE(view.Params()->isDicom);
    view.Clear();
    EXPECT_TRUE(view.IsEmpty());
    EXPECT_FALSE(view.HasParams());
    EXPECT_TRUE(view.ImageRect().isEmpty());
}

namespace {

PixelBitmap FlatBitmap16(int width, int height, std::uint16_t value)
{
    PixelBitmap bitmap;
    bitmap.Allocate(width, height, 1, 16);
    // Filled row by row through Line, so the result does not depend on how far apart the rows lie
    // in memory.
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint16_t*>(bitmap.Line(y));
        std::fill(line, line + width, value);
    }
    return bitmap;
}

// Runs events until the view took a worker's result.
bool WaitForPicture(ImageView& view)
{
    // Only a signal emitted during this call is seen. If the result was already taken by earlier
    // event processing, the loop runs for its full 20 seconds and returns false, so call this
    // before processing events in any other way.
    bool ready = false;
    const QMetaObject::Connection c = QObject::connect(&view, &ImageView::PictureReady, [&] { ready = true; });
    QElapsedTimer timer;
    timer.start();
    while (!ready && timer.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The lambda refers to a local variable while the view lives on, so the connection must not
    // outlast this function.
    QObject::disconnect(c);
    return ready;
}

} // namespace

namespace {

// Paints the view once; which kind of paint it was.
enum class Painted { Exact, Stopgap, Other };
Painted PaintOnce(ImageView& view, QImage* shot = nullptr)
{
    // A copy, while the counters read after the paint may be a reference: with a reference here
    // too, both could show the same numbers and no difference would be found.
    const ImageView::PaintCounters before = view.Counters();
    // Paints immediately, without running the event loop.
    const QImage image = view.viewport()->grab().toImage();
    if (shot)
        *shot = image;
    const ImageView::PaintCounters& after = view.Counters();
    EXPECT_EQ(after.smoothScales, before.smoothScales); // nothing smoothed while painting
    // Exactly one paint of one kind counts. None, several or a mixture falls through to Other.
    if (after.exactPaints == before.exactPaints + 1 && after.stopgapPaints == before.stopgapPaints)
        return Painted::Exact;
    if (after.stopgapPaints == before.stopgapPaints + 1 && after.exactPaints == before.exactPaints)
        return Painted::Stopgap;
    return Painted::Other;
}

} // namespace

TEST(ImageViewTest, ALargePictureIsScaledOffThePaintPathAndZoomAndResizeReuseTheCachedCopy)
{
    const int side = 1200; // above the inline limit
    ASSERT_GT(std::int64_t(side) * side, ImageView::kInlinePixels);
    ImageView view;
    ShowWithViewport(view, 300, 200);
    view.SetBitmap(PositionBitmap16(side, side));
    EXPECT_TRUE(view.IsPreparing());

    // Painted before the worker is done: a stand-in, no smoothing.
    QImage shot;
    // No events have been processed since SetBitmap, so the view cannot have taken the worker's
    // result, however fast the worker is.
    EXPECT_EQ(PaintOnce(view, &shot), Painted::Stopgap);
    EXPECT_EQ(view.Counters().smoothScales, 0);
    EXPECT_NE(QColor(shot.pixel(150, 100)), view.BackgroundColor());

    ASSERT_TRUE(WaitForPicture(view));
    EXPECT_EQ(view.Counters().smoothScales, 1);
    EXPECT_EQ(PaintOnce(view, &shot), Painted::Exact);
    // The copy painted is the smoothed picture at the fitted size.
    const QRectF fitted = view.ImageRect();
    const QImage expected = view.DisplayImage().scaled(fitted.size().toSize(), Qt::IgnoreAspectRatio,
                                                       Qt::SmoothTransformation);
    // Points inside the 200 x 200 copy, moved by the fitted picture's offset of 50 pixels to find
    // them in the viewport.
    for (const QPoint p : { QPoint(20, 30), QPoint(100, 100), QPoint(180, 150) })
        EXPECT_EQ(QColor(shot.pixel(p + fitted.topLeft().toPoint())), QColor(expected.pixel(p))) << p.x() << "," << p.y();

    // A zoom step paints the cached copy transformed until the new one arrives.
    view.SetZoom(view.Zoom() * 1.25);
    EXPECT_EQ(PaintOnce(view), Painted::Stopgap);
    EXPECT_EQ(view.Counters().smoothScales, 1);
    ASSERT_TRUE(WaitForPicture(view));
    EXPECT_EQ(view.Counters().smoothScales, 2);
    EXPECT_EQ(PaintOnce(view), Painted::Exact);

    // Scrolling at a zoom paints the same copy.
    view.SetZoom(50);
    // At 50 % the picture is 600 x 600 in a 300 x 200 viewport, so there is room to scroll.
    ASSERT_TRUE(WaitForPicture(view));
    const int scales = view.Counters().smoothScales;
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    EXPECT_EQ(PaintOnce(view), Painted::Exact);

    // A resize of a fitted picture paints the old copy until the new one is there.
    view.SetScaling(ImageView::Scaling::Fit);
    ASSERT_TRUE(WaitForPicture(view));
    // The fitted size grows from 200 x 200 to 300 x 300, so the cached copy no longer matches.
    view.resize(400, 300);
    EXPECT_EQ(PaintOnce(view), Painted::Stopgap);
    ASSERT_TRUE(WaitForPicture(view));
    EXPECT_EQ(PaintOnce(view), Painted::Exact);
    // One scale for going back to Fit and one for the resize; the scrolling added none.
    EXPECT_EQ(view.Counters().smoothScales, scales + 2);
    EXPECT_EQ(view.Counters().smoothScalesInPaint, 0);

    // Enlarged, the picture is drawn from its display form as it is.
    view.SetZoom(200);
    // Checked without waiting, since enlarging needs no copy from a worker.
    EXPECT_EQ(PaintOnce(view), Painted::Exact);
}

TEST(ImageViewTest, AResultForAPictureReplacedMeanwhileIsDropped)
{
    ImageView view;
    ShowWithViewport(view, 300, 200);
    view.SetBitmap(FlatBitmap16(1000, 800, 0));
    // Replaces the black picture before any event is processed, so its result can only arrive
    // after it has become outdated.
    view.SetBitmap(FlatBitmap16(1000, 800, 0xFFFF));
    ASSERT_TRUE(WaitForPicture(view));
    // PictureReady may come from the white picture while the other work is still running. Waiting
    // for the workers and then processing events gives a late black result its chance to do harm.
    BackgroundTask::WaitForWork();
    QApplication::processEvents();
    // Only the accepted result is counted, not the dropped one.
    EXPECT_EQ(view.Counters().smoothScales, 1);
    const QImage shot = view.viewport()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(150, 100)), QColor(Qt::white));
}

TEST(ImageViewTest, ASmallPictureIsScaledInlineButNeverWhilePainting)
{
    ImageView view;
    ShowWithViewport(view, 100, 100);
    view.SetBitmap(PositionBitmap16(400, 300));
    // 400 x 300 is 120,000 pixels, few enough to be scaled within SetBitmap, so this test needs no
    // waiting.
    EXPECT_FALSE(view.IsPreparing());
    EXPECT_EQ(view.Counters().smoothScales, 1);
    EXPECT_EQ(PaintOnce(view), Painted::Exact);
    // The fit changes from 100 x 75 to 120 x 90, so the first copy cannot be reused. The view is
    // visible, so the resize takes effect within the call.
    view.resize(120, 100); // scaled again on the resize, not in the paint
    EXPECT_EQ(view.Counters().smoothScales, 2);
    EXPECT_EQ(PaintOnce(view), Painted::Exact);
    EXPECT_EQ(view.Counters().smoothScalesInPaint, 0);
}
