/*
 * Builds DICOM files in memory from a field-by-field description and fills pixel buffers for them.
 * The image is first assembled uncompressed, then re-encoded by GDCM if the syntax is neither of
 * the two plain little-endian ones. The description's elements go into the data set after that,
 * and GDCM serialises the whole to bytes. The deflated syntax and the missing preamble are made
 * last, by editing those finished bytes. A failure travels up as an empty byte array with a
 * message.
 */
#include "DicomFixtureWriter.h"

#include <QFile>
#include <QSaveFile>

#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmLookupTable.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmTransferSyntax.h>

#include <zlib.h>

#include <cstring>
#include <sstream>

namespace {

gdcm::TransferSyntax::TSType TsOf(DicomFixture::Syntax syntax)
{
    using S = DicomFixture::Syntax;
    switch (syntax) {
    case S::ImplicitLittle:
        return gdcm::TransferSyntax::ImplicitVRLittleEndian;
    case S::ExplicitBig:
        return gdcm::TransferSyntax::ExplicitVRBigEndian;
    case S::JpegBaseline:
        return gdcm::TransferSyntax::JPEGBaselineProcess1;
    case S::JpegLossless:
        return gdcm::TransferSyntax::JPEGLosslessProcess14_1;
    case S::JpegLs:
        return gdcm::TransferSyntax::JPEGLSLossless;
    case S::Jpeg2000Lossless:
        return gdcm::TransferSyntax::JPEG2000Lossless;
    // Deflated shares the plain explicit syntax because Write lets GDCM produce an ordinary
    // explicit file and then has Deflate repack its bytes.
    case S::ExplicitLittle:
    case S::Deflated:
        break;
    }
    return gdcm::TransferSyntax::ExplicitVRLittleEndian;
}

// Each byte passes through quint8 because char may be signed: 0xFF would otherwise extend to a
// negative int and overwrite the upper byte when combined.
std::uint16_t Le16(const char* p) { return std::uint16_t(quint8(p[0]) | (quint8(p[1]) << 8)); }
std::uint32_t Le32(const char* p)
{
    return std::uint32_t(quint8(p[0])) | (std::uint32_t(quint8(p[1])) << 8) | (std::uint32_t(quint8(p[2])) << 16)
        | (std::uint32_t(quint8(p[3])) << 24);
}

// Tells which value representations have two reserved bytes and a 32-bit length in explicit
// encoding, giving a 12-byte element header instead of 8. Only two characters are compared, as vr
// points into the file bytes and has no terminator.
bool LongVr(const char* vr)
{
    static const char* const longVrs[] = { "OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV" };
    for (const char* k : longVrs) {
        if (vr[0] == k[0] && vr[1] == k[1])
            return true;
    }
    return false;
}

void Append16(QByteArray& out, std::uint16_t v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
// The low half goes first, so 0x00012345 is stored as 45 23 01 00.
void Append32(QByteArray& out, std::uint32_t v)
{
    Append16(out, std::uint16_t(v & 0xFFFF));
    Append16(out, std::uint16_t(v >> 16));
}

// Turns an explicit little-endian file into a deflated one: the meta header
// names the deflated syntax, the data set after it is raw deflate.
QByteArray Deflate(const QByteArray& file, QString* error)
{
    // The preamble takes 128 bytes and "DICM" four, so the first meta element starts at 132. The
    // meta header is explicit little-endian in every DICOM file, which lets this walk read it
    // without knowing the data set's syntax. It ends at the first element outside group 0002, and
    // pos is then the start of the data set.
    int pos = 132;
    QByteArray meta;
    while (pos + 8 <= file.size() && Le16(file.constData() + pos) == 0x0002) {
        const char* p = file.constData() + pos;
        const std::uint16_t element = Le16(p + 2);
        int header = 8;
        std::uint32_t length = Le16(p + 6);
        if (LongVr(p + 4)) {
            header = 12;
            length = Le32(p + 8);
        }
        QByteArray value = file.mid(pos + header, int(length));
        // The new UID has 22 characters, an even length, so it needs no padding byte.
        if (element == 0x0010)
            value = QByteArrayLiteral("1.2.840.10008.1.2.1.99");
        // The old group length is dropped because the longer UID makes it wrong; a new one is
        // built once the size of meta is known.
        if (element != 0x0000) {
            meta.append(p, 4);
            meta.append(p + 4, 2);
            if (header == 12) {
                Append16(meta, 0);
                Append32(meta, std::uint32_t(value.size()));
            } else {
                Append16(meta, std::uint16_t(value.size()));
            }
            meta.append(value);
        }
        // The step uses the length read from the file, not value.size(), which differs once the
        // UID has been replaced.
        pos += header + int(length);
    }
    QByteArray groupLength;
    Append16(groupLength, 0x0002);
    Append16(groupLength, 0x0000);
    groupLength.append("UL", 2);
    Append16(groupLength, 4);
    // The group length counts the bytes after its own element up to the end of the group, which is
    // exactly meta without these 12 bytes.
    Append32(groupLength, std::uint32_t(meta.size()));

    const QByteArray body = file.mid(pos);
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // Negative window bits make zlib write a raw deflate stream without its own header and
    // checksum, as the deflated DICOM syntax expects.
    if (deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        *error = QStringLiteral("deflateInit2 failed");
        return QByteArray();
    }
    // deflateBound gives the worst-case size for the settings above, so one deflate call with
    // Z_FINISH has room for the whole stream. It needs the initialised stream and therefore comes
    // after deflateInit2.
    QByteArray packed(int(deflateBound(&s, uLong(body.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    s.avail_in = uInt(body.size());
    s.next_out = reinterpret_cast<Bytef*>(packed.data());
    s.avail_out = uInt(packed.size());
    const int rc = deflate(&s, Z_FINISH);
    packed.resize(int(s.total_out));
    deflateEnd(&s);
    // Any result other than Z_STREAM_END means that the stream is incomplete, so nothing of it is
    // returned.
    if (rc != Z_STREAM_END) {
        *error = QStringLiteral("deflate failed");
        return QByteArray();
    }
    return file.left(132) + groupLength + meta + packed;
}

} // namespace

// The order matters: the image must be complete before it is converted, the converted image must
// be in the writer before the file is written, and byte edits come after that.
QByteArray DicomFixtureWriter::Write(const DicomFixture& f, QString* errorOut)
{
    QString localError;
    // With a local string as fallback, the code below and Deflate can set the message without
    // testing for null.
    QString* error = errorOut ? errorOut : &localError;
    gdcm::ImageWriter writer;
    gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
    // The third dimension exists only for multi-frame images; a single frame is described as a
    // plain 2D image.
    image->SetNumberOfDimensions(f.frames > 1 ? 3 : 2);
    image->SetDimension(0, unsigned(f.columns));
    image->SetDimension(1, unsigned(f.rows));
    if (f.frames > 1)
        image->SetDimension(2, unsigned(f.frames));
    // With 12 bits stored and no explicit value, the high bit becomes 11.
    const int highBit = f.highBit < 0 ? f.bitsStored - 1 : f.highBit;
    gdcm::PixelFormat format(std::uint16_t(f.samples), std::uint16_t(f.bitsAllocated), std::uint16_t(f.bitsStored),
                             std::uint16_t(highBit), f.isSigned ? 1 : 0);
    image->SetPixelFormat(format);
    image->SetPhotometricInterpretation(
        gdcm::PhotometricInterpretation::GetPIType(f.photometric.toLatin1().constData()));
    image->SetPlanarConfiguration(unsigned(f.planar));
    // This names the syntax of the pixels as supplied, not the one wanted in the end. Compressed
    // and big-endian targets start from explicit little-endian and are converted further down.
    image->SetTransferSyntax(f.syntax == DicomFixture::Syntax::ImplicitLittle
                                 ? gdcm::TransferSyntax::ImplicitVRLittleEndian
                                 : gdcm::TransferSyntax::ExplicitVRLittleEndian);
    gdcm::DataElement pixelData(gdcm::Tag(0x7FE0, 0x0010));
    pixelData.SetByteValue(reinterpret_cast<const char*>(f.pixels.data()), std::uint32_t(f.pixels.size()));
    pixelData.SetVR(f.bitsAllocated > 8 ? gdcm::VR::OW : gdcm::VR::OB);
    image->SetDataElement(pixelData);

    if (!f.paletteRed.empty()) {
        gdcm::SmartPointer<gdcm::LookupTable> lut = new gdcm::LookupTable;
        lut->Allocate(16);
        const std::vector<std::uint16_t>* channels[3] = { &f.paletteRed, &f.paletteGreen, &f.paletteBlue };
        for (int c = 0; c < 3; ++c) {
            const auto type = gdcm::LookupTable::LookupTableType(gdcm::LookupTable::RED + c);
            // InitializeLUT takes the number of entries and SetLUT the number of bytes, so 256
            // entries are passed on as 512 bytes. The table must be initialised first, since that
            // fixes the channel's size.
            lut->InitializeLUT(type, unsigned(channels[c]->size()), std::uint16_t(f.paletteFirstMapped), 16);
            lut->SetLUT(type, reinterpret_cast<const unsigned char*>(channels[c]->data()),
                        unsigned(channels[c]->size() * 2));
        }
        image->SetLUT(*lut);
    }

    // GDCM keeps rescale intercept and slope on the image itself, so these two elements are set
    // there as well as in the data set. Text that isn't a number is skipped here but still written
    // as an element below.
    for (const DicomFixture::Element& e : f.elements) {
        bool ok = false;
        const double v = QString::fromLatin1(e.value).trimmed().toDouble(&ok);
        if (ok && e.group == 0x0028 && e.element == 0x1052)
            image->SetIntercept(v);
        if (ok && e.group == 0x0028 && e.element == 0x1053)
            image->SetSlope(v);
    }

    const gdcm::TransferSyntax::TSType target = TsOf(f.syntax);
    // GDCM's JPEG 2000 encoder writes past its output buffer when the
    // codestream is larger than the raw frame: keep fixtures big enough.
    const std::size_t frameBytes = f.frames > 0 ? f.pixels.size() / std::size_t(f.frames) : 0;
    // A 64 x 64 frame with 8 bits has exactly 4096 bytes and passes; 32 x 32 with 16 bits has 2048
    // and is refused. Zero frames count as zero bytes and are refused too.
    if (f.syntax == DicomFixture::Syntax::Jpeg2000Lossless && frameBytes < 4096) {
        *error = QStringLiteral("JPEG 2000 fixtures need at least 4096 bytes per frame");
        return QByteArray();
    }
    if (target != gdcm::TransferSyntax::ExplicitVRLittleEndian && target != gdcm::TransferSyntax::ImplicitVRLittleEndian) {
        gdcm::ImageChangeTransferSyntax change;
        change.SetTransferSyntax(target);
        change.SetInput(*image);
        if (!change.Change()) {
            *error = QStringLiteral("GDCM could not change the transfer syntax");
            return QByteArray();
        }
        if (f.syntax == DicomFixture::Syntax::JpegBaseline && f.samples == 3) {
            // Baseline JPEG holds colour as YCbCr; say so, as real writers do.
            auto& output = const_cast<gdcm::Image&>(change.GetOutput());
            output.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::YBR_FULL_422);
            writer.SetImage(output);
        } else {
            writer.SetImage(change.GetOutput());
        }
    } else {
        writer.SetImage(*image);
    }

    gdcm::DataSet& ds = writer.GetFile().GetDataSet();
    // Replace overwrites an element with the same tag, so when the description lists a tag twice,
    // the later entry wins.
    for (const DicomFixture::Element& e : f.elements) {
        QByteArray value = e.value;
        // DICOM values have even length. UIDs and OB bytes are padded with a null and the rest
        // with a space: "1.2.3" becomes six bytes ending in a null.
        if (value.size() % 2)
            value.append(e.vr == QLatin1String("UI") || e.vr == QLatin1String("OB") ? '\0' : ' ');
        gdcm::DataElement de(gdcm::Tag(e.group, e.element));
        de.SetVR(gdcm::VR::GetVRType(e.vr.toLatin1().constData()));
        de.SetByteValue(value.constData(), std::uint32_t(value.size()));
        ds.Replace(de);
    }

    std::ostringstream out;
    writer.SetStream(out);
    if (!writer.Write()) {
        *error = QStringLiteral("GDCM could not write the file");
        return QByteArray();
    }
    const std::string text = out.str();
    QByteArray bytes(text.data(), qsizetype(text.size()));
    if (f.syntax == DicomFixture::Syntax::Deflated) {
        bytes = Deflate(bytes, error);
        if (bytes.isEmpty())
            return bytes;
    }
    // This cuts the preamble together with "DICM", leaving the meta header at offset 0. It has to
    // follow Deflate, which looks for that header at offset 132.
    if (!f.preamble)
        bytes.remove(0, 132);
    return bytes;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failed write leaves an
// existing file at this path as it was.
bool DicomFixtureWriter::WriteFile(const DicomFixture& fixture, const QString& path, QString* error)
{
    const QByteArray bytes = Write(fixture, error);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// Frames are the outermost loop and columns the innermost, so pixels lie row by row, frame after
// frame. Values are cut to the sample size: 300 in an 8-bit image is stored as 44.
std::vector<std::uint8_t> DicomFixtureWriter::GrayPixels(int columns, int rows, int frames, int bits,
                                                         const std::function<std::uint32_t(int, int, int)>& value)
{
    const std::size_t bytes = bits > 8 ? 2 : 1;
    std::vector<std::uint8_t> out(std::size_t(columns) * std::size_t(rows) * std::size_t(frames) * bytes);
    std::size_t i = 0;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x, ++i) {
                const std::uint32_t v = value(x, y, f);
                if (bytes == 2) {
                    const std::uint16_t v16 = std::uint16_t(v);
                    // i counts pixels, not bytes, hence the factor two. Copying the value keeps
                    // the host byte order that DicomFixture::pixels asks for.
                    std::memcpy(out.data() + 2 * i, &v16, 2);
                } else {
                    out[i] = std::uint8_t(v);
                }
            }
    return out;
}

// The three channels of a pixel lie side by side, which matches planar 0. With four columns, pixel
// (1, 2) of the first frame starts at byte 3 * (2 * 4 + 1) = 27.
std::vector<std::uint8_t> DicomFixtureWriter::ColourPixels(int columns, int rows, int frames,
                                                           const std::function<std::uint8_t(int, int, int, int)>& value)
{
    std::vector<std::uint8_t> out(std::size_t(columns) * std::size_t(rows) * std::size_t(frames) * 3);
    std::size_t i = 0;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                for (int c = 0; c < 3; ++c)
                    out[i++] = value(x, y, f, c);
    return out;
}
