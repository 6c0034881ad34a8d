/*
 * Feeds damaged, hostile and misnamed image files to the image loader and checks the result code,
 * the error text and the bitmap. Small valid files are built in memory, then cut short or patched
 * at known byte offsets, so no binary fixtures are needed. Two parameterised suites share the Load
 * helper: one cuts whole files at many places, the other expects one exact code per bad input. The
 * closing tests cover how the format is chosen from content and extension, and loading by path.
 */
#include "imaging/io/ImageLoader.h"

#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <zlib.h>

#include <cstring>

namespace {

using Syntax = DicomFixture::Syntax;

// Builds a 64x40 DICOM file in memory. The modulo keeps each sample within the 12 stored bits: x =
// 63, y = 39 in frame 0 gives 8916, which wraps to 724. Adding the frame number makes the frames
// differ.
QByteArray Dicom(Syntax syntax, int frames = 1)
{
    DicomFixture f;
    f.columns = 64;
    f.rows = 40;
    f.frames = frames;
    f.bitsStored = 12;
    f.syntax = syntax;
    f.pixels = DicomFixtureWriter::GrayPixels(64, 40, frames, 16, [](int x, int y, int fr) { return std::uint32_t((x * 131 + y * 17 + fr) % 4096); });
    f.Add(0x0010, 0x0010, QStringLiteral("PN"), "Test^Person");
    return DicomFixtureWriter::Write(f);
}

// Encodes a small RGB gradient with the Qt writer for the given format. The factors keep the
// channels in range: at most 23 * 10 = 230 and 11 * 20 = 220. A format Qt cannot write leaves the
// array without a usable picture, which the callers' success checks would show.
QByteArray Picture(const char* format)
{
    QImage image(24, 12, QImage::Format_RGB888);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x)
            image.setPixelColor(x, y, QColor(x * 10, y * 20, 77));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// Loads with fresh outputs and adds a check of its own: after an error the bitmap must be empty.
// Tests that go through this helper therefore also prove that no partial picture is handed out.
ImagingResult Load(const QByteArray& bytes, const QString& name, ImageLoader::Mode mode = ImageLoader::Mode::Native)
{
    PixelBitmap bitmap;
    ImageParams params;
    ImageLoader::Options options;
    options.mode = mode;
    const ImagingResult r = ImageLoader::LoadFromBytes(bytes, name, &bitmap, &params, options);
    if (!r.ok()) {
        EXPECT_TRUE(bitmap.IsEmpty()) << name.toStdString();
    }
    return r;
}

// One file kind to be cut. The bytes come from a function so that they are built when the test
// body runs, after the test environment has set up the libraries, and not while the suite is being
// registered.
struct Source {
    const char* name;
    std::function<QByteArray()> make;
    const char* fileName;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }

class TruncationTest : public ::testing::TestWithParam<Source> {};

// Every cut of a whole file is an error with a text, never a crash and
// never a cut image passed off as whole.
TEST_P(TruncationTest, EveryCutIsAnError)
{
    const QByteArray whole = GetParam().make();
    ASSERT_FALSE(whole.isEmpty());
    const QString name = QString::fromLatin1(GetParam().fileName);
    // The uncut file must load first, or the failures below would prove nothing about the cuts.
    ASSERT_TRUE(Load(whole, name).ok()) << Load(whole, name).ErrorText().toStdString();
    // Spreads roughly 150 cuts over the file: 6000 bytes give a step of 40. Files under 300 bytes
    // are cut at every byte, and the first cut leaves an empty input.
    const int step = std::max<int>(1, int(whole.size()) / 150);
    for (int cut = 0; cut < whole.size(); cut += step) {
        const ImagingResult r = Load(whole.left(cut), name);
        EXPECT_FALSE(r.ok()) << GetParam().name << " cut at " << cut << " of " << whole.size();
        EXPECT_FALSE(r.ErrorText().isEmpty());
    }
    // The last bytes, one by one, where end markers sit.
    for (int cut = std::max<int>(0, int(whole.size()) - 12); cut < whole.size(); ++cut)
        EXPECT_FALSE(Load(whole.left(cut), name).ok()) << GetParam().name << " cut at " << cut;
}

// The three-frame entry matters because a cut in a later frame must be an error even though the
// first frame is complete. The last argument turns each name into part of the test's name, so
// names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Files, TruncationTest,
                         ::testing::Values(Source { "DicomExplicit", [] { return Dicom(Syntax::ExplicitLittle); }, "a.dcm" },
                                           Source { "DicomImplicit", [] { return Dicom(Syntax::ImplicitLittle); }, "a.dcm" },
                                           Source { "DicomBig", [] { return Dicom(Syntax::ExplicitBig); }, "a.dcm" },
                                           Source { "DicomDeflated", [] { return Dicom(Syntax::Deflated); }, "a.dcm" },
                                           Source { "DicomJ2k", [] { return Dicom(Syntax::Jpeg2000Lossless); }, "a.dcm" },
                                           Source { "DicomJpegLossless", [] { return Dicom(Syntax::JpegLossless); }, "a.dcm" },
                                           Source { "DicomJpegLs", [] { return Dicom(Syntax::JpegLs); }, "a.dcm" },
                                           Source { "DicomMultiFrameJ2k", [] { return Dicom(Syntax::Jpeg2000Lossless, 3); }, "a.dcm" },
                                           Source { "Png", [] { return Picture("png"); }, "a.png" },
                                           Source { "Jpeg", [] { return Picture("jpeg"); }, "a.jpg" },
                                           Source { "Bmp", [] { return Picture("bmp"); }, "a.bmp" },
                                           Source { "Tiff", [] { return Picture("tiff"); }, "a.tif" }),
                         [](const auto& info) { return std::string(info.param.name); });

// A PNG chunk's checksum covers its type and data but not its length field, so callers pass
// exactly those bytes.
std::uint32_t Crc(const QByteArray& typeAndData)
{
    return std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typeAndData.constData()), uInt(typeAndData.size())));
}

// Overwrites four existing bytes, highest first, as PNG stores its integers: 100000 is 0x000186A0
// and becomes 00 01 86 A0. The caller must make sure that at + 3 lies inside the array.
void PutBe32(QByteArray& b, int at, std::uint32_t v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

// A PNG whose header claims 100000 × 100000 pixels (CRC fixed).
QByteArray PngBomb()
{
    QByteArray png = Picture("png");
    // IHDR is always the first chunk: 8 signature bytes, 4 of length and 4 of type put the width
    // at 16 and the height at 20.
    PutBe32(png, 16, 100000);
    PutBe32(png, 20, 100000);
    // Must follow both size changes, since the checksum covers bytes 12 to 28, type and header
    // data together. With a stale checksum a decoder could reject the file for that instead of its
    // size.
    PutBe32(png, 29, Crc(png.mid(12, 17)));
    return png;
}

// A JPEG whose frame header claims 65000 × 65000 pixels.
QByteArray JpegBomb()
{
    QByteArray jpeg = Picture("jpeg");
    // Looks for the first baseline (C0) or progressive (C2) frame header, starting after the
    // two-byte start marker. Behind the marker come two length bytes and one precision byte, so
    // the height is at i + 5 and the width at i + 7. 0xFDE8 is 65000.
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        if (quint8(jpeg[i]) == 0xFF && (quint8(jpeg[i + 1]) == 0xC0 || quint8(jpeg[i + 1]) == 0xC2)) {
            jpeg[i + 5] = char(0xFD);
            jpeg[i + 6] = char(0xE8);
            jpeg[i + 7] = char(0xFD);
            jpeg[i + 8] = char(0xE8);
            break;
        }
    }
    return jpeg;
}

// A bare JPEG 2000 codestream whose SIZ marker claims 60000 × 60000 pixels.
QByteArray J2kBomb()
{
    QByteArray b("\xFF\x4F\xFF\x51", 4);
    // Codestream integers are big-endian, and u32 relies on this by writing its upper half first.
    auto u16 = [&](int v) {
        b.append(char(v >> 8));
        b.append(char(v & 0xFF));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(int(v >> 16));
        u16(int(v & 0xFFFF));
    };
    // The length counts itself but not the marker: 38 fixed bytes plus 3 for each component.
    u16(41); // Lsiz for one component
    u16(0);  // Rsiz
    // Image size, image offset, tile size and tile offset follow in that order, each as horizontal
    // then vertical. The tile is as large as the image, so a single tile covers everything.
    u32(60000);
    u32(60000);
    u32(0);
    u32(0);
    u32(60000);
    u32(60000);
    u32(0);
    u32(0);
    u16(1);
    // The depth is stored minus one. The two ones after it mean that the component is not
    // subsampled.
    b.append(char(7)); // 8 bits
    b.append(char(1));
    b.append(char(1));
    // COD: one layer, five decompositions, 64 × 64 code blocks, 5-3 wavelet.
    b.append(QByteArray("\xFF\x52\x00\x0C\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 14));
    // QCD: no quantisation, 16 sub-bands.
    b.append(QByteArray("\xFF\x5C\x00\x13\x40", 5));
    // Five decompositions give 3 * 5 + 1 = 16 sub-bands with one byte each, which matches the
    // segment length of 19: 2 for the length, 1 for the style and these 16.
    b.append(QByteArray(16, char(0x50)));
    // One empty tile part, then the end.
    b.append(QByteArray("\xFF\x90\x00\x0A\x00\x00\x00\x00\x00\x0E\x00\x01\xFF\x93\xFF\xD9", 16));
    return b;
}

// Changes only the declared size and leaves the pixel data as it was. This works on the explicit
// little-endian form, where the two-letter type follows the tag and a short value starts 8 bytes
// after the tag.
QByteArray DicomWithDimensions(int rows, int columns)
{
    QByteArray dicom = Dicom(Syntax::ExplicitLittle);
    // Patch the US values of (0028,0010) and (0028,0011).
    for (int i = 132; i + 10 < dicom.size(); ++i) {
        if (dicom[i] == char(0x28) && dicom[i + 1] == 0 && dicom[i + 4] == 'U' && dicom[i + 5] == 'S') {
            const int element = quint8(dicom[i + 2]) | (quint8(dicom[i + 3]) << 8);
            // The -1 marks other elements of the group as not to be patched, which leaves 0 usable
            // as a row count.
            const int value = element == 0x0010 ? rows : element == 0x0011 ? columns : -1;
            if (value >= 0) {
                dicom[i + 8] = char(value & 0xFF);
                dicom[i + 9] = char(value >> 8);
            }
        }
    }
    return dicom;
}

// Replaces the declared length of the pixel data while the data stays in place. For OW, two
// reserved bytes follow the type, so the 32-bit length is at offset 8. The image has 64 * 40 =
// 2560 pixels, so a length of 100 is far too short.
QByteArray DicomWithPixelLength(std::uint32_t length)
{
    QByteArray dicom = Dicom(Syntax::ExplicitLittle);
    const int at = dicom.lastIndexOf(QByteArray("\xE0\x7F\x10\x00OW", 6));
    EXPECT_GT(at, 0);
    std::memcpy(dicom.data() + at + 8, &length, 4);
    return dicom;
}

struct BadCase {
    const char* name;
    std::function<QByteArray()> make;
    const char* fileName;
    ImagingCode code;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class MalformedInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(MalformedInputTest, GivesAClearError)
{
    // Both modes must report the same code, so neither may skip a check that the other makes.
    for (auto mode : { ImageLoader::Mode::Native, ImageLoader::Mode::Display }) {
        const ImagingResult r = Load(GetParam().make(), QString::fromLatin1(GetParam().fileName), mode);
        EXPECT_EQ(r.code, GetParam().code) << r.ErrorText().toStdString();
        EXPECT_FALSE(r.ErrorText().isEmpty());
    }
}

// The names matter in some cases. The same kind of plain text is NotSupported as .png or .dcm but
// FormatIncorrect as .tga, where the extension picks the reader. A valid TIFF is refused when it
// is called .nef.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedInputTest,
    ::testing::Values(
        BadCase { "EmptyFile", [] { return QByteArray(); }, "a.png", ImagingCode::Empty },
        BadCase { "EmptyDicom", [] { return QByteArray(); }, "a.dcm", ImagingCode::Empty },
        BadCase { "TextNamedPng", [] { return QByteArray("hello, this is text and not a picture\n"); }, "a.png", ImagingCode::NotSupported },
        BadCase { "TextNamedDcm", [] { return QByteArray("hello, this is text and not a picture\n"); }, "a.dcm", ImagingCode::NotSupported },
        BadCase { "TextNamedTga", [] { return QByteArray("hello"); }, "a.tga", ImagingCode::FormatIncorrect },
        BadCase { "PspFile", [] { return QByteArray("Paint Shop Pro Image File\n\x1a\0\0\0\0", 32); }, "a.psp", ImagingCode::NotSupported },
        BadCase { "CameraRawWithTiffInside", [] { return Picture("tiff"); }, "a.nef", ImagingCode::NotSupported },
        BadCase { "PngBomb", [] { return PngBomb(); }, "a.png", ImagingCode::TooLarge },
        BadCase { "JpegBomb", [] { return JpegBomb(); }, "a.jpg", ImagingCode::TooLarge },
        BadCase { "J2kBomb", [] { return J2kBomb(); }, "a.j2k", ImagingCode::TooLarge },
        BadCase { "DicomAbsurdDimensions", [] { return DicomWithDimensions(65535, 65535); }, "a.dcm", ImagingCode::TooLarge },
        BadCase { "DicomZeroRows", [] { return DicomWithDimensions(0, 24); }, "a.dcm", ImagingCode::FormatIncorrect },
        BadCase { "DicomPixelLengthPastTheEnd", [] { return DicomWithPixelLength(0x7FFFFFF0u); }, "a.dcm", ImagingCode::FormatIncorrect },
        BadCase { "DicomPixelLengthShort", [] { return DicomWithPixelLength(100); }, "a.dcm", ImagingCode::FormatIncorrect },
        BadCase { "DicomHeaderOnly", [] {
                     const QByteArray whole = Dicom(Syntax::ExplicitLittle);
                     // Cuts just before the pixel data tag, leaving a complete header with no
                     // image behind it.
                     return whole.left(whole.lastIndexOf(QByteArray("\xE0\x7F\x10\x00", 4)));
                 }, "a.dcm", ImagingCode::Empty }),
    [](const auto& info) { return std::string(info.param.name); });

// Content decides; the extension only where content does not.
TEST(ImageLoaderFormat, LyingExtensionsAreIgnored)
{
    struct Case {
        QByteArray bytes;
        const char* name;
        const char* format;
    };
    const Case cases[] = {
        { Picture("png"), "x.jpg", "png" },
        { Picture("jpeg"), "x.png", "jpeg" },
        { Dicom(Syntax::ExplicitLittle), "x.png", "DICOM" },
        { Picture("bmp"), "x.dcm", "bmp" },
    };
    for (const Case& c : cases) {
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult r = ImageLoader::LoadFromBytes(c.bytes, QString::fromLatin1(c.name), &bitmap, &params, {});
        ASSERT_TRUE(r.ok()) << c.name << " " << r.ErrorText().toStdString();
        // The reported format must name what the bytes are, not what the extension says.
        EXPECT_EQ(params.format, QString::fromLatin1(c.format));
        EXPECT_FALSE(bitmap.IsEmpty());
    }
}

TEST(ImageLoaderFormat, TgaIsReadByExtension)
{
    QImage image(3, 2, QImage::Format_RGB888);
    image.fill(QColor(10, 20, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!QImageWriter(&buffer, "tga").write(image)) {
        // Qt's TGA plugin cannot write: build an uncompressed 24-bit TGA by hand.
        bytes = QByteArray(18, '\0');
        // Type 2 is uncompressed true colour. Bytes 12 and 14 are the low bytes of width and
        // height, and byte 16 is the bits per pixel.
        bytes[2] = 2;
        bytes[12] = 3;
        bytes[14] = 2;
        bytes[16] = 24;
        for (int i = 0; i < 6; ++i)
            bytes.append(QByteArray("\x1e\x14\x0a", 3)); // BGR
        // Two zero offsets of four bytes each, then the 18-byte signature, form the 26-byte TGA
        // footer.
        bytes.append(QByteArray(8, '\0'));
        bytes.append(QByteArray("TRUEVISION-XFILE.\0", 18));
    }
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult r = ImageLoader::LoadFromBytes(bytes, QStringLiteral("x.tga"), &bitmap, &params, {});
    ASSERT_TRUE(r.ok()) << r.ErrorText().toStdString();
    EXPECT_EQ(params.format, QStringLiteral("tga"));
    ASSERT_EQ(bitmap.BitCount(), 24);
    // The file stores blue first, but the bitmap must hold red first: 10 is the red value and 30
    // the blue.
    EXPECT_EQ(bitmap.Data()[0], 10);
    EXPECT_EQ(bitmap.Data()[2], 30);
    EXPECT_EQ(bitmap.Width(), 3);
}

TEST(ImageLoaderFormat, MissingFileAndFolder)
{
    TestDataFolders folders;
    PixelBitmap bitmap;
    ImageParams params;
    EXPECT_EQ(ImageLoader::Load(folders.Root() + QStringLiteral("/none.png"), &bitmap, &params).code, ImagingCode::FileNotFound);
    // A folder exists but cannot be read as a file, so its code differs from that of a missing
    // path.
    EXPECT_EQ(ImageLoader::Load(folders.Root(), &bitmap, &params).code, ImagingCode::ReadFailed);
    const QString path = folders.WriteFile(QStringLiteral("ok.png"), Picture("png"));
    // The outputs of the failed calls are reused on purpose: an earlier error must not spoil a
    // later load.
    EXPECT_TRUE(ImageLoader::Load(path, &bitmap, &params).ok());
    EXPECT_EQ(bitmap.Width(), 24);
}

} // namespace
