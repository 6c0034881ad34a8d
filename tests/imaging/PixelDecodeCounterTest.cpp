/*
 * Decodes a small PNG twice on a worker thread and reads a header on the test's own thread, then
 * compares the counts for both threads and the total.
 */
#include "imaging/io/ImageLoader.h"
#include "imaging/io/PixelDecodeCounter.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <thread>

// Decodes count on the thread that ran them; header reads do not count.
TEST(PixelDecodeCounter, CountsDecodesOnTheCallingThreadOnly)
{
    QImage image(8, 6, QImage::Format_Grayscale8);
    image.fill(90);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));

    // The counts outlive a single test, so decodes from earlier tests have to be cleared first.
    PixelDecodeCounter::Reset();
    std::thread::id worker;
    std::thread thread([&] {
        // The id is taken inside the thread, because the std::thread object no longer has it after
        // join.
        worker = std::this_thread::get_id();
        PixelBitmap bitmap;
        ImageParams params;
        EXPECT_TRUE(ImageLoader::LoadFromBytes(png, QStringLiteral("a.png"), &bitmap, &params, {}).ok());
        EXPECT_TRUE(ImageLoader::LoadFromBytes(png, QStringLiteral("b.png"), &bitmap, &params, {}).ok());
    });
    // Joining first makes worker and the finished counts visible to this thread.
    thread.join();
    DicomTagList tags;
    ImageLoader::ReadDicomHeaderFromBytes(png, &tags);

    EXPECT_EQ(PixelDecodeCounter::On(worker), 2u);
    EXPECT_EQ(PixelDecodeCounter::On(std::this_thread::get_id()), 0u);
    EXPECT_EQ(PixelDecodeCounter::Total(), 2u);
    PixelDecodeCounter::Reset();
    EXPECT_EQ(PixelDecodeCounter::Total(), 0u);
}
