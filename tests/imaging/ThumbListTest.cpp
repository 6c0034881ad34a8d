/*
 * Drives a ThumbList as a user or caller would and checks layout, selection, zoom, decoding order
 * and scaling. Thumbnails are not ready when the pictures are handed over, so a test that reads
 * them first runs the event loop through WaitFor until AllDecoded holds. Many of the source
 * pictures are flat grays built by GrayImage, so the gray in the middle of a thumbnail tells which
 * source it came from. The helpers keep no state and each test builds its own list.
 */
#include "tests/support/ApplicationThreadDecoderCheck.h"
#include "imaging/view/ThumbList.h"

#include "imaging/io/ImagingLibrary.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Waits (events running) until the condition holds; false after a generous deadline.
bool WaitFor(const std::function<bool()>& condition)
{
    // The deadline is in milliseconds, so 20 seconds. The condition is tested before the deadline,
    // so one that already holds returns true without running a single event.
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Queued signals and posted events are delivered here. A plain sleep would block this
        // thread, and results handed over by other threads could not arrive.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A failed decode counts as finished, so a broken file cannot hold up the wait; tests that need
// the picture check IsDecoded() as well. An empty list gives true at once, so a list that fills
// later must first be waited for by its Count().
bool AllDecoded(const ThumbList& list)
{
    for (int i = 0; i < list.Count(); ++i) {
        if (!list.IsDecoded(i) && !list.DecodeFailed(i))
            return false;
    }
    return true;
}

// Gray level of image i of a series: distinct and readable after scaling.
int LevelOf(int index) { return 10 + index * 12; }

// fill() takes the raw pixel value, which in Grayscale8 is the gray level itself, so levels must
// stay within 0 to 255. The highest one used is LevelOf(19) = 10 + 19 * 12 = 238.
QImage GrayImage(int level, int width = 64, int height = 48)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(level);
    return image;
}

// The middle lies away from the borders, where smooth scaling could blend. The picture must not be
// empty, because pixel() needs a coordinate inside it.
int CentreGray(const QImage& image)
{
    return qGray(image.pixel(image.width() / 2, image.height() / 2));
}

// The position is in the target's own coordinates, so callers pass the viewport together with
// points from ItemRect(). sendEvent() delivers synchronously: directly connected signals have
// fired when this returns.
void Click(QWidget* target, const QPoint& position)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(position), target->mapToGlobal(QPointF(position)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    // The buttons argument tells what is still held after the event: the left button for the
    // press, none for the release.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(position), target->mapToGlobal(QPointF(position)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

} // namespace

TEST(ThumbListTest, ImagesFillTheGridInOrderLeftToRightThenDown)
{
    ThumbList list;
    list.SetThumbnailSize(QSize(40, 30));
    // No more than five boxes of 40 pixels fit across 200, so twenty pictures wrap over several
    // rows and the order check below meets both of its cases.
    list.resize(200, 400);
    list.show();
    QList<QImage> images;
    for (int i = 0; i < 20; ++i)
        images.append(GrayImage(LevelOf(i)));
    list.SetImages(images);
    ASSERT_EQ(list.Count(), 20);
    ASSERT_TRUE(WaitFor([&] { return AllDecoded(list); }));

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(list.IsDecoded(i));
        EXPECT_EQ(CentreGray(list.Thumbnail(i)), LevelOf(i));
        // Fitted into the box with the aspect kept (64 × 48 -> 40 × 30).
        EXPECT_EQ(list.Thumbnail(i).size(), QSize(40, 30));
        // Comparing neighbours is enough: if each cell lies further right in the same row or in a
        // lower row than the one before, the whole list is in reading order.
        if (i > 0) {
            const QRect previous = list.ItemRect(i - 1);
            const QRect current = list.ItemRect(i);
            EXPECT_TRUE(current.top() > previous.top()
                        || (current.top() == previous.top() && current.left() > previous.left()));
        }
        // IndexAt() has to be the inverse of ItemRect(), since clicks are turned into indexes this
        // way.
        EXPECT_EQ(list.IndexAt(list.ItemRect(i).center()), i);
    }
}

TEST(ThumbListTest, ClickSelectsAFramedThumbnailAndClickBesideDeselects)
{
    ThumbList list;
    list.SetThumbnailSize(QSize(40, 30));
    // Magenta cannot come from the gray pictures, so finding it in the screenshot proves that a
    // frame was painted.
    list.SetSelectionColor(QColor(255, 0, 255));
    list.resize(200, 300);
    list.show();
    QList<QImage> images;
    for (int i = 0; i < 6; ++i)
        images.append(GrayImage(LevelOf(i)));
    list.SetImages(images);
    std::vector<int> selections;
    // Connected after SetImages(), so a signal sent while filling the list would not be counted.
    QObject::connect(&list, &ThumbList::SelectionChanged, [&](int index) { selections.push_back(index); });

    Click(list.viewport(), list.ItemRect(4).center());
    EXPECT_EQ(list.SelectedIndex(), 4);
    ASSERT_EQ(selections, std::vector<int>({ 4 }));
    // grab() paints on the spot, so no paint event has to be awaited. One pixel inside the left
    // edge at half height lies on the frame; the same spot in cell 3 must not show the colour.
    const QImage shot = list.viewport()->grab().toImage();
    const QRect cell = list.ItemRect(4);
    EXPECT_EQ(QColor(shot.pixel(cell.left() + 1, cell.center().y())), QColor(255, 0, 255));
    const QRect other = list.ItemRect(3);
    EXPECT_NE(QColor(shot.pixel(other.left() + 1, other.center().y())), QColor(255, 0, 255));

    Click(list.viewport(), list.ItemRect(4).center()); // same again: no new signal
    EXPECT_EQ(selections.size(), 1u);
    // Six small cells fill the top of the 200 x 300 list and leave its lower right corner free.
    // Deselecting is reported too, with index -1.
    Click(list.viewport(), QPoint(190, 290)); // beside every thumbnail
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_EQ(selections, std::vector<int>({ 4, -1 }));
}

TEST(ThumbListTest, ZoomScalesTheBoxAndNewContentsDropTheSelection)
{
    ThumbList list;
    list.SetThumbnailSize(QSize(80, 60));
    // Zoom is in percent of the thumbnail size: 80 * 1.25 = 100 and 60 * 1.25 = 75. A value below
    // the range is raised to the lower limit, so 1 becomes 10.
    list.SetZoom(125);
    EXPECT_EQ(list.ThumbnailBox(), QSize(100, 75));
    list.SetZoom(1);
    EXPECT_EQ(list.Zoom(), 10);

    list.SetImages({ GrayImage(1), GrayImage(2) });
    list.SetSelectedIndex(1);
    EXPECT_EQ(list.SelectedIndex(), 1);
    // With two pictures the valid indexes are 0 and 1. An index outside clears the selection; it
    // is neither clamped to the last picture nor ignored.
    list.SetSelectedIndex(7);
    EXPECT_EQ(list.SelectedIndex(), -1);
    list.SetSelectedIndex(1);
    list.SetImages({ GrayImage(3) });
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_EQ(list.Count(), 1);
}

TEST(ThumbListTest, FilesDecodeInTheBackgroundVisibleFirstAndFailuresShow)
{
    ImagingLibrary::Initialise();
    TestDataFolders folders;
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        const QString path = folders.Root() + QStringLiteral("/slice%1.png").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(GrayImage(LevelOf(i), 32, 32).save(path));
        paths.append(path);
    }
    // This is index 20. Its name promises a PNG but its bytes are no picture, so it has to end as
    // failed.
    paths.append(folders.WriteFile(QStringLiteral("broken.png"), QByteArray("not a picture")));

    ThumbList list;
    list.SetThumbnailSize(QSize(32, 32));
    list.resize(120, 80); // a few rows visible, the rest below
    // One thread, so decodes finish in the order the list asks for them.
    list.SetDecodeThreads(1);
    list.show();
    // The viewport gets its final size before the files come (a busy machine may deliver it late).
    QCoreApplication::processEvents();
    // Connected before SetFiles(), so no finished thumbnail is missed.
    std::vector<int> order;
    QObject::connect(&list, &ThumbList::ThumbnailReady, [&](int index) { order.push_back(index); });
    list.SetFiles(paths);
    // Scrolled to the end at once: the cells shown there come before the ones in between.
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    // Without a scroll range every cell would be visible and the order checked below would prove
    // nothing.
    ASSERT_GT(list.verticalScrollBar()->value(), 0);
    ASSERT_TRUE(WaitFor([&] { return AllDecoded(list); }));

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.FileName(i), paths[i]);
        ASSERT_TRUE(list.IsDecoded(i));
        EXPECT_EQ(CentreGray(list.Thumbnail(i)), LevelOf(i));
    }
    EXPECT_TRUE(list.DecodeFailed(20));
    // Twenty pictures and the broken file: a failure is announced through ThumbnailReady as well,
    // and no index twice.
    ASSERT_EQ(order.size(), 21u);
    const auto position = [&](int index) { return std::find(order.begin(), order.end(), index) - order.begin(); };
    EXPECT_LT(position(19), position(10));
}

TEST(ThumbListTest, FramesOfOneFileComeInFrameOrder)
{
    ImagingLibrary::Initialise();
    TestDataFolders folders;
    DicomFixture fixture;
    fixture.columns = 16;
    fixture.rows = 16;
    fixture.frames = 20;
    fixture.bitsAllocated = 8;
    fixture.bitsStored = 8;
    fixture.pixels = DicomFixtureWriter::GrayPixels(16, 16, 20, 8, [](int, int, int frame) { return std::uint32_t(LevelOf(frame)); });
    // Window centre 128 and width 256 span the 8-bit range, so a higher stored level stays a
    // brighter gray. The check below relies on that order and not on exact values.
    fixture.Add(0x0028, 0x1050, QStringLiteral("DS"), "128");
    fixture.Add(0x0028, 0x1051, QStringLiteral("DS"), "256");
    const QString path = folders.Root() + QStringLiteral("/volume.dcm");
    QString error;
    ASSERT_TRUE(DicomFixtureWriter::WriteFile(fixture, path, &error)) << error.toStdString();

    ThumbList list;
    list.SetThumbnailSize(QSize(32, 32));
    list.resize(300, 300);
    list.show();
    {
        // The window's thread leaves the header to a worker: the list fills when it came.
        const ApplicationThreadDecoderCheck::Scope check;
        list.SetFileFrames(path); // the count comes from the header
        // No events have run since the call, so a header read by a worker cannot have filled the
        // list yet.
        EXPECT_EQ(list.Count(), 0);
        ASSERT_TRUE(WaitFor([&] { return list.Count() > 0; }));
    }
    ASSERT_EQ(list.Count(), 20);
    ASSERT_TRUE(WaitFor([&] { return AllDecoded(list); }));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.FileName(i), path);
        EXPECT_EQ(list.Frame(i), i);
        ASSERT_TRUE(list.IsDecoded(i));
        if (i > 0) {
            EXPECT_GT(CentreGray(list.Thumbnail(i)), CentreGray(list.Thumbnail(i - 1)));
        }
    }
}

// Gray pictures shrink by area average to the box's aspect-kept size; pictures
// smaller than the box and colour pictures take the general smooth path.
TEST(ThumbListTest, ThumbnailsKeepAspectAndAverageTheirArea)
{
    // Left half 0, right half 200: 120 × 60 into 30 × 30.
    QImage halves(120, 60, QImage::Format_Grayscale8);
    // 120 x 60 fits into 30 x 30 as 30 x 15, a factor of 4. The edge at source column 60 falls
    // exactly between target columns 14 and 15, so no target pixel mixes both halves and exact
    // values can be expected.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            halves.scanLine(y)[x] = uchar(x < 60 ? 0 : 200);
    QImage colour(40, 20, QImage::Format_RGB32);
    colour.fill(qRgb(90, 90, 90));

    ThumbList list;
    list.resize(400, 300);
    list.SetThumbnailSize(QSize(30, 30));
    list.SetImages({ halves, GrayImage(77, 10, 5), colour });
    // The list is not shown in this test; its decodes must finish all the same.
    ASSERT_TRUE(WaitFor([&] { return AllDecoded(list); }));

    const QImage shrunk = list.Thumbnail(0);
    EXPECT_EQ(shrunk.size(), QSize(30, 15));
    EXPECT_EQ(shrunk.format(), QImage::Format_RGB32);
    for (int y = 0; y < 15; ++y) {
        EXPECT_EQ(qGray(shrunk.pixel(0, y)), 0);
        EXPECT_EQ(qGray(shrunk.pixel(14, y)), 0);
        EXPECT_EQ(qGray(shrunk.pixel(15, y)), 200);
        EXPECT_EQ(qGray(shrunk.pixel(29, y)), 200);
    }
    // Alternating columns of 0 and 200 average to mid gray.
    QImage seam(120, 60, QImage::Format_Grayscale8);
    // Each target pixel covers four source columns, two of 0 and two of 200, so the average is
    // 100. Picking single source pixels would give 0 or 200, far outside the tolerance of 25.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x)
            seam.scanLine(y)[x] = uchar(x % 2 ? 200 : 0);
    list.SetImages({ seam });
    ASSERT_TRUE(WaitFor([&] { return AllDecoded(list); }));
    const QImage mixed = list.Thumbnail(0);
    EXPECT_EQ(mixed.size(), QSize(30, 15));
    EXPECT_NEAR(qGray(mixed.pixel(10, 7)), 100, 25);

    // The seam picture replaced the first three, so they are set again. 10 x 5 has to be enlarged
    // and 40 x 20 reduced; both are 2:1 and end as 30 x 15.
    list.SetImages({ halves, GrayImage(77, 10, 5), colour });
    ASSERT_TRUE(WaitFor([&] { return AllDecoded(list); }));
    EXPECT_EQ(list.Thumbnail(1).size(), QSize(30, 15));
    EXPECT_EQ(CentreGray(list.Thumbnail(1)), 77);
    EXPECT_EQ(list.Thumbnail(2).size(), QSize(30, 15));
    EXPECT_EQ(CentreGray(list.Thumbnail(2)), 90);
}
