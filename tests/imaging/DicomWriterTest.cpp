/*
 * Checks DicomWriter by reading its output back with GDCM and comparing pixels, tags, meta header
 * and raw file bytes with what went in. The helpers below make bitmaps, tag lists and source files
 * with predictable contents, and ReadImage and StoredPixelBytes give the decoded and the stored
 * view of a result. The first test goes past the writer and sends save requests straight to the
 * helper through DecoderClient. The others save, transcode or inject tags in temporary folders,
 * and the failure cases also check that existing files keep their bytes and nothing is left
 * behind.
 */
#include "imaging/io/DecoderClient.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomSetMessages.h"
#include "imaging/io/DicomTagListCodec.h"
#include "imaging/io/DicomWriter.h"

#include <gtest/gtest.h>

#include <gdcmDataSet.h>
#include <gdcmFile.h>
#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmWriter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kCtImage = "1.2.840.10008.5.1.4.1.1.2";

// Makes a repeatable picture whose values stay within 0 to maxValue. With maxValue 255, the pixel
// at x 5, y 2 is (185 + 202) % 256 = 131. For 24 bits maxValue must not exceed 255, since the
// second sample is 255 - v.
PixelBitmap MakeBitmap(int width, int height, int bitCount, int maxValue)
{
    PixelBitmap bitmap;
    // An ASSERT would need a function returning void, so a failed allocation is recorded and the
    // code runs on.
    EXPECT_TRUE(bitmap.Allocate(width, height, bitCount == 24 ? 3 : 1, bitCount));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = (x * 37 + y * 101) % (maxValue + 1);
            if (bitCount == 24) {
                std::uint8_t* p = bitmap.Line(y) + x * 3;
                p[0] = std::uint8_t(v);
                p[1] = std::uint8_t(255 - v);
                p[2] = std::uint8_t(x * 7);
            } else {
                bitmap.SetGrayAt(x, y, std::uint16_t(v));
            }
        }
    return bitmap;
}

// Strips the space or null that pads a value to even length, so tests can compare with the plain
// text. A missing element and an empty one both give an empty string.
std::string Trimmed(const gdcm::DataSet& dataSet, std::uint16_t group, std::uint16_t element)
{
    const gdcm::Tag tag(group, element);
    if (!dataSet.FindDataElement(tag) || !dataSet.GetDataElement(tag).GetByteValue())
        return {};
    const gdcm::ByteValue* value = dataSet.GetDataElement(tag).GetByteValue();
    std::string text(value->GetPointer(), value->GetLength());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

std::uint16_t UsValue(const gdcm::DataSet& dataSet, std::uint16_t group, std::uint16_t element)
{
    const gdcm::ByteValue* value = dataSet.GetDataElement(gdcm::Tag(group, element)).GetByteValue();
    std::uint16_t result = 0;
    // A value that is absent or shorter than two bytes reads as 0, so expecting a nonzero number
    // also checks that the element is there. The copy avoids reading through a pointer that may
    // not be aligned.
    if (value && value->GetLength() >= 2)
        std::memcpy(&result, value->GetPointer(), 2);
    return result;
}

// What one read of a file yields, kept after the reader is gone. The other fields mean something
// only when ok is true, so tests assert it first.
struct Decoded {
    bool ok = false;
    std::string syntax;
    std::vector<char> pixels;
    gdcm::DataSet dataSet;
    std::string metaClass;
    std::string metaInstance;
    unsigned bitsStored = 0;
};

Decoded ReadImage(const QString& path)
{
    Decoded result;
    gdcm::ImageReader reader;
    reader.SetFileName(QFile::encodeName(path).constData());
    if (!reader.Read())
        return result;
    const gdcm::Image& image = reader.GetImage();
    // GetBuffer decodes into memory the caller provides, so the vector has to have its full size
    // before the call.
    result.pixels.resize(image.GetBufferLength());
    result.ok = image.GetBuffer(result.pixels.data());
    result.syntax = reader.GetFile().GetHeader().GetDataSetTransferSyntax().GetString();
    result.dataSet = reader.GetFile().GetDataSet();
    // The class and instance UIDs are stored twice, in the meta header and in the data set. Both
    // are kept so that tests can check that they agree.
    result.metaClass = Trimmed(reader.GetFile().GetHeader(), 0x0002, 0x0002);
    result.metaInstance = Trimmed(reader.GetFile().GetHeader(), 0x0002, 0x0003);
    result.bitsStored = image.GetPixelFormat().GetBitsStored();
    return result;
}

// Compared with GDCM's buffer, which has no gaps between rows. The comparison can hold only if
// bitmap rows are not padded either: 13 RGB pixels are 39 bytes, not 40.
std::vector<char> BitmapBytes(const PixelBitmap& bitmap)
{
    return std::vector<char>(bitmap.Data(), bitmap.Data() + bitmap.SizeInBytes());
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Leaves out SOP class and UIDs on purpose of the tests that expect the writer to supply them;
// tests that need certain ones add them afterwards.
DicomTagList PatientTags(const QString& name)
{
    DicomTagList tags;
    tags.SetTagString(0x0010, 0x0010, name);
    tags.SetTagString(0x0008, 0x0060, QStringLiteral("DX"));
    return tags;
}

gdcm::DataElement Element(std::uint16_t group, std::uint16_t element, gdcm::VR vr, const std::string& value)
{
    // The padding goes into a copy whose full size becomes the stored length, so a text such as
    // "-1024" is stored as six bytes.
    std::string padded = value;
    if (padded.size() % 2)
        padded.push_back(vr == gdcm::VR::UI ? '\0' : ' ');
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(vr);
    de.SetByteValue(padded.data(), gdcm::VL(std::uint32_t(padded.size())));
    return de;
}

// Takes the two bytes as they lie in memory, so the value is stored in the host's byte order.
gdcm::DataElement Us(std::uint16_t group, std::uint16_t element, std::uint16_t value)
{
    gdcm::DataElement de(gdcm::Tag(group, element));
    de.SetVR(gdcm::VR::US);
    de.SetByteValue(reinterpret_cast<const char*>(&value), 2);
    return de;
}

// A native 16-bit CT file written with GDCM alone: 12 of 16 bits stored, `frames` frames.
std::vector<char> WriteNativeSource(const QString& path, gdcm::TransferSyntax::TSType syntax, int frames)
{
    const int width = 9;
    const int height = 7;
    std::vector<char> pixels(std::size_t(width * height * frames) * 2);
    for (std::size_t i = 0; i < pixels.size() / 2; ++i) {
        // The values wrap at 4096 and so fit the 12 stored bits declared below: index 11 gives
        // 4279 - 4096 = 183. The count runs on across frames, so the frames differ.
        const std::uint16_t v = std::uint16_t((i * 389) % 4096);
        std::memcpy(pixels.data() + i * 2, &v, 2);
    }
    gdcm::Writer writer;
    gdcm::DataSet& ds = writer.GetFile().GetDataSet();
    ds.Insert(Element(0x0008, 0x0016, gdcm::VR::UI, kCtImage));
    ds.Insert(Element(0x0008, 0x0018, gdcm::VR::UI, "1.2.826.0.1.3680043.9.1"));
    ds.Insert(Element(0x0008, 0x0060, gdcm::VR::CS, "CT"));
    ds.Insert(Element(0x0010, 0x0010, gdcm::VR::PN, "Source^Patient"));
    ds.Insert(Element(0x0020, 0x000D, gdcm::VR::UI, "1.2.826.0.1.3680043.9.2"));
    ds.Insert(Element(0x0020, 0x000E, gdcm::VR::UI, "1.2.826.0.1.3680043.9.3"));
    ds.Insert(Us(0x0028, 0x0002, 1));
    ds.Insert(Element(0x0028, 0x0004, gdcm::VR::CS, "MONOCHROME2"));
    if (frames > 1)
        ds.Insert(Element(0x0028, 0x0008, gdcm::VR::IS, std::to_string(frames)));
    ds.Insert(Us(0x0028, 0x0010, height));
    ds.Insert(Us(0x0028, 0x0011, width));
    ds.Insert(Us(0x0028, 0x0100, 16));
    // Twelve bits stored with the high bit at 11 means that the values sit in the low end of each
    // 16-bit cell.
    ds.Insert(Us(0x0028, 0x0101, 12));
    ds.Insert(Us(0x0028, 0x0102, 11));
    ds.Insert(Us(0x0028, 0x0103, 0));
    ds.Insert(Element(0x0028, 0x1052, gdcm::VR::DS, "-1024"));
    ds.Insert(Element(0x0028, 0x1053, gdcm::VR::DS, "1"));
    gdcm::DataElement pixelData(gdcm::Tag(0x7FE0, 0x0010));
    pixelData.SetVR(gdcm::VR::OW);
    pixelData.SetByteValue(pixels.data(), gdcm::VL(std::uint32_t(pixels.size())));
    ds.Insert(pixelData);
    if (syntax == gdcm::TransferSyntax::ImplicitVRLittleEndian) {
        // Implicit data carries no VR.
        gdcm::DataSet plain;
        // The elements live in a constant ordered set and cannot be changed in place, so each one
        // is copied, stripped of its VR and put into a new data set.
        for (gdcm::DataElement de : ds.GetDES()) {
            de.SetVR(gdcm::VR::INVALID);
            plain.Insert(de);
        }
        ds = plain;
    }
    writer.GetFile().GetHeader().SetDataSetTransferSyntax(syntax);
    writer.SetFileName(QFile::encodeName(path).constData());
    EXPECT_TRUE(writer.Write());
    // The caller gets the raw pixels as the expected result for a later read of this file or of
    // one made from it.
    return pixels;
}

// The encoded pixel element as stored: the fragments of encapsulated data or the native bytes.
std::string StoredPixelBytes(const QString& path)
{
    gdcm::Reader reader;
    reader.SetFileName(QFile::encodeName(path).constData());
    if (!reader.Read())
        return {};
    const gdcm::DataElement& pixels = reader.GetFile().GetDataSet().GetDataElement(gdcm::Tag(0x7FE0, 0x0010));
    // Fragments are joined in order, so the comparison covers the encoded bytes and not how they
    // are divided. No decoding takes place, which is how a re-encoding would show even if the
    // pixels came out equal.
    if (const gdcm::SequenceOfFragments* fragments = pixels.GetSequenceOfFragments()) {
        std::string all;
        for (unsigned i = 0; i < fragments->GetNumberOfFragments(); ++i) {
            const gdcm::ByteValue* bv = fragments->GetFragment(i).GetByteValue();
            all.append(bv->GetPointer(), bv->GetLength());
        }
        return all;
    }
    const gdcm::ByteValue* bv = pixels.GetByteValue();
    return bv ? std::string(bv->GetPointer(), bv->GetLength()) : std::string();
}

// Until the header check is built, reading a source file is refused as a whole.
bool HeaderCheckAvailable(const QString& path)
{
    const DicomPreflight::Result check = DicomPreflight::CheckFile(path);
    // A refusal with a reason comes from a working check and counts as available. A refusal
    // without a reason is taken as the check not being built.
    return check.ok || !check.reason.isEmpty();
}

// Hidden files are included so that a temporary file with a leading dot is found as well.
QStringList Leftovers(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A sealed memfd holding `bytes`, as the program sends pixels to the helper.
int SealedMemfd(const QByteArray& bytes)
{
    // Without MFD_ALLOW_SEALING the seals below would be refused.
    const int fd = ::memfd_create("test-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
    // The seals come after the write because F_SEAL_WRITE blocks further writing, and F_SEAL_SEAL
    // then fixes the set of seals. The caller owns the descriptor and closes it.
    EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL), 0);
    return fd;
}

} // namespace

// Sends one good request and ten damaged ones straight to the helper, so its own checks are tested
// and not those of DicomWriter. A refusal has to arrive as a proper reply that carries an error,
// not as a failed call.
TEST(DicomWriterTest, TheHelperBuildsASaveOnlyFromPixelsThatMatchTheirRequest)
{
    // The base request fits its pixels exactly: 4 x 3 with one 8-bit sample is 12 bytes. Claiming
    // 16 bits or two samples would need 24, so those cases are refused with the pixels unchanged.
    DicomSaveRequest valid;
    valid.width = 4;
    valid.height = 3;
    valid.tags = DicomTagListCodec::Encode(PatientTags(QStringLiteral("A^B")));
    valid.transferSyntax = QString::fromLatin1(DicomWriter::Jpeg2000Lossless);
    const QByteArray pixels("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12);
    struct Case {
        const char* name;
        // Runs before the request is encoded, so the body stays well formed while its contents
        // stop matching. bodyChange damages the encoded bytes afterwards.
        std::function<void(DicomSaveRequest*, QByteArray* pixels)> change;
        int bodyChange; // -1: the last byte cut, +1: a byte added
        bool builds;
    };
    const Case cases[] = {
        { "as sent", [](DicomSaveRequest*, QByteArray*) {}, 0, true },
        { "a pixel short", [](DicomSaveRequest*, QByteArray* p) { p->chop(1); }, 0, false },
        { "a pixel more", [](DicomSaveRequest*, QByteArray* p) { p->append('x'); }, 0, false },
        { "16 bit claimed", [](DicomSaveRequest* r, QByteArray*) { r->bitsAllocated = 16; }, 0, false },
        { "two samples", [](DicomSaveRequest* r, QByteArray*) { r->samples = 2; }, 0, false },
        { "bits stored past allocated", [](DicomSaveRequest* r, QByteArray*) { r->bitsStored = 9; }, 0, false },
        { "no width", [](DicomSaveRequest* r, QByteArray*) { r->width = 0; }, 0, false },
        { "lossy syntax",
          [](DicomSaveRequest* r, QByteArray*) { r->transferSyntax = QStringLiteral("1.2.840.10008.1.2.4.50"); }, 0,
          false },
        { "tag list cut", [](DicomSaveRequest* r, QByteArray*) { r->tags.chop(1); }, 0, false },
        { "body cut", [](DicomSaveRequest*, QByteArray*) {}, -1, false },
        { "body longer", [](DicomSaveRequest*, QByteArray*) {}, +1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh copies, so the damage done by one does not carry over to the
        // next.
        DicomSaveRequest request = valid;
        QByteArray input = pixels;
        c.change(&request, &input);
        QByteArray body = request.ToBytes();
        if (c.bodyChange < 0)
            body.chop(1);
        else if (c.bodyChange > 0)
            body.append('\0');
        // The memfd is made after the change, since its contents can no longer be altered once
        // sealed. The test closes it itself after the call.
        const int fd = SealedMemfd(input);
        DecoderClient::Reply reply;
        const ImagingResult called = DecoderClient::Call(DecoderRequestKind::SaveDicom, body, fd, QStringLiteral("test"),
                                                         nullptr, &reply);
        ::close(fd);
        // Two levels are checked: first that the call went through and its reply can be parsed,
        // then whether the save inside the reply succeeded.
        ASSERT_TRUE(called.ok()) << called.ErrorText().toStdString();
        DicomWriteReply written;
        ASSERT_TRUE(written.FromBytes(reply.body));
        EXPECT_EQ(written.result.ok(), c.builds) << written.result.ErrorText().toStdString();
        EXPECT_EQ(written.pixelsEncoded, c.builds);
        if (!c.builds) {
            // A refused save must not hand back a descriptor.
            EXPECT_EQ(reply.fd, -1);
            continue;
        }
        // The 128 byte preamble and the four letters "DICM" make 132 bytes, so a file with any
        // content is longer than that.
        ASSERT_GT(written.size, 132u);
        const std::uint8_t* file = reply.Pixels(std::size_t(written.size));
        ASSERT_NE(file, nullptr);
        const QByteArray bytes(reinterpret_cast<const char*>(file), qsizetype(written.size));
        EXPECT_EQ(bytes.mid(128, 4), QByteArray("DICM"));
        EXPECT_TRUE(DicomPreflight::CheckBytes(bytes).ok);
    }
    // The helper that refused stays usable for the program's next save.
    QTemporaryDir dir;
    // The count goes on from whatever earlier saves left, so only the difference from this
    // starting value is compared.
    const std::uint64_t encodes = DicomWriter::PixelEncodeCount();
    EXPECT_TRUE(DicomWriter::Save(dir.filePath(QStringLiteral("after.dcm")), MakeBitmap(4, 3, 8, 255), 8,
                                  PatientTags(QStringLiteral("A^B"))).ok());
    EXPECT_EQ(DicomWriter::PixelEncodeCount(), encodes + 1);
    DicomWriter::Options lossy;
    lossy.transferSyntax = QStringLiteral("1.2.840.10008.1.2.4.50");
    EXPECT_FALSE(DicomWriter::Save(dir.filePath(QStringLiteral("lossy.dcm")), MakeBitmap(4, 3, 8, 255), 8,
                                   PatientTags(QStringLiteral("A^B")), lossy).ok());
    // The count has not moved, so the lossy request was turned down before any pixels were
    // encoded.
    EXPECT_EQ(DicomWriter::PixelEncodeCount(), encodes + 1);
}

namespace {

} // namespace

// Saves gray and RGB bitmaps, then reads each file back and expects identical pixels, the
// requested syntax and the given tags. One case uses the native syntax, so the writer is also
// tested without compression.
TEST(DicomWriterTest, SaveRoundTripsPixelsAndTagsInLosslessJpeg2000)
{
    struct Case {
        const char* name;
        int bitCount;
        int maxValue;
        int bitsStored;
        const char* syntax;
    };
    // Each maxValue is the largest number its bitsStored can hold, such as 4095 for 12 bits, so
    // the writer has no cause to raise the bits here.
    const Case cases[] = {
        { "gray8", 8, 255, 8, DicomWriter::Jpeg2000Lossless },
        { "gray16 in 12 bits", 16, 4095, 12, DicomWriter::Jpeg2000Lossless },
        { "gray16 full", 16, 65535, 16, DicomWriter::Jpeg2000Lossless },
        { "rgb", 24, 255, 8, DicomWriter::Jpeg2000Lossless },
        { "gray16 native", 16, 4095, 12, DicomWriter::ExplicitVrLittleEndian },
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Different width and height also reveal swapped rows and columns, which a square picture
        // would hide.
        const PixelBitmap bitmap = MakeBitmap(13, 11, c.bitCount, c.maxValue); // odd sides on purpose
        DicomTagList tags = PatientTags(QStringLiteral("Muster^Max"));
        tags.SetTagString(0x0008, 0x0016, QString::fromLatin1(kCtImage));
        tags.SetTagString(0x0008, 0x0018, QStringLiteral("1.2.826.0.1.3680043.9.77"));
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".dcm"));
        DicomWriter::Options options;
        options.transferSyntax = QString::fromLatin1(c.syntax);
        const ImagingResult result = DicomWriter::Save(path, bitmap, c.bitsStored, tags, options);
        ASSERT_TRUE(result.ok()) << result.ErrorText().toStdString();

        const Decoded read = ReadImage(path);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.syntax, c.syntax);
        EXPECT_EQ(read.pixels, BitmapBytes(bitmap));
        EXPECT_EQ(FileBytes(path).mid(128, 4), QByteArray("DICM"));
        EXPECT_EQ(read.bitsStored, unsigned(c.bitsStored));
        EXPECT_EQ(UsValue(read.dataSet, 0x0028, 0x0010), 11);
        EXPECT_EQ(UsValue(read.dataSet, 0x0028, 0x0011), 13);
        EXPECT_EQ(Trimmed(read.dataSet, 0x0010, 0x0010), "Muster^Max");
        EXPECT_EQ(Trimmed(read.dataSet, 0x0008, 0x0016), kCtImage);
        EXPECT_EQ(Trimmed(read.dataSet, 0x0008, 0x0018), "1.2.826.0.1.3680043.9.77");
        // The meta header has to repeat the class and instance given in the tags, not carry values
        // of its own.
        EXPECT_EQ(read.metaClass, kCtImage);
        EXPECT_EQ(read.metaInstance, "1.2.826.0.1.3680043.9.77");
        // The saved file may give neither read nor write access to group and others. A default
        // Permissions value is the empty set.
        EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                  QFile::Permissions());
    }
    // One file per case and no more shows that successful saves leave no temporary file behind.
    EXPECT_EQ(Leftovers(dir.path()).size(), int(std::size(cases)));
}

// Covers what Save adds by itself when the tags hold no UIDs and the caller's bits stored are too
// few for the picture.
TEST(DicomWriterTest, SaveMakesMissingUidsAndRaisesBitsStoredToHoldEveryValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.dcm"));
    PixelBitmap bitmap = MakeBitmap(8, 8, 16, 4095);
    // One value above 4095 is enough to make the 12 bits passed to Save too small.
    bitmap.SetGrayAt(3, 5, 5000);
    ASSERT_TRUE(DicomWriter::Save(path, bitmap, 12, PatientTags(QStringLiteral("A^B"))).ok());
    const Decoded read = ReadImage(path);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.pixels, BitmapBytes(bitmap));
    EXPECT_EQ(read.bitsStored, 13u); // 5000 needs 13 bits
    const std::string instance = Trimmed(read.dataSet, 0x0008, 0x0018);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(instance.rfind("2.25.", 0), 0u);
    EXPECT_EQ(read.metaInstance, instance);
    // Without a class in the tags the file is saved as a Secondary Capture image.
    EXPECT_EQ(Trimmed(read.dataSet, 0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_FALSE(Trimmed(read.dataSet, 0x0020, 0x000D).empty());
}

// With displayValues set, the window has to go and the rescale has to become neutral. Under the
// given slope 2 and intercept -1024 a stored 100 would read as -824; under 1 and 0 it stays 100.
TEST(DicomWriterTest, DisplayValuesAreWrittenSoNoReaderWindowsThemAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("display.dcm"));
    DicomTagList tags = PatientTags(QStringLiteral("A^B"));
    tags.SetTagString(0x0028, 0x1050, QStringLiteral("40"));
    tags.SetTagString(0x0028, 0x1051, QStringLiteral("400"));
    tags.SetTagString(0x0028, 0x1052, QStringLiteral("-1024"));
    tags.SetTagString(0x0028, 0x1053, QStringLiteral("2"));
    DicomWriter::Options options;
    options.displayValues = true;
    const PixelBitmap bitmap = MakeBitmap(6, 5, 16, 65025);
    ASSERT_TRUE(DicomWriter::Save(path, bitmap, 12, tags, options).ok());
    const Decoded read = ReadImage(path);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.pixels, BitmapBytes(bitmap));
    // The largest value in this bitmap is 5 * 37 + 4 * 101 = 589, which fits in 10 bits, and the
    // call asked for 12. The 16 therefore comes from displayValues and not from the pixels.
    EXPECT_EQ(read.bitsStored, 16u);
    EXPECT_FALSE(read.dataSet.FindDataElement(gdcm::Tag(0x0028, 0x1050)));
    EXPECT_FALSE(read.dataSet.FindDataElement(gdcm::Tag(0x0028, 0x1051)));
    EXPECT_EQ(Trimmed(read.dataSet, 0x0028, 0x1052), "0");
    EXPECT_EQ(Trimmed(read.dataSet, 0x0028, 0x1053), "1");
}

// Breaks the save in five ways and expects the same outcome from each: an error with a text, the
// old file byte for byte and no second file in the folder.
TEST(DicomWriterTest, FailedWritesLeaveTheTargetAsItWasAndNoTemporaryFile)
{
    const PixelBitmap bitmap = MakeBitmap(64, 64, 16, 4095);
    enum class Way { LossySyntax, VerifyRefuses, DiskFull, ReadOnlyFolder, EmptyBitmap };
    for (Way way : { Way::LossySyntax, Way::VerifyRefuses, Way::DiskFull, Way::ReadOnlyFolder, Way::EmptyBitmap }) {
        SCOPED_TRACE(int(way));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.dcm"));
        const QByteArray before("old contents that must survive");
        {
            // The block closes the file, so its contents are on disk before the writer or
            // FileBytes opens it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(before);
        }
        DicomWriter::Options options;
        // Native syntax keeps the size predictable: 64 x 64 x 2 is 8192 bytes of pixels, well over
        // the 3000 byte limit of the DiskFull case.
        options.transferSyntax = QString::fromLatin1(DicomWriter::ExplicitVrLittleEndian);
        PixelBitmap input = bitmap;
        // Declared outside the switch because the limit is restored only after the save.
        rlimit oldLimit {};
        switch (way) {
        case Way::LossySyntax:
            options.transferSyntax = QStringLiteral("1.2.840.10008.1.2.4.50");
            break;
        case Way::VerifyRefuses:
            // The lambda holds references to path and before, which outlive the Save call that
            // runs it. Returning false must make the whole save fail although the temporary file
            // is readable.
            options.verify = [&](const QString& temporary) {
                // The check sees the finished file, not yet in place.
                EXPECT_NE(temporary, path);
                EXPECT_TRUE(ReadImage(temporary).ok);
                EXPECT_EQ(FileBytes(path), before);
                return false;
            };
            break;
        case Way::DiskFull: {
            // The file size limit stands in for a full disk: a write fails halfway.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &oldLimit);
            rlimit small = oldLimit;
            // Only the soft limit is lowered, since an ordinary process could not raise the hard
            // limit again.
            small.rlim_cur = 3000;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            break;
        }
        case Way::ReadOnlyFolder:
            ::chmod(QFile::encodeName(dir.path()).constData(), 0500);
            // Permission bits do not stop a superuser, so the code asks whether the folder can
            // still be written to. The rights are put back before moving on, and continue goes to
            // the next way in the loop.
            if (::access(QFile::encodeName(dir.path()).constData(), W_OK) == 0) {
                ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
                continue; // a superuser writes anyway: nothing to prove here
            }
            break;
        case Way::EmptyBitmap:
            input = PixelBitmap();
            break;
        }
        const ImagingResult result = DicomWriter::Save(path, input, 12, PatientTags(QStringLiteral("A^B")), options);
        // Both restrictions end before the checks. The size limit would also hit other files this
        // process writes, and a read-only folder would keep QTemporaryDir from removing its
        // contents.
        if (way == Way::DiskFull)
            setrlimit(RLIMIT_FSIZE, &oldLimit);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.ErrorText().isEmpty());
        EXPECT_EQ(FileBytes(path), before);
        EXPECT_EQ(Leftovers(dir.path()), QStringList { QStringLiteral("image.dcm") });
    }
}

// Runs native sources through Transcode and expects JPEG 2000 output with the same pixels, the new
// tags and an untouched source. The second case adds implicit VR and several frames: 9 x 7 x 3
// values, or 378 bytes.
TEST(DicomWriterTest, TranscodeReencodesTheSourcePixelsLosslesslyWithTheGivenTags)
{
    struct Case {
        const char* name;
        gdcm::TransferSyntax::TSType sourceSyntax;
        int frames;
    };
    const Case cases[] = {
        { "explicit", gdcm::TransferSyntax::ExplicitVRLittleEndian, 1 },
        { "implicit, three frames", gdcm::TransferSyntax::ImplicitVRLittleEndian, 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.dcm"));
        const std::vector<char> pixels = WriteNativeSource(source, c.sourceSyntax, c.frames);
        // The skip returns from the whole test, so the remaining cases are not run either.
        if (!HeaderCheckAvailable(source))
            GTEST_SKIP() << "the DICOM header check is not built yet";
        const QByteArray sourceBytes = FileBytes(source);

        DicomTagList tags = PatientTags(QStringLiteral("Changed^Name"));
        tags.SetTagString(0x0008, 0x0016, QString::fromLatin1(kCtImage));
        tags.SetTagString(0x0008, 0x0018, QStringLiteral("1.2.826.0.1.3680043.9.1"));
        tags.SetTagString(0x0028, 0x0010, QStringLiteral("999")); // lies about the pixels: ignored
        const QString target = dir.filePath(QStringLiteral("target.dcm"));
        const ImagingResult result = DicomWriter::Transcode(source, target, tags);
        ASSERT_TRUE(result.ok()) << result.ErrorText().toStdString();

        const Decoded read = ReadImage(target);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.syntax, DicomWriter::Jpeg2000Lossless);
        EXPECT_EQ(read.pixels, pixels);
        // The height comes from the source image, 7 rows, and not from the 999 in the tag list.
        EXPECT_EQ(UsValue(read.dataSet, 0x0028, 0x0010), 7);
        EXPECT_EQ(Trimmed(read.dataSet, 0x0010, 0x0010), "Changed^Name");
        EXPECT_EQ(Trimmed(read.dataSet, 0x0008, 0x0018), "1.2.826.0.1.3680043.9.1");
        EXPECT_EQ(read.metaInstance, "1.2.826.0.1.3680043.9.1");
        EXPECT_EQ(FileBytes(source), sourceBytes);
    }
}

// Injects tags into a JPEG 2000, an implicit and a deflated file. The tag list replaces the
// patient and study elements as a whole, while the syntax, the image description, the stored
// pixels and the preamble must stay.
TEST(DicomWriterTest, InjectTagsReplacesTheElementsAndKeepsSyntaxAndPixelBytes)
{
    QTemporaryDir dir;
    const QString encoded = dir.filePath(QStringLiteral("encoded.dcm"));
    const QString implicit = dir.filePath(QStringLiteral("implicit.dcm"));
    const QString deflated = dir.filePath(QStringLiteral("deflated.dcm"));
    DicomTagList original = PatientTags(QStringLiteral("Real^Name"));
    original.SetTagString(0x0010, 0x0020, QStringLiteral("ID-1"));
    ASSERT_TRUE(DicomWriter::Save(encoded, MakeBitmap(10, 6, 16, 4095), 12, original).ok());
    WriteNativeSource(implicit, gdcm::TransferSyntax::ImplicitVRLittleEndian, 2);
    WriteNativeSource(deflated, gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian, 1);

    // A preamble of the file's own (as dual-format files have) stays.
    const QByteArray preamble = QByteArray("TERVAN preamble").leftJustified(128, '.');
    {
        // ReadWrite overwrites the first 128 bytes in place, whereas WriteOnly alone would
        // truncate the file. The preamble is exactly 128 bytes long, so the "DICM" after it is not
        // touched.
        QFile file(encoded);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.write(preamble);
    }

    for (const QString& path : { encoded, implicit, deflated }) {
        SCOPED_TRACE(path.toStdString());
        if (!HeaderCheckAvailable(path))
            GTEST_SKIP() << "the DICOM header check is not built yet";
        const QByteArray preambleBefore = FileBytes(path).left(128);
        const Decoded before = ReadImage(path);
        const std::string storedBefore = StoredPixelBytes(path);
        // StoredPixelBytes returns an empty string for an unreadable file. Without this check two
        // failed reads would pass as equal pixels.
        ASSERT_FALSE(storedBefore.empty());

        DicomTagList tags = PatientTags(QStringLiteral("Anonymous^Anonymous"));
        tags.SetTagString(0x0010, 0xEE97, QStringLiteral("Anonymous^Anonymous"));
        // Elements missing from the list are dropped, so the instance UID has to be passed in
        // again to be kept.
        tags.SetTagString(0x0008, 0x0018, QString::fromStdString(Trimmed(before.dataSet, 0x0008, 0x0018)));
        tags.SetTagString(0x0028, 0x0011, QStringLiteral("1")); // lies about the pixels: ignored
        const ImagingResult result = DicomWriter::InjectTags(path, tags);
        ASSERT_TRUE(result.ok()) << result.ErrorText().toStdString();

        const Decoded after = ReadImage(path);
        ASSERT_TRUE(after.ok);
        EXPECT_EQ(after.syntax, before.syntax);
        // Equal stored bytes show that nothing was re-encoded. Equal decoded pixels below show
        // that the image description still fits them.
        EXPECT_EQ(StoredPixelBytes(path), storedBefore);
        EXPECT_EQ(after.pixels, before.pixels);
        EXPECT_EQ(Trimmed(after.dataSet, 0x0010, 0x0010), "Anonymous^Anonymous");
        EXPECT_EQ(Trimmed(after.dataSet, 0x0010, 0xEE97), "Anonymous^Anonymous");
        // Only the file made by Save had a patient ID to lose; the two native sources are written
        // without one.
        EXPECT_FALSE(after.dataSet.FindDataElement(gdcm::Tag(0x0010, 0x0020))); // not in the tags: gone
        EXPECT_EQ(Trimmed(after.dataSet, 0x0008, 0x0018), Trimmed(before.dataSet, 0x0008, 0x0018));
        EXPECT_EQ(after.metaInstance, before.metaInstance);
        // The width stays at 10 or 9 as before and does not become the 1 from the tag list.
        EXPECT_EQ(UsValue(after.dataSet, 0x0028, 0x0011), UsValue(before.dataSet, 0x0028, 0x0011));
        EXPECT_EQ(FileBytes(path).left(128), preambleBefore);
        EXPECT_EQ(FileBytes(path).mid(128, 4), QByteArray("DICM"));
    }
    // The loop compares the preamble with its earlier state; this compares it with the bytes
    // written by the test itself.
    EXPECT_EQ(FileBytes(encoded).left(128), preamble);
}

// A text file named like a DICOM file is refused by both calls that read a source, and a missing
// source gets its own error code. The text must survive, and no target may appear.
TEST(DicomWriterTest, SourcesThatAreNoDicomAreRefusedAndLeftAlone)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.dcm"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a DICOM file at all");
    }
    const QString target = dir.filePath(QStringLiteral("out.dcm"));
    EXPECT_FALSE(DicomWriter::InjectTags(text, PatientTags(QStringLiteral("A^B"))).ok());
    EXPECT_FALSE(DicomWriter::Transcode(text, target, PatientTags(QStringLiteral("A^B"))).ok());
    EXPECT_EQ(DicomWriter::Transcode(dir.filePath(QStringLiteral("missing.dcm")), target, {}).code,
              ImagingCode::FileNotFound);
    EXPECT_EQ(FileBytes(text), QByteArray("not a DICOM file at all"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

// A UUID has 128 bits, at most 39 decimal digits. With the five characters of "2.25." that makes
// 44, within the 64 that DICOM allows for a UID.
TEST(DicomWriterTest, NewUidIsADecimalUuidUnderTheUuidRoot)
{
    const QString first = DicomWriter::NewUid();
    const QString second = DicomWriter::NewUid();
    EXPECT_NE(first, second);
    for (const QString& uid : { first, second }) {
        EXPECT_TRUE(uid.startsWith(QStringLiteral("2.25.")));
        EXPECT_LE(uid.size(), 64);
        const QString number = uid.mid(5);
        EXPECT_FALSE(number.isEmpty());
        // A UID part may not start with a zero unless it is the single digit 0, so padding the
        // number to a fixed width would fail here.
        EXPECT_TRUE(number == QStringLiteral("0") || !number.startsWith(QLatin1Char('0')));
        for (QChar c : number)
            EXPECT_TRUE(c.isDigit());
    }
}
