/*
 * Checks that image data in many formats loads into the right pixels and parameters. The tests
 * build their own input: a DicomFixture is filled in and turned into bytes by Written, pictures
 * come from Encoded and JPEG 2000 data from EncodeJp2. LoadBytes then loads the bytes from memory,
 * while the tests of path functions write a file first. Native mode is checked for the stored
 * values, Display mode for 8-bit brightness. Lossless formats must match exactly and lossy ones
 * within a tolerance.
 */
#include "imaging/io/ImageLoader.h"

#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <openjpeg.h>

#include <atomic>
#include <cstring>

namespace {

using Syntax = DicomFixture::Syntax;

// A 12-bit gray image in 16-bit words whose values depend on column, row and frame, so a swapped
// axis, a shifted line or a wrong frame shows up. The modulo keeps the values within 12 bits.
// Expected12 repeats the formula, and the two have to be changed together.
DicomFixture Gray12(int columns, int rows, int frames = 1)
{
    DicomFixture f;
    f.columns = columns;
    f.rows = rows;
    f.frames = frames;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.pixels = DicomFixtureWriter::GrayPixels(columns, rows, frames, 16,
                                              [&](int x, int y, int fr) { return std::uint32_t((x * 97 + y * 31 + fr * 1000) % 4096); });
    f.Add(0x0010, 0x0010, QStringLiteral("PN"), "Muster^Erika");
    f.Add(0x0008, 0x0060, QStringLiteral("CS"), "DX");
    f.Add(0x0020, 0x000D, QStringLiteral("UI"), "1.2.826.0.1.3680043.9.7433.1.1");
    f.Add(0x0020, 0x000E, QStringLiteral("UI"), "1.2.826.0.1.3680043.9.7433.1.2");
    return f;
}

// Returns the fixture as a DICOM file in memory. A failed write is reported here with the writer's
// message, and the empty bytes then go on to the caller.
QByteArray Written(const DicomFixture& f)
{
    QString error;
    const QByteArray bytes = DicomFixtureWriter::Write(f, &error);
    EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
    return bytes;
}

// Loads from memory with the defaults most tests need: native values and the first frame.
ImagingResult LoadBytes(const QByteArray& bytes, PixelBitmap* bitmap, ImageParams* params,
                        ImageLoader::Mode mode = ImageLoader::Mode::Native, int frame = 0,
                        const QString& name = QStringLiteral("image.dcm"))
{
    ImageLoader::Options options;
    options.mode = mode;
    options.frame = frame;
    return ImageLoader::LoadFromBytes(bytes, name, bitmap, params, options);
}

std::uint16_t Expected12(int x, int y, int frame = 0) { return std::uint16_t((x * 97 + y * 31 + frame * 1000) % 4096); }

// --- DICOM: each transfer syntax ---------------------------------------

struct SyntaxCase {
    const char* name;
    Syntax syntax;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// SyntaxCase. Failures then show the name instead of raw bytes.
void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

class DicomSyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(DicomSyntaxTest, LosslessSyntaxesGiveTheStoredValues)
{
    // 65 and 37 are both odd, so a decoder that rounds rows or blocks to even sizes would shift
    // the values.
    DicomFixture f = Gray12(65, 37);
    f.syntax = GetParam().syntax;
    const QByteArray bytes = Written(f);
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = LoadBytes(bytes, &bitmap, &params);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    ASSERT_EQ(bitmap.Width(), 65);
    ASSERT_EQ(bitmap.Height(), 37);
    ASSERT_EQ(bitmap.BitCount(), 16);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 65; ++x)
            ASSERT_EQ(bitmap.GrayAt(x, y), Expected12(x, y)) << x << "," << y;
    EXPECT_TRUE(params.isDicom);
    EXPECT_EQ(params.bitsPerSample, 12);
    EXPECT_EQ(params.photometric, QStringLiteral("MONOCHROME2"));
    EXPECT_FALSE(params.tags.IsEmpty());
    // The pixel data must not be kept a second time in the tag list, while ordinary elements such
    // as the one checked next must be there.
    EXPECT_FALSE(params.tags.Contains(0x7FE0, 0x0010));
    EXPECT_TRUE(params.tags.Contains(0x0010, 0x0010));
}

INSTANTIATE_TEST_SUITE_P(Syntaxes, DicomSyntaxTest,
                         ::testing::Values(SyntaxCase { "ImplicitLittle", Syntax::ImplicitLittle },
                                           SyntaxCase { "ExplicitLittle", Syntax::ExplicitLittle },
                                           SyntaxCase { "ExplicitBig", Syntax::ExplicitBig },
                                           SyntaxCase { "Deflated", Syntax::Deflated },
                                           SyntaxCase { "JpegLossless", Syntax::JpegLossless },
                                           SyntaxCase { "JpegLs", Syntax::JpegLs },
                                           SyntaxCase { "Jpeg2000Lossless", Syntax::Jpeg2000Lossless }),
                         [](const auto& info) { return std::string(info.param.name); });

// GDCM's image reader aborted on such values outside the pixel module (an
// old ACR-NEMA mark, geometry and rescale values of the wrong kind).
TEST(ImageLoaderDicom, ElementsOutsideThePixelModuleDoNotReachTheDecoder)
{
    DicomFixture f = Gray12(16, 8);
    // The three elements carry a value representation that does not belong to their tag, for
    // instance a UID in place of the recognition code and plain text for the position. The image
    // still has to load with its exact values.
    f.Add(0x0008, 0x0010, QStringLiteral("UI"), "1.2.3.4");
    f.Add(0x0020, 0x0032, QStringLiteral("LO"), "1\\2\\3 ");
    f.Add(0x0028, 0x1053, QStringLiteral("LO"), "1 ");
    for (Syntax s : { Syntax::JpegLossless, Syntax::JpegLs, Syntax::Deflated }) {
        f.syntax = s;
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = LoadBytes(Written(f), &bitmap, &params);
        ASSERT_TRUE(r.ok()) << int(s) << " " << r.ErrorText().toStdString();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(bitmap.GrayAt(x, y), Expected12(x, y)) << x << "," << y;
        // The odd element is kept from the decoder, not dropped: the tag list still has to show
        // its text.
        EXPECT_EQ(params.tags.GetTagText(0x0008, 0x0010), QStringLiteral("1.2.3.4"));
    }
}

TEST(ImageLoaderDicom, JpegBaselineIsCloseToTheSource)
{
    DicomFixture f;
    f.columns = 32;
    f.rows = 16;
    f.bitsAllocated = f.bitsStored = 8;
    f.pixels = DicomFixtureWriter::GrayPixels(32, 16, 1, 8, [](int x, int, int) { return std::uint32_t(x * 8); });
    f.syntax = Syntax::JpegBaseline;
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = LoadBytes(Written(f), &bitmap, &params);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    ASSERT_EQ(bitmap.BitCount(), 8);
    // JPEG baseline is lossy, so the ramp in steps of 8 may be off by up to 6. The row checked
    // lies in the middle of the image.
    for (int x = 0; x < 32; ++x)
        EXPECT_NEAR(bitmap.GrayAt(x, 8), x * 8, 6) << x;
}

TEST(ImageLoaderDicom, HighBitsAboveBitsStoredAreMasked)
{
    DicomFixture f = Gray12(8, 8);
    // The odd bytes are the high ones of each little endian word, so a stored 0x0123 turns into
    // 0xF123. Loading has to bring back 0x0123.
    for (std::size_t i = 1; i < f.pixels.size(); i += 2)
        f.pixels[i] |= 0xF0; // garbage above bit 11 (host little endian)
    for (Syntax s : { Syntax::ExplicitLittle, Syntax::ImplicitLittle, Syntax::ExplicitBig }) {
        f.syntax = s;
        PixelBitmap bitmap;
        ImageParams params;
        ASSERT_TRUE(LoadBytes(Written(f), &bitmap, &params).ok());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(bitmap.GrayAt(x, y), Expected12(x, y));
    }
}

TEST(ImageLoaderDicom, SignedDataIsShiftedAndTheInterceptLowered)
{
    DicomFixture f;
    f.columns = 64;
    f.rows = 64;
    f.bitsStored = 12;
    f.isSigned = true;
    const std::int16_t values[4] = { -2048, -1, 0, 2047 };
    // The cast to 16 bits before widening keeps the bit pattern: -1 is passed on as 0xFFFF and not
    // as 0xFFFFFFFF.
    f.pixels = DicomFixtureWriter::GrayPixels(64, 64, 1, 16, [&](int x, int, int) { return std::uint32_t(std::uint16_t(values[x % 4])); });
    f.Add(0x0028, 0x1052, QStringLiteral("DS"), "-1000");
    f.Add(0x0028, 0x1053, QStringLiteral("DS"), "1");
    for (Syntax s : { Syntax::ExplicitLittle, Syntax::JpegLossless, Syntax::Jpeg2000Lossless }) {
        f.syntax = s;
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = LoadBytes(Written(f), &bitmap, &params);
        ASSERT_TRUE(r.ok()) << int(s) << " " << r.ErrorText().toStdString();
        // Signed values are moved up by 2048, half the 12-bit range, to fit unsigned pixels: -2048
        // becomes 0, -1 becomes 2047 and 2047 becomes 4095.
        EXPECT_EQ(bitmap.GrayAt(0, 0), 0);
        EXPECT_EQ(bitmap.GrayAt(1, 0), 2047);
        EXPECT_EQ(bitmap.GrayAt(2, 0), 2048);
        EXPECT_EQ(bitmap.GrayAt(3, 0), 4095);
        EXPECT_TRUE(params.isSigned);
        EXPECT_DOUBLE_EQ(params.signedOffset, 2048);
        // The intercept takes up the shift, so the rescaled values stay the same. Stored 0 is now
        // pixel 2048, and 2048 - 3048 is again -1000.
        EXPECT_DOUBLE_EQ(params.rescaleIntercept, -1000 - 2048);
        EXPECT_EQ(params.tags.Contains(0x0028, 0x1052), true);
    }
}

TEST(ImageLoaderDicom, Monochrome1StaysInNativeAndIsInvertedForDisplay)
{
    DicomFixture f;
    f.columns = 3;
    f.rows = 1;
    f.bitsAllocated = f.bitsStored = 8;
    f.photometric = QStringLiteral("MONOCHROME1");
    f.pixels = { 0, 100, 200 };
    const QByteArray bytes = Written(f);
    PixelBitmap native;
    ImageParams params;
    ASSERT_TRUE(LoadBytes(bytes, &native, &params).ok());
    // Native mode must not invert: the pixels stay as stored and photometric tells the caller how
    // to read them.
    EXPECT_EQ(native.GrayAt(0, 0), 0);
    EXPECT_EQ(native.GrayAt(2, 0), 200);
    EXPECT_EQ(params.photometric, QStringLiteral("MONOCHROME1"));
    PixelBitmap display;
    ASSERT_TRUE(LoadBytes(bytes, &display, &params, ImageLoader::Mode::Display).ok());
    ASSERT_EQ(display.BitCount(), 8);
    // With no window given, 0 to 200 is spread over the whole display range and then turned round,
    // as the lowest value of MONOCHROME1 is the brightest.
    EXPECT_EQ(display.GrayAt(0, 0), 255); // min..max, inverted
    EXPECT_EQ(display.GrayAt(2, 0), 0);
}

TEST(ImageLoaderDicom, DisplayModeWindowsInRescaledUnits)
{
    DicomFixture f;
    f.columns = 5;
    f.rows = 1;
    f.bitsStored = 12;
    const std::uint16_t values[5] = { 0, 900, 1024, 1100, 4095 };
    f.pixels = DicomFixtureWriter::GrayPixels(5, 1, 1, 16, [&](int x, int, int) { return values[x]; });
    // Two windows are given, and the first one, centre 0 and width 49, has to be used.
    f.Add(0x0028, 0x1050, QStringLiteral("DS"), "0\\500");
    f.Add(0x0028, 0x1051, QStringLiteral("DS"), "49\\1000");
    // The window applies after the intercept, so its centre lies at stored value 1024. 900 is
    // -124, below the window, and 1100 is 76, above it. With the centre taken as a stored value,
    // all but the first pixel would be white.
    f.Add(0x0028, 0x1052, QStringLiteral("DS"), "-1024");
    PixelBitmap bitmap;
    ImageParams params;
    ASSERT_TRUE(LoadBytes(Written(f), &bitmap, &params, ImageLoader::Mode::Display).ok());
    EXPECT_DOUBLE_EQ(params.windowCenter, 0);
    EXPECT_DOUBLE_EQ(params.windowWidth, 49);
    ASSERT_EQ(bitmap.BitCount(), 8);
    EXPECT_EQ(bitmap.GrayAt(0, 0), 0);
    EXPECT_EQ(bitmap.GrayAt(1, 0), 0);
    // By the DICOM window function the centre gives (0.5 / 48 + 0.5) × 255 = 130.2, a little above
    // the middle.
    EXPECT_NEAR(bitmap.GrayAt(2, 0), 130, 2); // centre of the window
    EXPECT_EQ(bitmap.GrayAt(3, 0), 255);
    EXPECT_EQ(bitmap.GrayAt(4, 0), 255);
}

TEST(ImageLoaderDicom, YbrFullBecomesRgb)
{
    DicomFixture f;
    f.columns = 2;
    f.rows = 1;
    f.samples = 3;
    f.bitsAllocated = f.bitsStored = 8;
    f.photometric = QStringLiteral("YBR_FULL");
    // Pure red and pure blue in YCbCr.
    f.pixels = { 76, 85, 255, 29, 255, 107 };
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = LoadBytes(Written(f), &bitmap, &params);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    ASSERT_EQ(bitmap.BitCount(), 24);
    const std::uint8_t* p = bitmap.Data();
    // Red comes back as 76 + 1.402 × (255 - 128) = 254.05, since the stored components are whole
    // numbers; hence the tolerance of 2.
    EXPECT_NEAR(p[0], 255, 2);
    EXPECT_NEAR(p[1], 0, 2);
    EXPECT_NEAR(p[2], 0, 2);
    EXPECT_NEAR(p[3], 0, 2);
    EXPECT_NEAR(p[4], 0, 2);
    EXPECT_NEAR(p[5], 255, 2);
}

TEST(ImageLoaderDicom, RgbThroughEachColourSyntax)
{
    DicomFixture f;
    f.columns = 16;
    f.rows = 96;
    f.samples = 3;
    f.bitsAllocated = f.bitsStored = 8;
    f.photometric = QStringLiteral("RGB");
    // Red and blue are constant and green is a ramp up to 150, so swapped channels and mixed-up
    // columns both show.
    f.pixels = DicomFixtureWriter::ColourPixels(16, 96, 1, [](int x, int, int, int c) { return std::uint8_t(c == 0 ? 200 : c == 1 ? x * 10 : 40); });
    for (Syntax s : { Syntax::ExplicitLittle, Syntax::JpegBaseline, Syntax::JpegLossless, Syntax::JpegLs, Syntax::Jpeg2000Lossless }) {
        f.syntax = s;
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = LoadBytes(Written(f), &bitmap, &params);
        ASSERT_TRUE(r.ok()) << int(s) << " " << r.ErrorText().toStdString();
        ASSERT_EQ(bitmap.BitCount(), 24);
        // Only the baseline syntax loses information; the others have to give the exact values.
        const int tolerance = s == Syntax::JpegBaseline ? 12 : 0;
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t* p = bitmap.Line(4) + 3 * x;
            EXPECT_NEAR(p[0], 200, tolerance) << int(s);
            EXPECT_NEAR(p[1], x * 10, tolerance) << int(s);
            EXPECT_NEAR(p[2], 40, tolerance) << int(s);
        }
    }
}

TEST(ImageLoaderDicom, PlanarRgbIsInterleaved)
{
    DicomFixture f;
    f.columns = 2;
    f.rows = 1;
    f.samples = 3;
    f.bitsAllocated = f.bitsStored = 8;
    f.photometric = QStringLiteral("RGB");
    f.planar = 1;
    f.pixels = { 1, 2, 3, 4, 5, 6 }; // RR GG BB
    PixelBitmap bitmap;
    ImageParams params;
    ASSERT_TRUE(LoadBytes(Written(f), &bitmap, &params).ok());
    // The planes 1 2, 3 4 and 5 6 have to come out pixel by pixel: 1, 3, 5 and then 2, 4, 6.
    const std::vector<std::uint8_t> got(bitmap.Data(), bitmap.Data() + 6);
    EXPECT_EQ(got, (std::vector<std::uint8_t> { 1, 3, 5, 2, 4, 6 }));
}

TEST(ImageLoaderDicom, PaletteColourBecomesRgbAndGrayPaletteGray)
{
    DicomFixture f;
    f.columns = 3;
    f.rows = 1;
    f.bitsAllocated = f.bitsStored = 8;
    f.photometric = QStringLiteral("PALETTE COLOR");
    // The pixels are indexes into the palette. Its entries have 16 bits, of which the high byte is
    // the 8-bit colour: 0x8000 gives 128 and 0xFFFF gives 255.
    f.pixels = { 0, 1, 2 };
    f.paletteRed = { 0xFFFF, 0x0000, 0x8000 };
    f.paletteGreen = { 0x0000, 0xFFFF, 0x8000 };
    f.paletteBlue = { 0x0000, 0x0000, 0x8000 };
    PixelBitmap bitmap;
    ImageParams params;
    ImagingResult r = LoadBytes(Written(f), &bitmap, &params);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    ASSERT_EQ(bitmap.BitCount(), 24);
    const std::vector<std::uint8_t> got(bitmap.Data(), bitmap.Data() + 9);
    EXPECT_EQ(got, (std::vector<std::uint8_t> { 255, 0, 0, 0, 255, 0, 128, 128, 128 }));

    // If red, green and blue are equal in every entry, the image has to come out as 8-bit gray,
    // holding the palette values and not the indexes: index 1 gives 0x40.
    f.paletteRed = f.paletteGreen = f.paletteBlue = { 0x0000, 0x4000, 0xFFFF };
    r = LoadBytes(Written(f), &bitmap, &params);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    ASSERT_EQ(bitmap.BitCount(), 8);
    EXPECT_EQ(bitmap.GrayAt(1, 0), 0x40);
    EXPECT_EQ(bitmap.GrayAt(2, 0), 0xFF);
}

TEST(ImageLoaderDicom, MultiFrameLoadsTheChosenFrame)
{
    for (Syntax s : { Syntax::ExplicitLittle, Syntax::ImplicitLittle, Syntax::Jpeg2000Lossless, Syntax::JpegLossless }) {
        // Frames differ by 1000 in every pixel (modulo 4096), so a frame read from the wrong
        // offset or fragment cannot match.
        DicomFixture f = Gray12(48, 45, 3);
        f.syntax = s;
        const QByteArray bytes = Written(f);
        for (int frame = 0; frame < 3; ++frame) {
            PixelBitmap bitmap;
            ImageParams params;
            const ImagingResult r = LoadBytes(bytes, &bitmap, &params, ImageLoader::Mode::Native, frame);
            ASSERT_TRUE(r.ok()) << int(s) << " " << r.ErrorText().toStdString();
            EXPECT_EQ(params.frameCount, 3);
            EXPECT_EQ(params.frameIndex, frame);
            for (int y = 0; y < 45; ++y)
                for (int x = 0; x < 48; ++x)
                    ASSERT_EQ(bitmap.GrayAt(x, y), Expected12(x, y, frame)) << int(s) << " frame " << frame;
        }
        PixelBitmap bitmap;
        ImageParams params;
        // Frames count from 0, so 3 is the first index past the end. It has to be refused and must
        // leave the bitmap empty rather than fall back to another frame.
        EXPECT_EQ(LoadBytes(bytes, &bitmap, &params, ImageLoader::Mode::Native, 3).code, ImagingCode::FormatIncorrect);
        EXPECT_TRUE(bitmap.IsEmpty());
    }
}

TEST(ImageLoaderDicom, FileWithoutPreambleLoadsFromDisk)
{
    TestDataFolders folders;
    DicomFixture f = Gray12(5, 5);
    f.preamble = false;
    // Neither the name nor a preamble marks this file as DICOM, so it has to be recognised by its
    // data elements.
    const QString path = folders.WriteFile(QStringLiteral("nopreamble.bin"), Written(f));
    EXPECT_TRUE(ImageLoader::IsDicomFile(path));
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = ImageLoader::Load(path, &bitmap, &params);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    EXPECT_EQ(bitmap.GrayAt(4, 4), Expected12(4, 4));
}

TEST(ImageLoaderDicom, HeaderStopsBeforeThePixelData)
{
    TestDataFolders folders;
    DicomFixture f = Gray12(6, 4);
    f.Add(0x0028, 0x1050, QStringLiteral("DS"), "2048");
    f.Add(0x0028, 0x1051, QStringLiteral("DS"), "4096");
    const QString path = folders.WriteFile(QStringLiteral("a.dcm"), Written(f));
    DicomTagList tags;
    ImageParams params;
    const ImagingResult r = ImageLoader::ReadDicomHeader(path, &tags, &params);
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    EXPECT_TRUE(tags.Contains(0x0010, 0x0010));
    EXPECT_TRUE(tags.Contains(0x0028, 0x0010));
    EXPECT_FALSE(tags.Contains(0x7FE0, 0x0010));
    // Size, bit depth and window have to be filled in from the header alone, without any pixels
    // being decoded.
    EXPECT_EQ(params.width, 6);
    EXPECT_EQ(params.height, 4);
    EXPECT_EQ(params.bitsPerSample, 12);
    EXPECT_DOUBLE_EQ(params.windowCenter, 2048);
    EXPECT_DOUBLE_EQ(params.windowWidth, 4096);

    DicomTagList all;
    // Reading the whole data set leaves the pixel data out of the tag list as well.
    ASSERT_TRUE(ImageLoader::ReadDicomDataSet(path, &all).ok());
    EXPECT_FALSE(all.Contains(0x7FE0, 0x0010));
    // The .dcm ending does not count: content that is not DICOM has to give an error. The
    // parameters are optional and left out here.
    EXPECT_EQ(ImageLoader::ReadDicomHeader(folders.WriteFile(QStringLiteral("x.dcm"), "not dicom at all"), &tags).code,
              ImagingCode::FormatIncorrect);
}

TEST(ImageLoaderDicom, CancelFlagStopsTheLoad)
{
    // The flag is set before the load begins, so the result does not depend on timing.
    std::atomic_bool cancel { true };
    ImageLoader::Options options;
    options.cancel = &cancel;
    PixelBitmap bitmap;
    ImageParams params;
    EXPECT_EQ(ImageLoader::LoadFromBytes(Written(Gray12(4, 4)), QString(), &bitmap, &params, options).code,
              ImagingCode::Cancelled);
    EXPECT_TRUE(bitmap.IsEmpty());
}

// --- pictures ------------------------------------------------------------

QByteArray Encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

TEST(ImageLoaderPicture, SixteenBitPngStaysSixteenBit)
{
    QImage image(3, 2, QImage::Format_Grayscale16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            reinterpret_cast<quint16*>(image.scanLine(y))[x] = quint16(1000 * x + 20000 * y);
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = LoadBytes(Encoded(image, "png"), &bitmap, &params, ImageLoader::Mode::Native, 0,
                                      QStringLiteral("a.png"));
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    EXPECT_EQ(params.format, QStringLiteral("png"));
    ASSERT_EQ(bitmap.BitCount(), 16);
    // 1000 × 2 + 20000 × 1 = 22000. An image that went through 8 bits on the way would have lost
    // the exact value.
    EXPECT_EQ(bitmap.GrayAt(2, 1), 22000);
    EXPECT_EQ(params.bitsPerSample, 16);
    PixelBitmap display;
    ASSERT_TRUE(LoadBytes(Encoded(image, "png"), &display, &params, ImageLoader::Mode::Display, 0, QStringLiteral("a.png")).ok());
    EXPECT_EQ(display.BitCount(), 8);
    // Display mode stretches the values present, 0 to 22000, to 0 to 255.
    EXPECT_EQ(display.GrayAt(0, 0), 0);
    EXPECT_EQ(display.GrayAt(2, 1), 255);
}

// A JPEG with an EXIF block whose orientation is "rotate 90° clockwise".
QByteArray JpegWithOrientation(const QImage& image, std::uint16_t orientation)
{
    const QByteArray jpeg = Encoded(image, "jpeg", 100);
    // The TIFF header inside the EXIF block: MM for big endian, the mark 42 ('*') and the offset 8
    // of the first directory. The length is given explicitly since the text contains zero bytes,
    // at which QByteArray would otherwise stop.
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff.append(QByteArray("\0\x01", 2));                   // one entry
    tiff.append(QByteArray("\x01\x12\0\x03\0\0\0\x01", 8)); // 0x0112 SHORT count 1
    tiff.append(char(orientation >> 8));
    tiff.append(char(orientation & 0xFF));
    // The value field always has 4 bytes; a SHORT fills the first two and these fill the rest.
    tiff.append(QByteArray("\0\0", 2));
    tiff.append(QByteArray("\0\0\0\0", 4)); // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    // The segment length counts its own two bytes but not the marker: 6 for "Exif" with its zeros
    // and 26 of TIFF data plus 2 make 34.
    const int length = app1.size() + 2;
    segment.append(char(length >> 8));
    segment.append(char(length & 0xFF));
    segment.append(app1);
    // The block goes straight after the two-byte start marker of the JPEG, ahead of all other
    // segments.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

TEST(ImageLoaderPicture, ExifOrientationIsApplied)
{
    QImage image(8, 4, QImage::Format_RGB888);
    image.fill(Qt::white);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelColor(x, y, Qt::black); // left half black
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = LoadBytes(JpegWithOrientation(image, 6), &bitmap, &params, ImageLoader::Mode::Native, 0,
                                      QStringLiteral("photo.jpg"));
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    // An image of 8 × 4 turned by 90° is 4 × 8, and the parameters have to report the turned size
    // too.
    ASSERT_EQ(bitmap.Width(), 4);
    ASSERT_EQ(bitmap.Height(), 8);
    EXPECT_EQ(params.width, 4);
    EXPECT_EQ(params.height, 8);
    // Rotated clockwise: the left half is now on top.
    EXPECT_LT(bitmap.GrayAt(1, 1), 40);
    EXPECT_GT(bitmap.GrayAt(1, 6), 215);

    ImageLoader::Options asStored;
    // With the option switched off the pixels stay as stored, so the width is 8 again.
    asStored.autoOrient = false;
    ASSERT_TRUE(ImageLoader::LoadFromBytes(JpegWithOrientation(image, 6), QStringLiteral("photo.jpg"), &bitmap, &params, asStored).ok());
    EXPECT_EQ(bitmap.Width(), 8);
}

TEST(ImageLoaderPicture, PaletteTiffBecomesRgbAndReportsItsPhotometric)
{
    QImage image(2, 1, QImage::Format_Indexed8);
    image.setColorTable({ qRgb(255, 0, 0), qRgb(0, 0, 255) });
    image.setPixel(0, 0, 0);
    image.setPixel(1, 0, 1);
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = LoadBytes(Encoded(image, "tiff"), &bitmap, &params, ImageLoader::Mode::Native, 0,
                                      QStringLiteral("scan.tif"));
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    EXPECT_EQ(params.format, QStringLiteral("tiff"));
    // 3 is the TIFF code for a palette image. It is still reported although the pixels have
    // already been turned into RGB.
    EXPECT_EQ(params.tiffPhotometric, 3);
    ASSERT_EQ(bitmap.BitCount(), 24);
    const std::vector<std::uint8_t> got(bitmap.Data(), bitmap.Data() + 6);
    EXPECT_EQ(got, (std::vector<std::uint8_t> { 255, 0, 0, 0, 0, 255 }));

    // The pixels keep their indexes 0 and 1; only the colours behind them change. As all entries
    // are gray now, the result has to be 8-bit gray, and index 1 gives 90.
    image.setColorTable({ qRgb(0, 0, 0), qRgb(90, 90, 90), qRgb(200, 200, 200) });
    ASSERT_TRUE(LoadBytes(Encoded(image, "tiff"), &bitmap, &params, ImageLoader::Mode::Native, 0, QStringLiteral("g.tif")).ok());
    EXPECT_EQ(bitmap.BitCount(), 8);
    EXPECT_EQ(bitmap.GrayAt(1, 0), 90);
}

// --- JPEG 2000 files -------------------------------------------------------

QByteArray EncodeJp2(int width, int height, int precision, const std::function<int(int, int)>& value, OPJ_CODEC_FORMAT codecFormat)
{
    TestDataFolders folders;
    const QString path = folders.Root() + QStringLiteral("/out.j2");
    opj_image_cmptparm_t component;
    std::memset(&component, 0, sizeof component);
    component.dx = component.dy = 1;
    component.w = OPJ_UINT32(width);
    component.h = OPJ_UINT32(height);
    component.prec = OPJ_UINT32(precision);
    component.sgnd = 0;
    opj_image_t* image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
    // The creation call takes over the size of the component only; the extent of the image itself
    // has to be set by hand.
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image->comps[0].data[y * width + x] = value(x, y);
    opj_cparameters_t parameters;
    // The defaults encode without loss, which the exact comparison in the test relies on.
    opj_set_default_encoder_parameters(&parameters);
    parameters.numresolution = 3;
    opj_codec_t* codec = opj_create_compress(codecFormat);
    opj_setup_encoder(codec, &parameters, image);
    opj_stream_t* stream = opj_stream_create_default_file_stream(QFile::encodeName(path).constData(), OPJ_FALSE);
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    // Destroying the stream closes the file. This has to come before the file is read below, or
    // its last bytes could still be missing.
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

TEST(ImageLoaderJpeg2000, Jp2AndCodestreamLoadLosslessly)
{
    for (OPJ_CODEC_FORMAT codec : { OPJ_CODEC_JP2, OPJ_CODEC_J2K }) {
        // The largest value is 39 × 100 + 35 = 3935, which still fits into 12 bits. Both variants
        // are loaded under the name x.jp2, so the bare codestream has to be recognised by its
        // content.
        const QByteArray bytes = EncodeJp2(40, 36, 12, [](int x, int y) { return x * 100 + y; }, codec);
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = LoadBytes(bytes, &bitmap, &params, ImageLoader::Mode::Native, 0, QStringLiteral("x.jp2"));
        ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
        EXPECT_EQ(params.format, QStringLiteral("JPEG2000"));
        ASSERT_EQ(bitmap.BitCount(), 16);
        EXPECT_EQ(bitmap.GrayAt(39, 35), 3935);
        EXPECT_EQ(params.bitsPerSample, 12);
    }
}

} // namespace

namespace {

// A CT slice as a volume scanner writes it: signed 16-bit, intercept
// −1024, no window. Air (−1000 HU), soft tissue (40 HU) and bone (1000 HU)
// in bands, plus what the case adds. Stretched from the lowest to the
// highest value, three pixels of metal at 32767 showed it near black.
struct CtCase {
    const char* name;
    // Fills the four outermost columns on the left and on the right, an eighth of the image, so it
    // is far too common to be dropped as a rare value.
    std::int16_t padding;  // outside the field of view; 0: none
    // Exactly three pixels take this value, few enough that they must not set the display range.
    std::int16_t metal;    // a few pixels of it; 0: none
};

void PrintTo(const CtCase& c, std::ostream* os) { *os << c.name; }

class SignedCtWithoutWindow : public ::testing::TestWithParam<CtCase> {};

TEST_P(SignedCtWithoutWindow, ShowsAirTissueAndBoneApart)
{
    const CtCase c = GetParam();
    DicomFixture f;
    f.columns = f.rows = 64;
    f.isSigned = true;
    f.Add(0x0008, 0x0060, QStringLiteral("CS"), "CT");
    f.Add(0x0028, 0x1052, QStringLiteral("DS"), "-1024");
    f.Add(0x0028, 0x1053, QStringLiteral("DS"), "1");
    // Stored value at a position. Padding goes before metal and metal before the bands. The bands
    // have the intercept taken off, so -1000, 40 and 1000 HU are stored as 24, 1064 and 2024.
    auto stored = [&](int x, int y) -> std::int16_t {
        if (c.padding && (x < 4 || x >= 60))
            return c.padding;
        if (c.metal && x == 30 && y < 3)
            return c.metal;
        if (y < 20)
            return -1000 + 1024;
        if (y < 44)
            return 40 + 1024;
        return 1000 + 1024;
    };
    f.pixels = DicomFixtureWriter::GrayPixels(64, 64, 1, 16,
                                              [&](int x, int y, int) { return std::uint32_t(std::uint16_t(stored(x, y))); });
    PixelBitmap bitmap;
    ImageParams params;
    ASSERT_TRUE(LoadBytes(Written(f), &bitmap, &params, ImageLoader::Mode::Display).ok());
    ASSERT_EQ(bitmap.BitCount(), 8);
    // The three points lie in the middle of the air, tissue and bone bands, clear of the padded
    // columns and of the metal at column 30.
    const int air = bitmap.GrayAt(10, 10);
    const int tissue = bitmap.GrayAt(10, 30);
    const int bone = bitmap.GrayAt(10, 50);
    EXPECT_LT(air, tissue);
    EXPECT_LT(tissue, bone);
    // The plain stretch fails here: with metal at 32767, air and tissue would lie only 1040 /
    // 32743 × 255 = 8 steps apart. Padding at -32768 has the same effect from the other end.
    EXPECT_GE(tissue - air, 40);
    EXPECT_GE(bone - tissue, 40);
}

INSTANTIATE_TEST_SUITE_P(Display, SignedCtWithoutWindow,
                         ::testing::Values(CtCase { "Plain", 0, 0 }, CtCase { "PaddingBelowAir", -2000, 0 },
                                           CtCase { "PaddingAtTheLowest", -32768, 0 },
                                           CtCase { "MetalAtTheHighest", 0, 32767 },
                                           CtCase { "RareMetalBelowTheHighest", 0, 30000 },
                                           CtCase { "MetalAndPadding", -2000, 4095 }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
