// Files that made GDCM assert inside the program: each is made here and sent
// through every path that reads or writes it. The process must survive each
// with a clean German failure or a correct file, and GDCM must never read a
// user's data set nor write a file holding its values in this process (the
// decoder helper does).

#include "imaging/dicom/TDICOMDIRInfoClassCollection.h"
#include "imaging/dicom/TDICOMToolsClass.h"
#include "imaging/io/DicomHeaderReader.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomTagListCodec.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImageLoader.h"
#include "foundation/platform/StagingArea.h"
#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>

#include <sys/mount.h>

namespace {

// A missing or unreadable file gives an empty array, so comparing with known, non-empty content
// fails for those as well.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so callers can name a path in a folder that does not exist
// yet. The file is closed, and its buffer written, when the function returns.
bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Stored values need 12 bits: the largest is 15 * 200 + 15 = 3015, below 4096.
DicomFixture SmallImage(DicomFixture::Syntax syntax)
{
    DicomFixture f;
    f.columns = 16;
    f.rows = 16;
    f.bitsAllocated = 16;
    f.bitsStored = 12;
    f.syntax = syntax;
    f.pixels = DicomFixtureWriter::GrayPixels(16, 16, 1, 16, [](int x, int y, int) { return std::uint32_t(x * 200 + y); });
    // This UID has 25 characters and the next one 13. Both are odd, so the fixture has to pad them
    // to even length, and OddLengthUids() relies on finding that pad.
    f.Add(0x0008, 0x0016, QStringLiteral("UI"), "1.2.840.10008.5.1.4.1.1.7");
    f.Add(0x0008, 0x0018, QStringLiteral("UI"), "1.2.3.4.5.6.7");
    f.Add(0x0010, 0x0010, QStringLiteral("PN"), "Muster^Max");
    f.Add(0x0020, 0x000D, QStringLiteral("UI"), "1.2.3.4.5.6.8");
    f.Add(0x0020, 0x000E, QStringLiteral("UI"), "1.2.3.4.5.6.9");
    return f;
}

// The end of the meta header (after its group length's span).
int MetaEnd(const QByteArray& file)
{
    // A 128-byte preamble and the four letters are followed by the group length element: 8 bytes
    // of tag, VR and length, then its 4-byte value at offset 140. The value counts from the byte
    // after it, offset 144.
    if (file.size() < 144 || file.mid(128, 4) != "DICM")
        return -1;
    return 144 + int(qFromLittleEndian<quint32>(file.constData() + 140));
}

// A valid deflated file cut after its meta header plus a deflate stream that
// inflates to nothing (one final fixed-Huffman block holding only its end).
QByteArray EmptyDeflateStream()
{
    const QByteArray valid = DicomFixtureWriter::Write(SmallImage(DicomFixture::Syntax::Deflated));
    const int end = MetaEnd(valid);
    EXPECT_GT(end, 0);
    // The length of 2 must be given, because the second byte is zero and would end a C string. The
    // meta header stays whole, so the file still announces a deflated data set.
    return valid.left(end) + QByteArray("\x03\x00", 2);
}

// A valid explicit little-endian file whose SOP Class and Instance UID are
// stored at odd length, without their pad byte.
QByteArray OddLengthUids()
{
    QByteArray file = DicomFixtureWriter::Write(SmallImage(DicomFixture::Syntax::ExplicitLittle));
    const int metaEnd = MetaEnd(file);
    for (const char element : { char(0x16), char(0x18) }) {
        // Tag and VR as they are stored: group 0008, the element's low byte, its zero high byte,
        // then "UI". The search starts behind the meta header, so nothing in there can match.
        const QByteArray head = QByteArray("\x08\x00", 2) + element + QByteArray("\x00UI", 3);
        const int at = file.indexOf(head, metaEnd);
        EXPECT_GT(at, 0);
        // In explicit VR the 16-bit length of a UI follows at offset 6 and the value at offset 8.
        // The instance UID of 13 characters is stored with length 14, and its pad is the byte at 8
        // + 13.
        const quint16 length = qFromLittleEndian<quint16>(file.constData() + at + 6);
        EXPECT_EQ(length % 2, 0);
        EXPECT_EQ(file.at(at + 8 + length - 1), '\0');
        const quint16 odd = qToLittleEndian<quint16>(quint16(length - 1));
        // The length is corrected before the byte is removed. memcpy is used because the offset
        // need not be aligned for a 16-bit write. Removing a byte moves everything behind it,
        // which does no harm as the next element is searched afresh.
        std::memcpy(file.data() + at + 6, &odd, 2);
        file.remove(at + 8 + length - 1, 1);
    }
    return file;
}

// 44 bytes without meta header, implicit VR: a record sequence of defined
// length holding an empty item and a sequence delimiter that has a length.
QByteArray DicomDirWithDelimiterLength()
{
    QByteArray b;
    // Writes little-endian by hand, low byte first, so the bytes do not depend on the machine. The
    // 32-bit helper below builds on it with the low word first.
    auto u16 = [&b](quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)); u16(quint16(v >> 16)); };
    u16(0x0008); u16(0x0005); u32(0);          // Specific Character Set, empty
    // 28 bytes are the item header (8), the delimiter header (8) and its 12 value bytes. The
    // sequence length is therefore right, and the one oddity is the delimiter's own length, which
    // the standard wants to be zero.
    u16(0x0004); u16(0x1220); u32(28);         // record sequence, 28 bytes
    u16(0xFFFE); u16(0xE000); u32(0);          // an empty item
    u16(0xFFFE); u16(0xE0DD); u32(12);         // a sequence delimiter with a length
    b.append(QByteArray(12, '\x01'));
    EXPECT_EQ(b.size(), 44);
    return b;
}

// Writes the file anew on each call, so an earlier test step cannot have left it damaged.
QString ValidFile(const QString& folder)
{
    const QString path = folder + QStringLiteral("/valid.dcm");
    EXPECT_TRUE(DicomFixtureWriter::WriteFile(SmallImage(DicomFixture::Syntax::ExplicitLittle), path));
    return path;
}

// The length of every UI value in the data set of a file written by us.
bool UidsHaveEvenLength(const QByteArray& file)
{
    const int metaEnd = MetaEnd(file);
    for (const char element : { char(0x16), char(0x18) }) {
        const QByteArray head = QByteArray("\x08\x00", 2) + element + QByteArray("\x00UI", 3);
        const int at = file.indexOf(head, metaEnd);
        if (at < 0 || qFromLittleEndian<quint16>(file.constData() + at + 6) % 2 != 0)
            return false;
    }
    return true;
}

class UserDataContainmentTest : public ::testing::Test {
protected:
    // Both answers of the result are checked, so one that says failed but carries the Ok code is
    // caught. The path text names the route in the output, since many routes are tried with the
    // same bytes.
    void ExpectGermanFailure(const ImagingResult& result, const char* path)
    {
        EXPECT_FALSE(result.ok()) << path;
        EXPECT_NE(result.code, ImagingCode::Ok) << path;
    }
    // After every reproducer the next load of a sound file works.
    void ExpectNextLoadWorks()
    {
        // A failure earlier in the test must not have left the loader or its helper process
        // unusable. Reading the patient name shows that the tags arrived along with the pixels. An
        // ASSERT in here ends this function and not the calling test.
        PixelBitmap bitmap;
        ImageParams params;
        const ImagingResult loaded = ImageLoader::Load(ValidFile(m_dir.path()), &bitmap, &params);
        ASSERT_TRUE(loaded.ok()) << loaded.detail.toStdString();
        EXPECT_EQ(params.tags.GetTagText(0x0010, 0x0010), QStringLiteral("Muster^Max"));
    }

    // Each test gets its own fixture object and with it a fresh folder, which is removed when the
    // test ends.
    QTemporaryDir m_dir;
};

TEST_F(UserDataContainmentTest, EmptyDeflateStreamIsRefusedAsDamagedOnEveryPath)
{
    const QByteArray bytes = EmptyDeflateStream();
    // The preflight must already refuse the bytes, before a decoder gets to see them.
    EXPECT_FALSE(DicomPreflight::CheckBytes(bytes).ok);
    const QString path = m_dir.filePath(QStringLiteral("empty-deflate.dcm"));
    ASSERT_TRUE(WriteAll(path, bytes));
    DicomTagList tags;
    ImageParams params;
    PixelBitmap bitmap;
    // The same damage goes in once as a file and once as bytes for the pixels, the header and the
    // data set, because these are separate entry points.
    ExpectGermanFailure(ImageLoader::Load(path, &bitmap, &params), "load");
    ExpectGermanFailure(ImageLoader::LoadFromBytes(bytes, QStringLiteral("x.dcm"), &bitmap, &params, {}), "load bytes");
    ExpectGermanFailure(ImageLoader::ReadDicomHeader(path, &tags, &params), "header");
    ExpectGermanFailure(ImageLoader::ReadDicomHeaderFromBytes(bytes, &tags, &params), "header bytes");
    ExpectGermanFailure(ImageLoader::ReadDicomDataSet(path, &tags), "data set");
    ExpectGermanFailure(ImageLoader::ReadDicomDataSetFromBytes(bytes, &tags), "data set bytes");
    const ImagingResult header = ImageLoader::ReadDicomHeader(path, &tags, &params);
    EXPECT_EQ(header.code, ImagingCode::FormatIncorrect);
    EXPECT_FALSE(header.detail.isEmpty());
    // A refused transcode must not leave an empty or partial target.
    const QString out = m_dir.filePath(QStringLiteral("out.dcm"));
    ExpectGermanFailure(DicomWriter::Transcode(path, out, DicomTagList()), "transcode");
    EXPECT_FALSE(QFileInfo::exists(out));
    // Injecting tags and anonymising rewrite the file in place, so after both failures it has to
    // be byte for byte what it was.
    ExpectGermanFailure(DicomWriter::InjectTags(path, DicomTagList()), "inject");
    EXPECT_FALSE(TDICOMToolsClass().AnonymizeDICOMFile(path));
    EXPECT_EQ(ReadAll(path), bytes);
    ExpectNextLoadWorks();
    // Read last, so the counters also cover the successful load in ExpectNextLoadWorks(). They
    // belong to the class and not to an object, so any read or write in this process that is
    // counted would show here.
    EXPECT_EQ(DicomHeaderReader::UserDataReads(), 0u);
    EXPECT_EQ(DicomHeaderReader::UserDataWrites(), 0u);
}

TEST_F(UserDataContainmentTest, OddLengthUidsLoadAndAreWrittenWithTheirPad)
{
    const QByteArray bytes = OddLengthUids();
    const QString path = m_dir.filePath(QStringLiteral("odd-uid.dcm"));
    ASSERT_TRUE(WriteAll(path, bytes));
    PixelBitmap bitmap;
    ImageParams params;
    ASSERT_TRUE(ImageLoader::Load(path, &bitmap, &params).ok());
    // The text comes without a pad, while the raw bytes already have one: the pad is added on
    // reading, so every later writer starts from an even length.
    EXPECT_EQ(params.tags.GetTagText(0x0008, 0x0018), QStringLiteral("1.2.3.4.5.6.7"));
    EXPECT_EQ(params.tags.GetTagBytes(0x0008, 0x0018).size() % 2, 0);
    DicomTagList header;
    ASSERT_TRUE(ImageLoader::ReadDicomHeader(path, &header).ok());
    EXPECT_EQ(header.GetTagText(0x0008, 0x0016), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));

    struct Case {
        const char* name;
        // All routes share one signature so that one loop can check them. The save routes ignore
        // the source, because they write from the bitmap and tags loaded above.
        std::function<ImagingResult(const QString& source, const QString& target)> write;
    };
    const Case cases[] = {
        { "transcode J2K",
          [&](const QString& s, const QString& t) { return DicomWriter::Transcode(s, t, params.tags); } },
        { "transcode native",
          [&](const QString& s, const QString& t) {
              DicomWriter::Options options;
              // Overrides the default transfer syntax, so the values are written uncompressed and
              // both kinds of output are covered.
              options.transferSyntax = QString::fromLatin1(DicomWriter::ExplicitVrLittleEndian);
              return DicomWriter::Transcode(s, t, params.tags, options);
          } },
        { "save", [&](const QString&, const QString& t) { return DicomWriter::Save(t, bitmap, 12, params.tags); } },
        { "save native display values",
          [&](const QString&, const QString& t) {
              DicomWriter::Options options;
              options.transferSyntax = QString::fromLatin1(DicomWriter::ExplicitVrLittleEndian);
              options.displayValues = true;
              return DicomWriter::Save(t, bitmap, 12, params.tags, options);
          } },
        { "save verified",
          [&](const QString&, const QString& t) {
              // The check on the finished temporary reads it through the helper too.
              DicomWriter::Options options;
              // Gets the path of the temporary file and not of the target. It returns true only if
              // the header can be read and the UID is still the expected one.
              options.verify = [](const QString& temporary) {
                  DicomTagList written;
                  return ImageLoader::ReadDicomHeader(temporary, &written).ok()
                      && written.GetTagText(0x0008, 0x0018) == QStringLiteral("1.2.3.4.5.6.7");
              };
              return DicomWriter::Save(t, bitmap, 12, params.tags, options);
          } },
        { "inject",
          [&](const QString& s, const QString& t) {
              // InjectTags() changes a file in place, so it works on a copy and the source stays
              // as it was for the other cases and for the comparison after the loop. QFile::copy()
              // does not overwrite, but the target name is different for each case.
              QFile::copy(s, t);
              DicomTagList changed = params.tags;
              changed.SetTagString(0x0008, 0x0020, QStringLiteral("20240102"));
              return DicomWriter::InjectTags(t, changed);
          } },
        { "anonymise",
          [&](const QString& s, const QString& t) {
              QFile::copy(s, t);
              // The anonymiser answers with a bool, which is turned into a result so that the loop
              // can treat it like the others.
              return TDICOMToolsClass().AnonymizeDICOMFile(t) ? ImagingResult::Success()
                                                               : ImagingResult::Failure(ImagingCode::WriteFailed);
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes part of the file name with its blanks replaced: "transcode J2K"
        // writes out-transcode-J2K.dcm.
        const QString target = m_dir.filePath(QStringLiteral("out-%1.dcm").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        const ImagingResult written = c.write(path, target);
        ASSERT_TRUE(written.ok()) << written.detail.toStdString();
        const QByteArray file = ReadAll(target);
        // Output is checked on the raw bytes first, since a reader that adds the pad itself would
        // hide an odd length.
        EXPECT_TRUE(DicomPreflight::CheckBytes(file).ok);
        EXPECT_TRUE(UidsHaveEvenLength(file));
        DicomTagList reread;
        ASSERT_TRUE(ImageLoader::ReadDicomHeader(target, &reread).ok());
        // The instance UID has to survive every route, anonymising included.
        EXPECT_EQ(reread.GetTagText(0x0008, 0x0018), QStringLiteral("1.2.3.4.5.6.7"));
        PixelBitmap again;
        // The parameters are optional; a null pointer loads the pixels alone.
        EXPECT_TRUE(ImageLoader::Load(target, &again, nullptr).ok());
    }
    EXPECT_EQ(ReadAll(path), bytes);
    ExpectNextLoadWorks();
    EXPECT_EQ(DicomHeaderReader::UserDataReads(), 0u);
    EXPECT_EQ(DicomHeaderReader::UserDataWrites(), 0u);
}

TEST_F(UserDataContainmentTest, DicomDirWithDelimiterLengthIsReadOrRefusedCleanly)
{
    const QByteArray bytes = DicomDirWithDelimiterLength();
    const QString folder = m_dir.filePath(QStringLiteral("cd"));
    const QString path = folder + QStringLiteral("/DICOMDIR");
    ASSERT_TRUE(WriteAll(path, bytes));
    DicomTagList dataSet;
    const ImagingResult read = ImageLoader::ReadDicomDataSet(path, &dataSet);
    // Reading and refusing are both accepted here; what matters is that the process lives on. If
    // it is read, the sequence count must not be negative, while zero is fine.
    if (read.ok())
        EXPECT_GE(dataSet.SequenceItemCount(0x0004, 0x1220), 0);
    const ImagingResult readBytes = ImageLoader::ReadDicomDataSetFromBytes(bytes, &dataSet);
    if (readBytes.ok())
        EXPECT_GE(dataSet.SequenceItemCount(0x0004, 0x1220), 0);
    TDICOMDIRInfoClassCollection collection;
    const int fromFile = collection.ReadDICOMDIR(path);
    // The file exists, so damage must not be reported as a missing DICOMDIR.
    EXPECT_NE(fromFile, TDICOMDIRInfoClassCollection::FileMissing);
    // Bytes carry no location, so the folder is passed along. Both ways have to reach the same
    // verdict on the same content.
    EXPECT_EQ(collection.ReadDICOMDIR(bytes, folder), fromFile);
    ExpectNextLoadWorks();
    EXPECT_EQ(DicomHeaderReader::UserDataReads(), 0u);
    EXPECT_EQ(DicomHeaderReader::UserDataWrites(), 0u);
}

TEST(DicomTagListCodecTest, RoundTripsNestedListsAndRefusesEveryCutOrLie)
{
    DicomTagList item;
    item.SetTagString(0x0008, 0x1150, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    item.SetTagBytes(0x0008, 0x0060, QStringLiteral("CS"), "PX");
    DicomTagList list;
    list.SetTagString(0x0010, 0x0010, QStringLiteral("Muster^Max"));
    // A US value is a 16-bit number stored low byte first, so 10 00 reads as 16. It needs the
    // explicit length because of its zero byte.
    list.SetTagBytes(0x0028, 0x0010, QStringLiteral("US"), QByteArray("\x10\x00", 2));
    ASSERT_TRUE(list.SetSequence(0x0008, 0x1140, { item, item }));
    const QByteArray encoded = DicomTagListCodec::Encode(list);

    DicomTagList decoded;
    ASSERT_TRUE(DicomTagListCodec::Decode(encoded, &decoded));
    EXPECT_EQ(decoded.GetTagText(0x0010, 0x0010), QStringLiteral("Muster^Max"));
    EXPECT_EQ(decoded.GetTagText(0x0028, 0x0010), QStringLiteral("16"));
    ASSERT_EQ(decoded.SequenceItemCount(0x0008, 0x1140), 2);
    // Reads the second item, so a decoder that lost its place after the first one would be
    // noticed.
    EXPECT_EQ(decoded.SequenceItem(0x0008, 0x1140, 1).GetTagText(0x0008, 0x0060), QStringLiteral("PX"));
    // Encoding the decoded list must give the same bytes, which also covers the tags not compared
    // one by one above.
    EXPECT_EQ(DicomTagListCodec::Encode(decoded), encoded);

    // Every cut, and a trailing byte, is refused.
    for (int size = 0; size < encoded.size(); ++size)
        EXPECT_FALSE(DicomTagListCodec::Decode(encoded.left(size), &decoded)) << size;
    // The decoder has to use up its input exactly; a complete list with something behind it is
    // refused as well.
    EXPECT_FALSE(DicomTagListCodec::Decode(encoded + '\0', &decoded));
    // A count or a length that lies, an unknown VR or kind: refused, nothing allocated for the lie.
    QByteArray lyingCount = encoded;
    // The entry count is the little-endian number in bytes 4 to 7, after the four-letter mark. Its
    // three entries become 0x7F0000FF, more than two billion, far beyond what the remaining bytes
    // could hold.
    lyingCount[4] = char(0xFF);
    lyingCount[7] = char(0x7F);
    EXPECT_FALSE(DicomTagListCodec::Decode(lyingCount, &decoded));
    QByteArray badKind = encoded;
    // The first entry starts at byte 8. Tag (4) and VR (2) come before its kind, which is
    // therefore byte 14; plain values use 0.
    badKind[8 + 6] = char(9);
    EXPECT_FALSE(DicomTagListCodec::Decode(badKind, &decoded));
    // Nesting past the limit is cut by the encoder, so the reader takes what it gets.
    DicomTagList deep;
    deep.SetTagString(0x0010, 0x0010, QStringLiteral("x"));
    // Wraps the list MaxDepth + 2 times, from depth 0 up to and including MaxDepth + 1, which goes
    // past the limit.
    for (int depth = 0; depth <= DicomTagListCodec::MaxDepth + 1; ++depth) {
        DicomTagList outer;
        ASSERT_TRUE(outer.SetSequence(0x0008, 0x1140, { deep }));
        // The copy becomes the content of the next round, so the innermost list holds the one
        // plain value.
        deep = outer;
    }
    const QByteArray deepBytes = DicomTagListCodec::Encode(deep);
    EXPECT_TRUE(DicomTagListCodec::Decode(deepBytes, &decoded));
}

TEST(DicomTagListCodecTest, ValuesOfOddLengthGetTheirPad)
{
    // (0008,0018) UI "1.2.3" and (0010,0010) PN "Abc", stored without pad.
    QByteArray bytes("TTL1", 4);
    auto u16 = [&bytes](quint16 v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)); u16(quint16(v >> 16)); };
    // The number of entries. Each entry is group, element, VR, a kind byte, a 32-bit length and
    // the value.
    u32(2);
    u16(0x0008); u16(0x0018); bytes.append("UI"); bytes.append(char(0)); u32(5); bytes.append("1.2.3");
    u16(0x0010); u16(0x0010); bytes.append("PN"); bytes.append(char(0)); u32(3); bytes.append("Abc");
    DicomTagList tags;
    ASSERT_TRUE(DicomTagListCodec::Decode(bytes, &tags));
    // The pad depends on the VR: a UID is filled up with a zero byte, text such as a name with a
    // blank. The length of 6 is given so that the zero byte is part of the expected value.
    EXPECT_EQ(tags.GetTagBytes(0x0008, 0x0018), QByteArray("1.2.3\0", 6));
    EXPECT_EQ(tags.GetTagBytes(0x0010, 0x0010), QByteArray("Abc "));
    EXPECT_EQ(tags.GetTagText(0x0008, 0x0018), QStringLiteral("1.2.3"));
}

// A small filesystem as the client data folder: writes fail with ENOSPC as
// on a full disk.
class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(m_folders.ClientDataDir());
        // Mounting needs rights that an ordinary user lacks, so the test is skipped there and not
        // failed. Three megabytes hold the small files but not the large ones written below.
        if (::mount("tmpfs", QFile::encodeName(m_folders.ClientDataDir()).constData(), "tmpfs", 0, "size=3m") != 0)
            GTEST_SKIP() << "mounting a small tmpfs is not permitted here: " << std::strerror(errno);
        // Set only after the mount succeeded, because TearDown() runs after a skip too and must
        // not unmount something it did not mount.
        m_mounted = true;
        m_device = m_folders.ClientDataDir() + QStringLiteral("/devices/7");
        // Created after mounting: a folder made earlier would be hidden under the new filesystem,
        // and the writes would land on the normal disk.
        QDir().mkpath(m_device);
    }
    void TearDown() override
    {
        // MNT_DETACH takes the mount out of the tree even if a file on it is still open. This
        // happens before the members are destroyed, so the folder is no longer a mount point when
        // it is cleaned up.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folders.ClientDataDir()).constData(), MNT_DETACH);
    }
    // Nothing but `names` in the device folder, nothing in staging.
    void ExpectNoTemporary(const QStringList& names)
    {
        // Hidden files are listed too, since temporaries often have such names. The list is sorted
        // by name, so callers pass their names in that order.
        EXPECT_EQ(QDir(m_device).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
        EXPECT_TRUE(QDir(StagingArea::Folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    TestDataFolders m_folders;
    bool m_mounted = false;
    QString m_device;
    // A folder that is not on the small filesystem, for sources that would not fit there.
    QTemporaryDir m_outside;
};

TEST_F(FullDiskTest, FailedWritesEndCleanlyAndLeaveTheOldFilesAndNoTemporary)
{
    // The old file: small, on the full filesystem.
    const QString old = m_device + QStringLiteral("/Konstanz1.dcm");
    ASSERT_TRUE(DicomFixtureWriter::WriteFile(SmallImage(DicomFixture::Syntax::ExplicitLittle), old));
    const QByteArray oldBytes = ReadAll(old);
    // A source outside it, too large for what is left (1300² 16-bit, native).
    DicomFixture big = SmallImage(DicomFixture::Syntax::ExplicitLittle);
    // 1300 * 1300 pixels of 2 bytes are 3,380,000 bytes, more than the 3,145,728 of the whole
    // filesystem, so the write fails however little else is stored.
    big.columns = big.rows = 1300;
    big.pixels = DicomFixtureWriter::GrayPixels(1300, 1300, 1, 16, [](int x, int y, int) { return std::uint32_t((x ^ y) & 0xFFF); });
    const QString source = m_outside.filePath(QStringLiteral("big.dcm"));
    ASSERT_TRUE(DicomFixtureWriter::WriteFile(big, source));
    PixelBitmap bitmap;
    ImageParams params;
    ASSERT_TRUE(ImageLoader::Load(source, &bitmap, &params).ok());

    DicomWriter::Options native;
    // Uncompressed output has a size known beforehand. A compressed file might fit and the write
    // would then succeed.
    native.transferSyntax = QString::fromLatin1(DicomWriter::ExplicitVrLittleEndian);
    const ImagingResult saved = DicomWriter::Save(old, bitmap, 12, params.tags, native);
    EXPECT_EQ(saved.code, ImagingCode::WriteFailed);
    EXPECT_FALSE(saved.detail.isEmpty());
    const ImagingResult transcoded = DicomWriter::Transcode(source, old, params.tags, native);
    EXPECT_EQ(transcoded.code, ImagingCode::WriteFailed);
    // Both writes aimed at this existing file. It must still be complete, so new content may
    // replace it only once it has been written in full.
    EXPECT_EQ(ReadAll(old), oldBytes);
    ExpectNoTemporary({ QStringLiteral("Konstanz1.dcm") });

    // A large file on the full filesystem cannot be rewritten beside itself.
    const QString large = m_device + QStringLiteral("/Konstanz2.dcm");
    DicomFixture mid = big;
    // 900 * 900 * 2 = 1,620,000 bytes fit once but not twice: a second copy would need 3,240,000.
    // Rewriting needs that second copy while the old file is still there.
    mid.columns = mid.rows = 900;
    mid.pixels = DicomFixtureWriter::GrayPixels(900, 900, 1, 16, [](int x, int, int) { return std::uint32_t(x); });
    ASSERT_TRUE(DicomFixtureWriter::WriteFile(mid, large));
    const QByteArray largeBytes = ReadAll(large);
    DicomTagList changed;
    ASSERT_TRUE(ImageLoader::ReadDicomHeader(large, &changed).ok());
    // A real change, so the file has to be rewritten and the call cannot end early because nothing
    // differs.
    changed.SetTagString(0x0008, 0x0020, QStringLiteral("20240102"));
    EXPECT_EQ(DicomWriter::InjectTags(large, changed).code, ImagingCode::WriteFailed);
    EXPECT_FALSE(TDICOMToolsClass().AnonymizeDICOMFile(large));
    EXPECT_EQ(ReadAll(large), largeBytes);
    // The small file from before has to be still there as well, and neither failed rewrite may
    // leave its partial copy behind.
    ExpectNoTemporary({ QStringLiteral("Konstanz1.dcm"), QStringLiteral("Konstanz2.dcm") });

    // Room again: the same writes work, the program still running.
    ASSERT_TRUE(QFile::remove(large));
    EXPECT_TRUE(DicomWriter::Save(old, bitmap, 12, params.tags).ok());
    EXPECT_TRUE(ImageLoader::ReadDicomHeader(old, &changed).ok());
    ExpectNoTemporary({ QStringLiteral("Konstanz1.dcm") });
}

} // namespace
