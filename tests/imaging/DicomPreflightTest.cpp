/*
 * Feeds handmade and generated DICOM files to a structural check that runs without decoding
 * pixels, and to the image loader, which must refuse what the check refuses. A small byte builder
 * writes elements whose declared lengths need not match their content, and helpers add the meta
 * header or a deflated data set around them. Tables of named shapes then drive the tests:
 * truncated, contradictory, deeply nested, or inflating to hundreds of MiB. The last tests use
 * fixtures with real codestreams, first intact and then with single bytes changed.
 */
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/ImageLoader.h"

#include "tests/support/DicomFixtureWriter.h"
#include "tests/support/TestDataFolders.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Builds explicit little-endian element streams by hand, for shapes no
// writer would produce.
class Bytes {
public:
    // Low byte first, so 0x7FE0 is stored as E0 7F.
    Bytes& U16(std::uint16_t v)
    {
        m_data.append(char(v & 0xFF));
        m_data.append(char(v >> 8));
        return *this;
    }
    // The low half goes first, which together with the 16-bit order gives 78 56 34 12 for
    // 0x12345678.
    Bytes& U32(std::uint32_t v) { return U16(std::uint16_t(v & 0xFFFF)).U16(std::uint16_t(v >> 16)); }
    Bytes& Raw(const QByteArray& b)
    {
        m_data.append(b);
        return *this;
    }
    // Short-length element (US, UI, CS, ...).
    Bytes& Short(std::uint16_t g, std::uint16_t e, const char* vr, const QByteArray& value)
    {
        // The length is taken from the value and nothing is padded, so callers pass even lengths
        // themselves, as in "MONOCHROME2 " with its trailing space.
        return U16(g).U16(e).Raw(QByteArray(vr, 2)).U16(std::uint16_t(value.size())).Raw(value);
    }
    Bytes& Us(std::uint16_t g, std::uint16_t e, std::uint16_t v)
    {
        QByteArray b(2, '\0');
        b[0] = char(v & 0xFF);
        b[1] = char(v >> 8);
        return Short(g, e, "US", b);
    }
    // Long-length element header (OB, OW, SQ, UN, UT).
    Bytes& LongHeader(std::uint16_t g, std::uint16_t e, const char* vr, std::uint32_t length)
    {
        // Two reserved bytes follow the VR, then a 32-bit length. The value is left to the caller,
        // so the declared length can differ from what follows; the damaged shapes depend on that.
        return U16(g).U16(e).Raw(QByteArray(vr, 2)).U16(0).U32(length);
    }
    // Items have a tag and a length but no VR, even in explicit files. The length 0xFFFFFFFF means
    // undefined, and the item then runs to its end marker.
    Bytes& Item(std::uint32_t length) { return U16(0xFFFE).U16(0xE000).U32(length); }
    Bytes& ItemEnd() { return U16(0xFFFE).U16(0xE00D).U32(0); }
    Bytes& SequenceEnd() { return U16(0xFFFE).U16(0xE0DD).U32(0); }
    const QByteArray& Data() const { return m_data; }

private:
    QByteArray m_data;
};

QByteArray Meta(const QByteArray& transferSyntax)
{
    QByteArray ts = transferSyntax;
    // UIDs are padded to an even length with a zero byte: the 19 characters of the explicit
    // little-endian UID become 20.
    if (ts.size() % 2)
        ts.append('\0');
    Bytes body;
    // Built before the header because the group length counts these bytes: 8 of element header and
    // 20 of UID make 28.
    body.Short(0x0002, 0x0010, "UI", ts);
    Bytes meta;
    // The empty preamble and the four letters take 132 bytes, so the first meta element starts at
    // offset 132.
    meta.Raw(QByteArray(128, '\0')).Raw("DICM");
    QByteArray length(4, '\0');
    const std::uint32_t n = std::uint32_t(body.Data().size());
    std::memcpy(length.data(), &n, 4);
    meta.Short(0x0002, 0x0000, "UL", length);
    meta.Raw(body.Data());
    return meta.Data();
}

// Explicit little endian for native pixels, and JPEG 2000 lossless for the encapsulated shapes.
const QByteArray ExplicitLE = "1.2.840.10008.1.2.1";
const QByteArray J2k = "1.2.840.10008.1.2.4.90";

// A valid 4x4 8-bit image after the given meta header.
Bytes PixelModule(int rows = 4, int columns = 4, int samples = 1, int bits = 8)
{
    // Elements are added in ascending tag order and pixel data is left out, so callers append
    // their own. Any sample count but 3 keeps MONOCHROME2, which lets the shapes with 0 and 5
    // samples differ in that count alone. The high bit is one below the bit depth, 7 for 8 bits.
    Bytes b;
    b.Short(0x0008, 0x0060, "CS", "DX");
    b.Us(0x0028, 0x0002, std::uint16_t(samples));
    b.Short(0x0028, 0x0004, "CS", samples == 3 ? "RGB " : "MONOCHROME2 ");
    b.Us(0x0028, 0x0010, std::uint16_t(rows));
    b.Us(0x0028, 0x0011, std::uint16_t(columns));
    b.Us(0x0028, 0x0100, std::uint16_t(bits));
    b.Us(0x0028, 0x0101, std::uint16_t(bits));
    b.Us(0x0028, 0x0102, std::uint16_t(bits - 1));
    b.Us(0x0028, 0x0103, 0);
    return b;
}

// The 4 * 4 pixels of one byte fill the 16-byte value exactly and end the file. The shapes that
// cut bytes from the end count on this layout.
QByteArray ValidNative()
{
    Bytes b = PixelModule();
    b.LongHeader(0x7FE0, 0x0010, "OB", 16).Raw(QByteArray(16, char(7)));
    return Meta(ExplicitLE) + b.Data();
}

QByteArray RawDeflate(const QByteArray& data)
{
    z_stream s;
    // Zeroed allocator fields make zlib use its own allocation.
    std::memset(&s, 0, sizeof s);
    // Negative window bits give a raw stream without zlib header or checksum, the form a deflated
    // data set has.
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound is large enough for the whole output, so a single call with Z_FINISH completes the
    // stream.
    QByteArray out(int(deflateBound(&s, uLong(data.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(int(s.total_out));
    deflateEnd(&s);
    return out;
}

// The bytes come from a function, so each shape is built only when its test asks for it.
struct Shape {
    const char* name;
    std::function<QByteArray()> make;
    bool ok;
};

// Found by GoogleTest for failure messages, which would otherwise dump the raw bytes of the
// struct.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class DicomPreflightShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(DicomPreflightShapes, RefusesWhatGdcmWouldMishandle)
{
    const QByteArray bytes = GetParam().make();
    // The same bytes go to the check and then to the loader, so the two verdicts concern one
    // input.
    const DicomPreflight::Result result = DicomPreflight::CheckBytes(bytes);
    EXPECT_EQ(result.ok, GetParam().ok) << result.reason.toStdString();
    if (!result.ok) {
        EXPECT_FALSE(result.reason.isEmpty());
    }
    // The loader must refuse the same shapes without crashing.
    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult loaded = ImageLoader::LoadFromBytes(bytes, QStringLiteral("x.dcm"), &bitmap, &params, {});
    // Nothing is asked of the loader for accepted shapes: passing the check does not mean that
    // there is an image, as the shape without pixel data shows.
    if (!GetParam().ok) {
        EXPECT_FALSE(loaded.ok());
        EXPECT_FALSE(loaded.ErrorText().isEmpty());
        EXPECT_TRUE(bitmap.IsEmpty());
    }
}

QByteArray Nested(int depth)
{
    // With depth 2 this gives sequence, item, sequence, item, text, then the end markers from the
    // inside out. All lengths are undefined, so the reader has to follow the nesting and cannot
    // skip by length.
    Bytes inner;
    for (int i = 0; i < depth; ++i)
        inner.LongHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFFu).Item(0xFFFFFFFFu);
    inner.Short(0x0040, 0xA040, "CS", "TEXT");
    for (int i = 0; i < depth; ++i)
        inner.ItemEnd().SequenceEnd();
    Bytes b = PixelModule();
    Bytes all;
    // The sequences in group 0040 go between the image attributes in 0028 and the pixel data in
    // 7FE0, which keeps the tags ascending.
    all.Raw(b.Data()).Raw(inner.Data());
    all.LongHeader(0x7FE0, 0x0010, "OB", 16).Raw(QByteArray(16, '\0'));
    return Meta(ExplicitLE) + all.Data();
}

// The cuts are counted from the layout of the valid file. 140 is 132 plus the 8-byte header of the
// group length, so its value is gone. Taking off 16 + 5 removes the pixels and five of the twelve
// header bytes before them. The pair at 16 and 17 levels pins the nesting limit from both sides.
const Shape kShapes[] = {
    { "Valid", [] { return ValidNative(); }, true },
    { "Empty", [] { return QByteArray(); }, false },
    { "CutInsideMetaHeader", [] { return ValidNative().left(140); }, false },
    { "CutInsideElementHeader", [] { return ValidNative().left(ValidNative().size() - 16 - 5); }, false },
    { "PixelDataShort", [] { return ValidNative().left(ValidNative().size() - 1); }, false },
    { "LengthPastTheEnd",
      [] {
          Bytes b = PixelModule();
          // Declares almost 2 GiB and supplies four bytes.
          b.LongHeader(0x0009, 0x1010, "UT", 0x7FFFFFF0u).Raw("abcd");
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "TwoGigabytePixelLength",
      [] {
          Bytes b = PixelModule();
          // As a signed 32-bit number this length would be negative, so it also tests how lengths
          // are compared with the bytes left.
          b.LongHeader(0x7FE0, 0x0010, "OW", 0x80000000u).Raw(QByteArray(64, '\0'));
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "NestingSixteenDeep", [] { return Nested(16); }, true },
    { "NestingSeventeenDeep", [] { return Nested(17); }, false },
    { "UnclosedSequence",
      [] {
          Bytes b = PixelModule();
          // Neither the item nor the sequence is closed, and the data ends inside both.
          b.LongHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFFu).Item(0xFFFFFFFFu).Short(0x0040, 0xA040, "CS", "TEXT");
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "ItemLongerThanItsSequence",
      [] {
          Bytes b = PixelModule();
          // The item claims 40 bytes inside a sequence of 16, so the inner length has to be held
          // against the outer one and not only against the file.
          b.LongHeader(0x0040, 0xA730, "SQ", 16).Item(40).Short(0x0040, 0xA040, "CS", "TEXT");
          b.LongHeader(0x7FE0, 0x0010, "OB", 16).Raw(QByteArray(16, '\0'));
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "SamplesZero",
      [] {
          Bytes b = PixelModule(4, 4, 0);
          b.LongHeader(0x7FE0, 0x0010, "OB", 64).Raw(QByteArray(64, '\0'));
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "SamplesFive",
      [] {
          Bytes b = PixelModule(4, 4, 5);
          // 4 * 4 * 5 = 80 bytes, so the value fits the attributes and the sample count itself
          // must be the reason to refuse.
          b.LongHeader(0x7FE0, 0x0010, "OB", 80).Raw(QByteArray(80, '\0'));
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "AbsurdDimensions",
      [] {
          // 65535 * 65535 pixels of two bytes come to about 8.6 GB, more than 32-bit arithmetic
          // can hold, against a value of 64 bytes.
          Bytes b = PixelModule(65535, 65535, 1, 16);
          b.LongHeader(0x7FE0, 0x0010, "OW", 64).Raw(QByteArray(64, '\0'));
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "EncapsulatedWithoutFragments",
      [] {
          Bytes b = PixelModule();
          // The empty item is the offset table, not a fragment, so the sequence closes without any
          // image data.
          b.LongHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu).Item(0).SequenceEnd();
          return Meta(J2k) + b.Data();
      },
      false },
    { "EncapsulatedUnclosed",
      [] {
          Bytes b = PixelModule();
          // Offset table and fragment are present, but the sequence end is missing after them.
          b.LongHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu).Item(0).Item(4).Raw("abcd");
          return Meta(J2k) + b.Data();
      },
      false },
    { "InvalidVr",
      [] {
          Bytes b = PixelModule();
          // A short-form element that is well formed except for letters that are no DICOM VR.
          b.U16(0x0010).U16(0x0010).Raw("ZZ").U16(2).Raw("AB");
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "RowsWithWrongLength",
      [] {
          Bytes b;
          b.Short(0x0028, 0x0010, "US", "\x04\x00\x00\x00");
          b.LongHeader(0x7FE0, 0x0010, "OB", 16).Raw(QByteArray(16, '\0'));
          return Meta(ExplicitLE) + b.Data();
      },
      false },
    { "UnknownTransferSyntax", [] { return Meta("1.2.3.4") + PixelModule().Data(); }, false },
    { "DeflatedValid",
      [] {
          Bytes b = PixelModule();
          b.LongHeader(0x7FE0, 0x0010, "OB", 16).Raw(QByteArray(16, char(3)));
          return Meta("1.2.840.10008.1.2.1.99") + RawDeflate(b.Data());
      },
      true },
    { "DeflatedCut",
      [] {
          Bytes b = PixelModule();
          b.LongHeader(0x7FE0, 0x0010, "OB", 16).Raw(QByteArray(16, char(3)));
          // Half a stream still inflates to some correct data, so the missing end has to be
          // noticed as well.
          const QByteArray packed = RawDeflate(b.Data());
          return Meta("1.2.840.10008.1.2.1.99") + packed.left(packed.size() / 2);
      },
      false },
    { "DeflatedGarbage", [] { return Meta("1.2.840.10008.1.2.1.99") + QByteArray(200, char(0xFF)); }, false },
    { "TransferSyntaxTwice",
      [] {
          // GDCM reads the data set in the first syntax named (big endian here).
          Bytes big;
          // The size 20 takes in the literal's closing zero byte, which serves as the padding of
          // the 19 characters.
          big.Short(0x0002, 0x0010, "UI", QByteArray("1.2.840.10008.1.2.2", 20));
          QByteArray bytes = ValidNative();
          bytes.insert(132 + 12, big.Data()); // after the group length, before the second
          return bytes;
      },
      false },
    { "NoMetaImplicit",
      [] {
          // (0008,0060) CS "DX" implicit, then rows/columns... not a whole image: no pixel data.
          Bytes b;
          // Implicit form: the tag is followed directly by a 32-bit length, with no VR. There is
          // no preamble or meta header either, and the check still accepts the data.
          b.U16(0x0008).U16(0x0060).U32(2).Raw("DX");
          return b.Data();
      },
      true },
};

INSTANTIATE_TEST_SUITE_P(Shapes, DicomPreflightShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DicomPreflight, DeflateBombIsRefusedAtTheInflateLimit)
{
    // 640 MiB of zeros as a pixel value: inflates past the limit.
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // Run-length matching at the lowest level is quick and still shrinks runs of zeros well.
    deflateInit2(&s, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE);
    Bytes head = PixelModule(16384, 16384, 1, 8);
    // 0x28000000 is 640 * 2^20 and equals what the loop below writes, so the declared length is
    // true and only the size can be at fault.
    head.LongHeader(0x7FE0, 0x0010, "OW", 0x28000000u);
    QByteArray packed;
    std::vector<char> zeros(1 << 20, 0);
    std::vector<char> out(1 << 20);
    // Hands one block to the open stream and collects output through a reused buffer. A completely
    // filled buffer means more may be waiting, so the loop ends only when some space is left.
    auto pump = [&](const char* data, std::size_t size, int flush) {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        s.avail_in = uInt(size);
        do {
            s.next_out = reinterpret_cast<Bytef*>(out.data());
            s.avail_out = uInt(out.size());
            deflate(&s, flush);
            packed.append(out.data(), qsizetype(out.size() - s.avail_out));
        } while (s.avail_out == 0);
    };
    pump(head.Data().constData(), std::size_t(head.Data().size()), Z_NO_FLUSH);
    // Only the last of the 640 rounds finishes the stream; finishing earlier would end it before
    // the declared length is reached.
    for (int i = 0; i < 640; ++i)
        pump(zeros.data(), zeros.size(), i == 639 ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&s);
    // Confirms that the input is small, so that the refusal must come from inflating it.
    ASSERT_LT(packed.size(), 4 << 20);
    const DicomPreflight::Result result = DicomPreflight::CheckBytes(Meta("1.2.840.10008.1.2.1.99") + packed);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.reason.isEmpty());
}

// Writes a deflated-explicit file whose data set is `head`, then `bulk`
// zero bytes, then `tail`, deflating as it goes so that hundreds of MiB
// need only a few MiB of memory and the file stays below a megabyte or two.
QByteArray DeflatedWithZeros(const QByteArray& head, std::uint64_t bulk, const QByteArray& tail)
{
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // Zeros dominate here, so matching only runs costs little size and saves much time.
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE);
    QByteArray packed;
    std::vector<char> out(1 << 20);
    auto pump = [&](const char* data, std::size_t size, int flush) {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        s.avail_in = uInt(size);
        do {
            s.next_out = reinterpret_cast<Bytef*>(out.data());
            s.avail_out = uInt(out.size());
            deflate(&s, flush);
            packed.append(out.data(), qsizetype(out.size() - s.avail_out));
        } while (s.avail_out == 0);
    };
    // One shared block of 1 MiB is fed again and again, so the bulk itself never exists in memory.
    const std::vector<char> zeros(1 << 20, 0);
    pump(head.constData(), std::size_t(head.size()), Z_NO_FLUSH);
    // The last piece is cut to what remains, and a bulk of 0 skips the loop. The element header
    // for these zeros has to be the end of the head, with the same length.
    for (std::uint64_t done = 0; done < bulk;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(zeros.size(), bulk - done));
        pump(zeros.data(), n, Z_NO_FLUSH);
        done += n;
    }
    // Runs even for an empty tail, because this call is what writes the end of the stream.
    pump(tail.constData(), std::size_t(tail.size()), Z_FINISH);
    deflateEnd(&s);
    return Meta("1.2.840.10008.1.2.1.99") + packed;
}

QByteArray SmallPixels()
{
    Bytes b;
    // Sixteen bytes match the default 4 by 4 image, so a file with this ending has valid pixels
    // and only its bulk is out of bounds.
    b.LongHeader(0x7FE0, 0x0010, "OB", 16).Raw(QByteArray(16, char(7)));
    return b.Data();
}

struct Bomb {
    const char* name;
    std::function<QByteArray()> make;
};

void PrintTo(const Bomb& b, std::ostream* os) { *os << b.name; }

class DeflateBombs : public ::testing::TestWithParam<Bomb> {};

// Each inflates far past what the program may hold; each must be refused
// as damaged before the bulk is held in memory, and the next file loads.
TEST_P(DeflateBombs, AreRefusedAsDamagedAndTheNextFileLoads)
{
    const QByteArray bomb = GetParam().make();
    // Small input is part of the case: the size on disk gives no hint of the inflated size.
    EXPECT_LT(bomb.size(), 2 << 20);
    // The second argument asks for an inflated copy, which must stay empty on refusal, with no
    // partial result handed out.
    const DicomPreflight::Result result = DicomPreflight::CheckBytes(bomb, true);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.inflatedFile.isEmpty());
    // The reason is shown to users in German; this word says that the file is damaged.
    EXPECT_TRUE(result.reason.contains(QStringLiteral("beschädigt"))) << result.reason.toStdString();

    PixelBitmap bitmap;
    ImageParams params;
    const ImagingResult loaded = ImageLoader::LoadFromBytes(bomb, QStringLiteral("bomb.dcm"), &bitmap, &params, {});
    EXPECT_EQ(loaded.code, ImagingCode::FormatIncorrect);
    EXPECT_TRUE(loaded.ErrorText().startsWith(QStringLiteral("Die Datei ist beschädigt"))) << loaded.ErrorText().toStdString();
    EXPECT_TRUE(bitmap.IsEmpty());

    // Reuses the bitmap and parameters of the refused load, so anything left over from it would
    // show in this one.
    const ImagingResult next = ImageLoader::LoadFromBytes(ValidNative(), QStringLiteral("next.dcm"), &bitmap, &params, {});
    EXPECT_TRUE(next.ok()) << next.ErrorText().toStdString();
    EXPECT_EQ(bitmap.Width(), 4);
}

const Bomb kBombs[] = {
    // A private OB value of 520 MiB in a file of about half a megabyte.
    { "PrivateValuePastTheWhole",
      [] {
          Bytes b = PixelModule();
          // The shift gives the length in bytes, 520 MiB, and the zeros written after the header
          // match it.
          b.LongHeader(0x0009, 0x1010, "OB", 520u << 20);
          return DeflatedWithZeros(b.Data(), std::uint64_t(520) << 20, SmallPixels());
      } },
    // 100 MiB besides the pixel data: below the whole, past the non-pixel limit.
    { "PrivateValuePastTheNonPixelLimit",
      [] {
          Bytes b = PixelModule();
          b.LongHeader(0x0009, 0x1010, "OB", 100u << 20);
          return DeflatedWithZeros(b.Data(), std::uint64_t(100) << 20, SmallPixels());
      } },
    // Many values of 1 MiB each, none large on its own.
    { "ManyValuesPastTheNonPixelLimit",
      [] {
          Bytes b = PixelModule();
          QByteArray all = b.Data();
          Bytes value;
          value.LongHeader(0x0009, 0x1010, "OB", 1u << 20).Raw(QByteArray(1 << 20, '\0'));
          // Seventy values of 1 MiB pass the limit only in total, so the sizes have to be added up
          // over the whole data set. These go in as the head, and the bulk is 0.
          for (int i = 0; i < 70; ++i)
              all.append(value.Data());
          return DeflatedWithZeros(all, 0, SmallPixels());
      } },
    // A sequence of undefined length whose items hold the bulk.
    { "SequenceItemsPastTheNonPixelLimit",
      [] {
          Bytes b = PixelModule();
          b.LongHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFFu).Item(0xFFFFFFFFu);
          // The value sits inside an open item, so bytes in nested elements must count towards the
          // same total.
          b.LongHeader(0x0009, 0x1010, "OB", 80u << 20);
          Bytes tail;
          // Closes the item and the sequence after the zeros; without it the file would be refused
          // as unclosed rather than for its size.
          tail.ItemEnd().SequenceEnd();
          return DeflatedWithZeros(b.Data(), std::uint64_t(80) << 20, tail.Data() + SmallPixels());
      } },
    // A pixel value declared past the whole.
    { "PixelValuePastTheWhole",
      [] {
          Bytes b = PixelModule(16384, 16384, 1, 8);
          // The image needs 16384 * 16384 = 256 MiB but the value declares 600 MiB. It is the last
          // element, so the tail is empty.
          b.LongHeader(0x7FE0, 0x0010, "OB", 600u << 20);
          return DeflatedWithZeros(b.Data(), std::uint64_t(600) << 20, QByteArray());
      } },
};

INSTANTIATE_TEST_SUITE_P(Inflate, DeflateBombs, ::testing::ValuesIn(kBombs),
                         [](const auto& info) { return std::string(info.param.name); });

// Pixel bytes count against the whole only: a deflated image of 80 MiB
// passes, and its inflated copy is an explicit little-endian file that the
// walk reads alike.
TEST(DicomPreflight, DeflatedPixelsPastTheNonPixelLimitPassAsAnExplicitCopy)
{
    // 10240 * 8192 pixels of one byte are exactly 80 MiB, more than the 70 MiB of private values
    // refused above.
    Bytes b = PixelModule(10240, 8192, 1, 8);
    b.LongHeader(0x7FE0, 0x0010, "OB", 80u << 20);
    const QByteArray file = DeflatedWithZeros(b.Data(), std::uint64_t(80) << 20, QByteArray());
    const DicomPreflight::Result deflated = DicomPreflight::CheckBytes(file, true);
    ASSERT_TRUE(deflated.ok) << deflated.reason.toStdString();
    // The result names the syntax of the file as given, while the copy names its own further down.
    EXPECT_EQ(deflated.transferSyntax, QStringLiteral("1.2.840.10008.1.2.1.99"));
    ASSERT_FALSE(deflated.inflatedFile.isEmpty());
    // Without the second argument the file is checked just the same, but no copy is handed out.
    EXPECT_TRUE(DicomPreflight::CheckBytes(file).inflatedFile.isEmpty());

    const DicomPreflight::Result copy = DicomPreflight::CheckBytes(deflated.inflatedFile);
    ASSERT_TRUE(copy.ok) << copy.reason.toStdString();
    EXPECT_EQ(copy.transferSyntax, QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_TRUE(copy.hasPreamble);
    // The offset reported for a deflated file refers to the inflated copy, so it must be used with
    // the copy and not with the packed bytes.
    EXPECT_EQ(copy.pixelDataOffset, deflated.pixelDataOffset);
    // The offset points at the pixel data tag itself, not at its value: (7FE0,0010) in
    // little-endian order.
    EXPECT_EQ(deflated.inflatedFile.mid(qsizetype(copy.pixelDataOffset), 4), QByteArray("\xE0\x7F\x10\x00", 4));
}

TEST(DicomPreflight, FixturesOfEverySyntaxPassAndReportTheirFacts)
{
    TestDataFolders folders;
    for (auto syntax : { DicomFixture::Syntax::ImplicitLittle, DicomFixture::Syntax::ExplicitLittle,
                         DicomFixture::Syntax::ExplicitBig, DicomFixture::Syntax::Deflated,
                         DicomFixture::Syntax::JpegLossless, DicomFixture::Syntax::JpegLs,
                         DicomFixture::Syntax::Jpeg2000Lossless }) {
        DicomFixture f;
        f.columns = f.rows = 64;
        f.syntax = syntax;
        // A gradient in 16-bit samples, with values from 0 to 126.
        f.pixels = DicomFixtureWriter::GrayPixels(64, 64, 1, 16, [](int x, int y, int) { return std::uint32_t(x + y); });
        const QByteArray bytes = DicomFixtureWriter::Write(f);
        const DicomPreflight::Result fromBytes = DicomPreflight::CheckBytes(bytes);
        EXPECT_TRUE(fromBytes.ok) << int(syntax) << " " << fromBytes.reason.toStdString();
        EXPECT_TRUE(fromBytes.hasPreamble);
        EXPECT_TRUE(fromBytes.hasPixelData);
        EXPECT_FALSE(fromBytes.transferSyntax.isEmpty());
        const QString path = folders.WriteFile(QStringLiteral("f%1.dcm").arg(int(syntax)), bytes);
        const DicomPreflight::Result fromFile = DicomPreflight::CheckFile(path);
        EXPECT_TRUE(fromFile.ok);
        // Checking from disk must agree with checking from memory, down to the pixel offset.
        EXPECT_EQ(fromFile.pixelDataOffset, fromBytes.pixelDataOffset);
    }
    // A missing file is an ordinary refusal, not an exception.
    EXPECT_FALSE(DicomPreflight::CheckFile(folders.Root() + QStringLiteral("/missing.dcm")).ok);
}

} // namespace

namespace {

// Codestream headers that GDCM's decoders would abort on or misread.
TEST(DicomPreflight, DamagedOrMismatchedCodestreamHeadersAreRefused)
{
    DicomFixture f;
    f.columns = f.rows = 64;
    f.pixels = DicomFixtureWriter::GrayPixels(64, 64, 1, 16, [](int x, int y, int) { return std::uint32_t(x * 7 + y); });
    for (auto syntax : { DicomFixture::Syntax::JpegLossless, DicomFixture::Syntax::JpegLs }) {
        f.syntax = syntax;
        const QByteArray good = DicomFixtureWriter::Write(f);
        // The unchanged file has to pass, so each refusal below comes from the one byte that was
        // altered.
        ASSERT_TRUE(DicomPreflight::CheckBytes(good).ok);
        // An unknown marker in place of the first table after the frame header.
        QByteArray damaged = good;
        // Finds the start of the image together with the first byte of the next marker, which the
        // offsets below take to be the frame header.
        const qsizetype soi = damaged.indexOf(QByteArray("\xFF\xD8\xFF", 3));
        ASSERT_GT(soi, 0);
        // The two bytes after the marker hold the segment length, high byte first, and count
        // themselves.
        const qsizetype frameLength = (quint8(damaged[soi + 4]) << 8) | quint8(damaged[soi + 5]);
        // The next marker begins right after the segment, and its second byte is the code. With a
        // length of 11 that is 4 + 11 + 1 = 16 bytes after the start.
        damaged[soi + 4 + frameLength + 1] = char(0x01);
        EXPECT_FALSE(DicomPreflight::CheckBytes(damaged).ok) << int(syntax);
        // A frame header whose size disagrees with Rows.
        QByteArray mismatch = good;
        // This is the high byte of the frame's height: 64 is stored as 00 40, and 01 40 reads as
        // 320 while Rows still says 64.
        mismatch[soi + 7] = char(0x01);
        EXPECT_FALSE(DicomPreflight::CheckBytes(mismatch).ok) << int(syntax);
    }
    f.syntax = DicomFixture::Syntax::Jpeg2000Lossless;
    QByteArray j2k = DicomFixtureWriter::Write(f);
    // The start of the codestream and the size marker follow each other directly, so the pair is a
    // distinctive pattern to search for.
    const qsizetype siz = j2k.indexOf(QByteArray("\xFF\x4F\xFF\x51", 4));
    ASSERT_GT(siz, 0);
    // The width takes bytes 8 to 11 from here, high byte first, so changing the last one turns 64
    // into 127 against 64 columns.
    j2k[siz + 11] = char(0x7F); // width in the SIZ marker
    EXPECT_FALSE(DicomPreflight::CheckBytes(j2k).ok);
}

} // namespace
