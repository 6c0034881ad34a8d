/*
 * Saves a 12-bit picture as DICOM and loads it through TransferReportBuilder, once for a small box
 * and once without a box. The reduced picture must be smaller than the full one yet still cover
 * the box, and the two must look alike once scaled to the same size. This runs both without and
 * with a display window in the tags.
 */
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/PixelBitmap.h"
#include "imaging/report/TransferReportBuilder.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>

namespace {

// A large lossless JPEG 2000 picture for a small box comes at a reduced
// resolution that still covers the box, and looks as the full decode scaled.
TEST(ReportPictureTest, LargeJpeg2000DicomIsDecodedAtTheResolutionTheBoxNeeds)
{
    QTemporaryDir dir;
    PixelBitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(800, 520, 1, 16));
    for (int y = 0; y < 520; ++y)
        for (int x = 0; x < 800; ++x)
            bitmap.SetGrayAt(x, y, std::uint16_t(200 + x * 3 + int(400 * std::sin(y * 0.02))));
    for (const bool windowed : { false, true }) {
        DicomTagList tags;
        tags.SetTagString(0x0008, 0x0060, QStringLiteral("IO"));
        if (windowed) {
            // Window centre 1500 and width 1000, so the grey range runs from about 1000 to 2000
            // and the reduced decode must apply the same window as the full one.
            tags.SetTagString(0x0028, 0x1050, QStringLiteral("1500"));
            tags.SetTagString(0x0028, 0x1051, QStringLiteral("1000"));
        }
        const QString path = dir.filePath(windowed ? QStringLiteral("w.dcm") : QStringLiteral("plain.dcm"));
        ASSERT_TRUE(DicomWriter::Save(path, bitmap, 12, tags).ok());

        const QSize box(180, 180);
        const QImage reduced = TransferReportBuilder::LoadPicture(path, box);
        const QImage full = TransferReportBuilder::LoadPicture(path);
        ASSERT_FALSE(reduced.isNull());
        ASSERT_EQ(full.size(), QSize(800, 520));
        // The 800 x 520 picture fits the 180 x 180 box as 180 x 117, since 520 * 180 / 800 = 117.
        const QSize fitted = full.size().scaled(box, Qt::KeepAspectRatio);
        EXPECT_LT(reduced.width(), full.width());
        // Not smaller than the fitted size, so the report never has to enlarge the picture.
        EXPECT_GE(reduced.width(), fitted.width());
        EXPECT_GE(reduced.height(), fitted.height());

        // Both are brought to the same size and to one byte per pixel, so the loop below can
        // compare them byte by byte.
        const QImage a = reduced.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
        const QImage b = full.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
        double difference = 0;
        for (int y = 0; y < fitted.height(); ++y)
            for (int x = 0; x < fitted.width(); ++x)
                difference += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
        // The mean difference may be up to 3 of 255 grey levels, as the two pictures went through
        // different reductions and cannot match exactly.
        EXPECT_LT(difference / (fitted.width() * fitted.height()), 3.0) << windowed;

        // A box as large as the picture gets every pixel.
        EXPECT_EQ(TransferReportBuilder::LoadPicture(path, QSize(800, 520)).size(), QSize(800, 520));
    }
    // A file that cannot be read gives a null image, even when a box is asked for.
    EXPECT_TRUE(TransferReportBuilder::LoadPicture(dir.filePath(QStringLiteral("missing.dcm")), QSize(10, 10)).isNull());
}

} // namespace
