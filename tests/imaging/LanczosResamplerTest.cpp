/*
 * Tests the scaling of scanned pages and the PDF output built from them. One table of sizes is
 * checked against both the resampler and the PDF writer, so the two cannot drift apart. The
 * resampling tests compare pixels with a known colour or with Qt's own smooth scaling, and the PDF
 * tests cover refused input and the page size in points.
 */
#include "imaging/scan/LanczosResampler.h"
#include "imaging/scan/ScanPdfWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(LanczosResampler, FitsIntoTheBoxKeepingTheAspect)
{
    struct Case {
        QSize in;
        QSize out;
    };
    // 2480x3508 is bound by its height: 2480 * 900 / 3508 = 636.3, so 636. An image inside the box
    // is not enlarged, and 5000x3, which would be 0.54 high, must keep a height of 1.
    for (const Case c : {Case{{2480, 3508}, {636, 900}}, Case{{800, 600}, {800, 600}}, Case{{900, 900}, {900, 900}},
             Case{{1800, 900}, {900, 450}}, Case{{5000, 3}, {900, 1}}}) {
        EXPECT_EQ(LanczosResampler::FitInto(c.in, 900, 900), c.out) << c.in.width() << "x" << c.in.height();
        EXPECT_EQ(ScanPdfWriter::StoredImageSize(c.in), c.out);
    }
}

TEST(LanczosResampler, KeepsFlatAreasAndFormats)
{
    struct Case {
        QImage::Format format;
        QColor colour;
    };
    for (const Case c : {Case{QImage::Format_Grayscale8, QColor(77, 77, 77)}, Case{QImage::Format_Grayscale16, QColor(200, 200, 200)},
             Case{QImage::Format_RGB888, QColor(10, 120, 250)}, Case{QImage::Format_RGBX64, QColor(250, 3, 90)},
             Case{QImage::Format_RGB32, QColor(1, 2, 3)}}) {
        SCOPED_TRACE(int(c.format));
        QImage image(97, 61, c.format);
        image.fill(c.colour);
        const QImage small = LanczosResampler::Resize(image, QSize(31, 20));
        ASSERT_EQ(small.size(), QSize(31, 20));
        // RGB32 is the one input here that comes back in another format.
        EXPECT_EQ(small.format(), c.format == QImage::Format_RGB32 ? QImage::Format_RGB888 : c.format);
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                ASSERT_EQ(small.pixelColor(x, y).rgb(), c.colour.rgb()) << x << "," << y;
    }
}

TEST(LanczosResampler, FollowsAGradientAndStaysInRange)
{
    QImage image(400, 300, QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.scanLine(y)[x] = uchar(x * 255 / 399);
    // A hard edge rings with Lanczos: the result is clamped, not wrapped.
    for (int y = 100; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            image.scanLine(y)[x] = x < 200 ? 0 : 255;
    const QImage small = LanczosResampler::Resize(image, QSize(100, 75));
    const QImage reference = image.scaled(100, 75, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Rows 5 and 70 come from about source rows 20 and 280, well away from the hard edge in rows
    // 100 to 199, so only the gradient is compared.
    for (int y : {5, 70})
        for (int x = 0; x < 100; ++x)
            EXPECT_LE(std::abs(int(small.scanLine(y)[x]) - int(reference.scanLine(y)[x])), 3) << x << "," << y;
    EXPECT_EQ(small.scanLine(37)[0], 0);
    EXPECT_EQ(small.scanLine(37)[99], 255);
}

TEST(ScanPdfWriter, RefusesNoPagesAndEmptyPages)
{
    QString why;
    EXPECT_TRUE(ScanPdfWriter::Render({}, &why).isEmpty());
    EXPECT_FALSE(why.isEmpty());
    why.clear();
    EXPECT_TRUE(ScanPdfWriter::Render({ScanPage{QImage(), 100}}, &why).isEmpty());
    EXPECT_FALSE(why.isEmpty());
    // The page itself is valid, so the empty file name has to cause the failure.
    EXPECT_FALSE(ScanPdfWriter::Write(QString(), {ScanPage{QImage(4, 4, QImage::Format_RGB888), 100}}, &why));
}

TEST(ScanPdfWriter, PageSizeFollowsTheResolutionOrA4)
{
    // 300 pixels at 150 dpi are 2 inches, or 144 points.
    EXPECT_EQ(ScanPdfWriter::PageSizePoints(QSize(300, 600), 150), QSizeF(144, 288));
    // A resolution of 0 selects A4, turned to match the image's orientation.
    const QSizeF portrait = ScanPdfWriter::PageSizePoints(QSize(100, 200), 0);
    EXPECT_NEAR(portrait.width(), 595.3, 0.1);
    EXPECT_NEAR(portrait.height(), 841.9, 0.1);
    EXPECT_EQ(ScanPdfWriter::PageSizePoints(QSize(200, 100), 0), portrait.transposed());
}
