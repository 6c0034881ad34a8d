/*
 * Turns a picture, given as bytes or as a path, into a PixelBitmap and its ImageParams. Decode
 * looks at the content first: DICOM goes to LoadDicom and DicomDecoder, JPEG 2000 to its own
 * decoder, and the rest to Qt's image reader in LoadWithQt. DicomDecoder reads the header, fetches
 * one frame as raw bytes and converts it as gray, colour or palette. In Display mode, gray deeper
 * than 8 bits is reduced to 8. Cancellation is polled between the long steps, and a failed decode
 * leaves the bitmap empty.
 */
#include "imaging/decoder/ImageDecoder.h"

#include "imaging/io/DicomHeaderReader.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/GrayDisplayTable.h"
#include "imaging/io/ImageLimits.h"
#include "imaging/decoder/Jpeg2000Decoder.h"
#include "imaging/decoder/PixelModuleImage.h"
#include "imaging/io/TiffPhotometric.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <streambuf>
#include <vector>

namespace {

using namespace DicomHeaderReader;

ImagingResult Fail(ImagingCode code, const QString& detail = QString()) { return ImagingResult::Failure(code, detail); }

// The cancel flag is optional; without one a decode cannot be cancelled.
bool Cancelled(const ImageLoader::Options& options) { return options.cancel && options.cancel->load(); }

// Qt's error texts are English: they go to the log, never into a message.
QString TechnicalOnly(QString* technical, const QString& text)
{
    // Stores the text for the log and returns an empty string, so a call can stand directly where
    // Fail expects its detail.
    if (technical)
        *technical = text;
    return QString();
}

// --- pixel conversion ---------------------------------------------------

// Stored values to unsigned: shift the stored bits down, mask the rest,
// sign-extend and offset signed data by 2^(bitsStored - 1). The bulk goes
// 16 bytes at a time in vector registers (GCC's vector extensions: the
// build's -O2 does not vectorise a loop of unknown length by itself).
template <typename T>
void NormaliseGray(T* values, std::size_t count, const DicomHeader& h)
{
    // Distance of the lowest stored bit from bit 0. With 12 bits stored and high bit 11 it is 0;
    // with high bit 15 it is 4.
    const unsigned shift = unsigned(std::max(0, h.highBit + 1 - h.bitsStored));
    // 12 stored bits give 0x0FFF. 32 has its own case because shifting a 32-bit value by 32 is
    // undefined.
    const std::uint32_t mask = h.bitsStored >= 32 ? 0xFFFFFFFFu : ((std::uint32_t(1) << h.bitsStored) - 1);
    const T signBit = T(std::uint32_t(1) << (h.bitsStored - 1));
    const T typeMask = T(mask);
    // Flipping the sign bit of a two's complement value equals adding half the range. For 12 bits,
    // 0x800 (-2048) becomes 0, 0 becomes 2048 and 0x7FF (2047) becomes 4095, so the order of the
    // values is kept.
    const T flip = h.isSigned ? signBit : T(0);
    // For 16-bit T and 16 stored bits, 0x10000 >> 16 is 1 and the loop is skipped. For 12 stored
    // bits, 0x1000 >> 16 is 0 and the values are masked. The sum is 64-bit so that a full 32-bit
    // mask does not wrap to 0.
    if (!h.isSigned && shift == 0 && (std::uint64_t(mask) + 1) >> (8 * sizeof(T)) != 0)
        return; // every bit of T is a stored bit: nothing changes
    // Such a shift leaves no stored bits, so the value is 0 before the flip. It must not reach the
    // vector code, where shifting a lane by its full width is undefined.
    if (shift >= 8 * sizeof(T)) {
        std::fill(values, values + count, flip);
        return;
    }
    typedef T Lanes __attribute__((vector_size(16)));
    constexpr std::size_t PerVector = 16 / sizeof(T);
    std::size_t i = 0;
    for (; i + PerVector <= count; i += PerVector) {
        Lanes v;
        // Copied in and out because `values` need not be aligned to 16 bytes.
        std::memcpy(&v, values + i, sizeof v);
        v = ((v >> shift) & typeMask) ^ flip;
        std::memcpy(values + i, &v, sizeof v);
    }
    // Handles the values that do not fill a vector: with 16-bit values there are 8 to a vector, so
    // 1003 values leave 3 for this loop.
    for (; i < count; ++i)
        values[i] = T(((values[i] >> shift) & typeMask) ^ flip);
}

// Swaps in place, pair by pair; an odd last byte is left alone.
void SwapBytes16(std::uint8_t* data, std::size_t bytes)
{
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(data[i], data[i + 1]);
}

// Rounds before clamping, so 254.6 gives 255, 300 gives 255 and -3 gives 0.
std::uint8_t Clamp8(double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Full-range conversion in place on interleaved 8-bit triples. Chroma is centred on 128, so a
// pixel (y, 128, 128) becomes the gray (y, y, y). The inputs are copied out first because p[0] is
// overwritten before the other two are computed.
void YbrToRgb(std::uint8_t* p, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, p += 3) {
        const double y = p[0];
        const double cb = p[1] - 128.0;
        const double cr = p[2] - 128.0;
        p[0] = Clamp8(y + 1.402 * cr);
        p[1] = Clamp8(y - 0.344136 * cb - 0.714136 * cr);
        p[2] = Clamp8(y + 1.772 * cb);
    }
}

void YbrPartialToRgb(std::uint8_t* p, std::size_t pixels)
{
    for (std::size_t i = 0; i < pixels; ++i, p += 3) {
        // Partial-range luma runs from 16 to 235 and is stretched to the full scale: 16 gives 0,
        // and 235 gives 1.1644 * 219, about 255.
        const double y = 1.1644 * (p[0] - 16.0);
        const double cb = p[1] - 128.0;
        const double cr = p[2] - 128.0;
        p[0] = Clamp8(y + 1.5960 * cr);
        p[1] = Clamp8(y - 0.3918 * cb - 0.8130 * cr);
        p[2] = Clamp8(y + 2.0172 * cb);
    }
}

// The raw bytes of one frame, as the header lays them out.
struct RawFrame {
    // Not owned: it points into the bitmap or into Load's temporary buffer, and is valid only as
    // long as that memory is.
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    QString photometric; // may differ from the header after a codec converted colour
    // 0 means samples interleaved by pixel, 1 means one plane after the other. The codec's report
    // replaces the header's value here as well.
    int planar = 0;
};

// Decodes one frame of a DICOM file that has passed the preflight. Load sets the header, frame
// index and syntax flags that the other methods read, so it has to run first. Input, preflight
// result and options are held by reference and must outlive the object.
class DicomDecoder {
public:
    DicomDecoder(const DicomInput& input, const DicomPreflight::Result& pre, const ImageLoader::Options& options)
        : m_input(input)
        , m_pre(pre)
        , m_options(options)
    {
    }

    ImagingResult Load(PixelBitmap* bitmap, ImageParams* params);

private:
    ImagingResult DecodeFrame(std::uint8_t* target, std::size_t size, RawFrame* raw);
    ImagingResult ReadNativeFrame(std::uint8_t* target, std::size_t size);
    ImagingResult ToGray(RawFrame& raw, std::vector<std::uint8_t>& temp, PixelBitmap* bitmap, ImageParams* params);
    ImagingResult ToColour(RawFrame& raw, PixelBitmap* bitmap);
    ImagingResult ToPalette(const RawFrame& raw, const gdcm::DataSet& ds, PixelBitmap* bitmap);

    ImagingResult DecodeJpeg2000Fragments(const gdcm::DataElement& pixels, std::uint8_t* target, std::size_t size,
                                          RawFrame* raw);

    std::size_t FrameBytes() const
    {
        const std::size_t pixels = std::size_t(m_h.rows) * std::size_t(m_h.columns);
        const std::size_t bytes = std::size_t(m_h.bitsAllocated / 8);
        // Native 4:2:2 stores four samples for two pixels, while a codec hands back three for each
        // pixel. A 512 x 512 frame at 8 bits takes 524288 bytes native and 786432 decoded. The
        // answer depends on m_native, which must be set before the call.
        if (m_h.photometric == QLatin1String("YBR_FULL_422") || m_h.photometric == QLatin1String("YBR_PARTIAL_422"))
            return m_native ? pixels * 2 * bytes : pixels * 3 * bytes;
        return pixels * std::size_t(m_h.samples) * bytes;
    }

    const DicomInput& m_input;
    const DicomPreflight::Result& m_pre;
    const ImageLoader::Options& m_options;
    DicomHeader m_h;
    bool m_native = false;
    bool m_bigEndian = false;
    int m_frame = 0;
    gdcm::DataSet m_header;
};

// Copies one uncompressed frame straight from the input, without a GDCM parse, using the pixel
// data offset found by the preflight.
ImagingResult DicomDecoder::ReadNativeFrame(std::uint8_t* target, std::size_t size)
{
    // The value follows the element header: 12 bytes explicit, 8 implicit.
    const bool implicitVr = m_pre.transferSyntax == QLatin1String("1.2.840.10008.1.2") || m_pre.transferSyntax.isEmpty();
    std::uint64_t offset = m_pre.pixelDataOffset + (implicitVr ? 8 : 12);
    if (m_pre.transferSyntax.isEmpty()) {
        // No meta header: the syntax is the walk's guess; look at the VR.
        char vr[2] = { 0, 0 };
        // The VR letters are bytes 4 and 5 of the element, after the 4-byte tag. If they cannot be
        // read, vr stays zero and the implicit offset stands.
        if (m_input.bytes) {
            if (m_pre.pixelDataOffset + 6 <= std::uint64_t(m_input.bytes->size()))
                std::memcpy(vr, m_input.bytes->constData() + m_pre.pixelDataOffset + 4, 2);
        } else {
            QFile f(m_input.path);
            if (f.open(QIODevice::ReadOnly) && f.seek(qint64(m_pre.pixelDataOffset + 4)))
                f.read(vr, 2);
        }
        // OB or OW can only be there in explicit VR, whose value starts 12 bytes in; otherwise
        // those bytes belong to the implicit length.
        if ((vr[0] == 'O' && (vr[1] == 'B' || vr[1] == 'W')))
            offset = m_pre.pixelDataOffset + 12;
    }
    // Frames lie one after the other. For 512 x 512 at 16 bits, frame 2 starts 2 * 524288 =
    // 1048576 bytes after the first.
    offset += std::uint64_t(m_frame) * size;
    if (m_input.bytes) {
        // The whole frame must lie inside the array; a shorter one is reported as incomplete and
        // not filled up.
        if (offset + size > std::uint64_t(m_input.bytes->size()))
            return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Bilddaten sind unvollständig."));
        std::memcpy(target, m_input.bytes->constData() + offset, size);
    } else {
        QFile f(m_input.path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(qint64(offset)))
            return Fail(ImagingCode::ReadFailed);
        std::size_t done = 0;
        while (done < size) {
            // Reads at most 16 MiB at a time and goes on after short reads. Reaching the end
            // before `size` bytes means an incomplete frame.
            const qint64 n = f.read(reinterpret_cast<char*>(target + done), qint64(std::min<std::size_t>(size - done, 1 << 24)));
            if (n <= 0)
                return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Bilddaten sind unvollständig."));
            done += std::size_t(n);
        }
    }
    // Brings 16-bit samples into the byte order of the other syntaxes, which the later 16-bit
    // reads rely on. Single bytes have no order to change.
    if (m_bigEndian && m_h.bitsAllocated == 16)
        SwapBytes16(target, size);
    return ImagingResult::Success();
}

// GDCM's JPEG 2000 codec writes past its buffer on some damaged codestreams
// (found by fuzzing), so these frames go through our own bounds-checked decoder.
ImagingResult DicomDecoder::DecodeJpeg2000Fragments(const gdcm::DataElement& pixels, std::uint8_t* target,
                                                    std::size_t size, RawFrame* raw)
{
    const ImagingResult undecodable
        = Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Bilddaten konnten nicht dekodiert werden."));
    // Null when the pixel data is not stored in fragments, which contradicts the compressed
    // syntax, so the frame is refused.
    const gdcm::SequenceOfFragments* fragments = pixels.GetSequenceOfFragments();
    if (!fragments || fragments->GetNumberOfFragments() == 0)
        return undecodable;
    const std::size_t count = fragments->GetNumberOfFragments();
    std::vector<std::uint8_t> stream;
    const auto append = [&stream](const gdcm::Fragment& fragment) {
        const gdcm::ByteValue* value = fragment.GetByteValue();
        if (!value || !value->GetPointer())
            return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value->GetPointer());
        stream.insert(stream.end(), bytes, bytes + value->GetLength());
        return true;
    };
    // With a single frame the fragments are pieces of one codestream, so they are joined in their
    // stored order.
    if (m_h.frames <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            if (!append(fragments->GetFragment(unsigned(i))))
                return undecodable;
    } else if (count == std::size_t(m_h.frames)) {
        // As many fragments as frames means one for each, so the frame index is also the fragment
        // index.
        if (!append(fragments->GetFragment(unsigned(m_frame))))
            return undecodable;
    } else {
        // Frames split over several fragments each: not written by any program we read from.
        return Fail(ImagingCode::NotSupported,
                    QStringLiteral("Mehrteilige JPEG-2000-Einzelbilder werden nicht unterstützt."));
    }
    const ImagingResult r = DecodeJpeg2000Frame(stream.data(), stream.size(), m_options.cancel, m_h.columns, m_h.rows,
                                                m_h.samples, m_h.bitsAllocated / 8, target, size);
    // Cancelled and NotSupported keep their meaning for the caller; other failures become the
    // general message about undecodable data.
    if (!r)
        return r.code == ImagingCode::Cancelled || r.code == ImagingCode::NotSupported ? r : undecodable;
    // The codestream's colour transform is undone by the decoder.
    if (m_h.samples == 3 && raw->photometric.startsWith(QLatin1String("YBR_")))
        raw->photometric = QStringLiteral("RGB");
    raw->planar = 0;
    return ImagingResult::Success();
}

// Fills `target` with one frame by one of three ways: a native copy, our JPEG 2000 decoder, or
// GDCM for the remaining syntaxes. `raw` starts with the header's colour and layout and is
// corrected where a codec delivers something else, so conversions must go by `raw`.
ImagingResult DicomDecoder::DecodeFrame(std::uint8_t* target, std::size_t size, RawFrame* raw)
{
    raw->data = target;
    raw->size = size;
    raw->photometric = m_h.photometric;
    raw->planar = m_h.planar;
    if (m_native)
        return ReadNativeFrame(target, size);

    const ImagingResult undecodable
        = Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Bilddaten konnten nicht dekodiert werden."));
    DicomInput::Stream s;
    if (!m_input.Open(&s))
        return Fail(ImagingCode::ReadFailed);
    const QString& ts = m_pre.transferSyntax;
    if (ts == QLatin1String("1.2.840.10008.1.2.4.90") || ts == QLatin1String("1.2.840.10008.1.2.4.91")) {
        // Not even gdcm::ImageReader: it parses the codestream header with the same codec.
        try {
            gdcm::Reader reader;
            reader.SetStream(*s.stream);
            if (!reader.Read())
                return undecodable;
            const gdcm::DataSet& ds = reader.GetFile().GetDataSet();
            const gdcm::Tag pixelData(0x7fe0, 0x0010);
            if (!ds.FindDataElement(pixelData))
                return undecodable;
            return DecodeJpeg2000Fragments(ds.GetDataElement(pixelData), target, size, raw);
        } catch (const std::exception&) {
            return undecodable;
        }
    }
    try {
        PixelModuleImage reader;
        if (!reader.Read(*s.stream))
            return undecodable;
        // GetBuffer takes no cancel flag, so this is the last chance to stop before the decode.
        if (Cancelled(m_options))
            return Fail(ImagingCode::Cancelled);
        const gdcm::Image& image = reader.Image();
        if (m_h.frames > 1) {
            // GDCM's region reader aborts on a damaged JPEG frame, so a
            // multi-frame set is decoded whole (within ImageLimits, checked
            // by the preflight) and the chosen frame copied out.
            if (image.GetBufferLength() != size * std::size_t(m_h.frames))
                return undecodable;
            std::vector<char> all;
            try {
                all.resize(image.GetBufferLength());
            } catch (const std::bad_alloc&) {
                return Fail(ImagingCode::TooLarge);
            }
            if (!image.GetBuffer(all.data()))
                return undecodable;
            // `all` holds exactly `frames` blocks of `size` bytes, as checked above, so the chosen
            // block lies inside it.
            std::memcpy(target, all.data() + std::size_t(m_frame) * size, size);
        } else {
            // GetBuffer writes its full length into `target`, which has room for `size` bytes; any
            // other length would overrun it or leave it partly unfilled.
            if (image.GetBufferLength() != size)
                return undecodable;
            if (!image.GetBuffer(reinterpret_cast<char*>(target)))
                return undecodable;
        }
        // GDCM's names can be padded with a space to an even length, and the later comparisons are
        // exact, hence the trim.
        raw->photometric = QString::fromLatin1(gdcm::PhotometricInterpretation::GetPIString(
                                                   image.GetPhotometricInterpretation()))
                               .trimmed();
        raw->planar = int(image.GetPlanarConfiguration());
    } catch (const std::exception&) {
        return undecodable;
    }
    return ImagingResult::Success();
}

// Reads the header, checks what can be decoded, then fetches and converts the frame. The
// parameters are filled before those checks, so they hold the header's values even if the decode
// fails afterwards.
ImagingResult DicomDecoder::Load(PixelBitmap* bitmap, ImageParams* params)
{
    gdcm::Reader reader;
    if (ImagingResult r = ReadHeaderDataSet(m_input, &reader); !r)
        return r;
    m_header = reader.GetFile().GetDataSet();
    m_h = HeaderOf(m_header);
    // The tags go back with the decode: the program never reads the file for them.
    FillParams(m_h, m_header, params, true);
    if (Cancelled(m_options))
        return Fail(ImagingCode::Cancelled);

    if (m_h.bitsAllocated != 8 && m_h.bitsAllocated != 16)
        return Fail(ImagingCode::NotSupported,
                    QStringLiteral("Bilder mit %1 Bit je Bildpunkt werden nicht unterstützt.").arg(m_h.bitsAllocated));
    // Frames count from 0 in the options and from 1 in the message: asking for frame 5 of a file
    // with 5 is refused as number 6.
    if (m_options.frame < 0 || m_options.frame >= m_h.frames)
        return Fail(ImagingCode::FormatIncorrect,
                    QStringLiteral("Die Datei hat kein Einzelbild %1 (%2 Einzelbilder).").arg(m_options.frame + 1).arg(m_h.frames));
    m_frame = m_options.frame;
    params->frameIndex = m_frame;
    const QString& ts = m_pre.transferSyntax;
    m_bigEndian = ts == QLatin1String("1.2.840.10008.1.2.2");
    // A file without a stated syntax is taken as uncompressed. Syntaxes not listed here, the
    // deflated one included, go through GDCM or the JPEG 2000 decoder.
    m_native = ts.isEmpty() || ts == QLatin1String("1.2.840.10008.1.2") || ts == QLatin1String("1.2.840.10008.1.2.1")
        || m_bigEndian;

    const QString& pi = m_h.photometric;
    const std::size_t frameBytes = FrameBytes();
    // Must live until the conversion is done, because raw.data points into it unless the frame was
    // decoded straight into the bitmap.
    std::vector<std::uint8_t> temp;
    RawFrame raw;
    ImagingResult r;

    // Decodes the frame straight into the bitmap when its layout already is
    // the bitmap's, else into a temporary buffer for conversion.
    auto decode = [&](bool straight, int channels, int bitCount) -> ImagingResult {
        if (straight) {
            if (!bitmap->Allocate(m_h.columns, m_h.rows, channels, bitCount))
                return Fail(ImagingCode::TooLarge);
            if (ImagingResult d = DecodeFrame(bitmap->Data(), frameBytes, &raw); !d)
                return d;
        } else {
            try {
                temp.resize(frameBytes);
            } catch (const std::bad_alloc&) {
                return Fail(ImagingCode::TooLarge);
            }
            if (ImagingResult d = DecodeFrame(temp.data(), frameBytes, &raw); !d)
                return d;
        }
        if (Cancelled(m_options))
            return Fail(ImagingCode::Cancelled);
        return ImagingResult::Success();
    };

    // Tested before the sample count, since palette images also have one sample per pixel and
    // would otherwise be shown as gray by their index.
    if (pi == QLatin1String("PALETTE COLOR")) {
        if (r = decode(false, 0, 0); !r)
            return r;
        r = ToPalette(raw, m_header, bitmap);
    } else if (m_h.samples == 1) {
        // In Native mode the frame lands in the bitmap and is normalised there; Display needs the
        // temporary buffer because its 8-bit output is made from the stored values.
        if (r = decode(m_options.mode == ImageLoader::Mode::Native, 1, m_h.bitsAllocated); !r)
            return r;
        r = ToGray(raw, temp, bitmap, params);
    } else {
        // Native 4:2:2 has two bytes per pixel at 8 bits and fails the size test, so it is
        // expanded from the temporary buffer, as is 16-bit colour.
        const bool straight = m_h.bitsAllocated == 8 && frameBytes == std::size_t(m_h.rows) * m_h.columns * 3;
        if (r = decode(straight, 3, 24); !r)
            return r;
        r = ToColour(raw, bitmap);
    }
    if (!r) {
        bitmap->Clear();
        return r;
    }
    // Taken from the bitmap that was made, after the conversion has succeeded.
    params->width = bitmap->Width();
    params->height = bitmap->Height();
    return ImagingResult::Success();
}

// Normalises the stored values in place. In Native mode raw.data already is the bitmap, so nothing
// more is needed; in Display mode the values go through a lookup table into a new 8-bit bitmap.
ImagingResult DicomDecoder::ToGray(RawFrame& raw, std::vector<std::uint8_t>& temp, PixelBitmap* bitmap,
                                   ImageParams* params)
{
    const std::size_t pixels = std::size_t(m_h.rows) * std::size_t(m_h.columns);
    if (m_h.bitsAllocated == 16)
        NormaliseGray(reinterpret_cast<std::uint16_t*>(raw.data), pixels, m_h);
    else
        NormaliseGray(raw.data, pixels, m_h);
    if (m_options.mode == ImageLoader::Mode::Native)
        return ImagingResult::Success();

    // Display: 8-bit through the header's first window, else min..max.
    auto valueAt = [&](std::size_t i) -> std::uint32_t {
        if (m_h.bitsAllocated == 16) {
            // memcpy reads the two bytes without any demand on the type or alignment of the
            // buffer.
            std::uint16_t v;
            std::memcpy(&v, raw.data + 2 * i, 2);
            return v;
        }
        return raw.data[i];
    };
    // The number of distinct stored values, 4096 for 12 bits, limited to the 65536 a 16-bit sample
    // can take.
    const std::uint32_t levels = std::uint32_t(1) << std::min(m_h.bitsStored, 16);
    const std::vector<std::uint8_t> table
        = GrayDisplayTable(*params, m_h.bitsStored, m_h.photometric == QLatin1String("MONOCHROME1"),
                           [&] { return GrayDisplayRange(levels, pixels, valueAt); });
    if (!bitmap->Allocate(m_h.columns, m_h.rows, 1, 8))
        return Fail(ImagingCode::TooLarge);
    std::uint8_t* out = bitmap->Data();
    // The index is capped at the highest stored value, so a stray larger one maps to the end of
    // the table.
    for (std::size_t i = 0; i < pixels; ++i)
        out[i] = table[std::min<std::uint32_t>(valueAt(i), levels - 1)];
    // Swapping with an empty vector gives the memory back, which clear() need not do. raw.data
    // points into it and must not be used from here on.
    std::vector<std::uint8_t>().swap(temp);
    return ImagingResult::Success();
}

// Produces interleaved 8-bit RGB in two steps: bring the samples into pixel order at 8 bits, then
// convert YBR if `raw` says the data still is YBR.
ImagingResult DicomDecoder::ToColour(RawFrame& raw, PixelBitmap* bitmap)
{
    const std::size_t pixels = std::size_t(m_h.rows) * std::size_t(m_h.columns);
    const QString& pi = raw.photometric;
    // Only native data is still subsampled; after a codec the chroma is already present for each
    // pixel, whatever the name says.
    const bool is422 = m_native && (pi == QLatin1String("YBR_FULL_422") || pi == QLatin1String("YBR_PARTIAL_422"));
    // When the frame was decoded straight into the bitmap, a new Allocate would lose it.
    if (raw.data != bitmap->Data() || bitmap->IsEmpty()) {
        if (!bitmap->Allocate(m_h.columns, m_h.rows, 3, 24))
            return Fail(ImagingCode::TooLarge);
    }
    std::uint8_t* out = bitmap->Data();
    if (raw.data != out) {
        const int bytes = m_h.bitsAllocated / 8;
        // Keeps the upper 8 of the stored bits: 12 stored bits give a shift of 4, and 4095 becomes
        // 255. The cap at 255 below catches bits above the stored ones.
        const int shift = std::max(0, m_h.bitsStored - 8);
        auto sample = [&](std::size_t index) -> std::uint8_t {
            if (bytes == 1)
                return raw.data[index];
            std::uint16_t v;
            std::memcpy(&v, raw.data + 2 * index, 2);
            return std::uint8_t(std::min<std::uint32_t>(std::uint32_t(v) >> shift, 255));
        };
        if (is422) {
            // Y0 Y1 Cb Cr for each pair of pixels on a row.
            for (int y = 0; y < m_h.rows; ++y) {
                for (int x = 0; x < m_h.columns; ++x) {
                    // Both pixels of a pair share one group of four samples. For x = 5 in row 0
                    // the group starts at (5 & ~1) * 2 = 8; Y is sample 9, Cb 10 and Cr 11.
                    const std::size_t pair = (std::size_t(y) * m_h.columns + std::size_t(x & ~1)) * 2;
                    const std::size_t o = (std::size_t(y) * m_h.columns + x) * 3;
                    out[o] = sample(pair + (x & 1));
                    out[o + 1] = sample(pair + 2);
                    out[o + 2] = sample(pair + 3);
                }
            }
        } else if (raw.planar == 1) {
            for (std::size_t i = 0; i < pixels; ++i) {
                out[3 * i] = sample(i);
                out[3 * i + 1] = sample(pixels + i);
                out[3 * i + 2] = sample(2 * pixels + i);
            }
        } else {
            for (std::size_t i = 0; i < 3 * pixels; ++i)
                out[i] = sample(i);
        }
    } else if (raw.planar == 1) {
        // Interleaving in place would overwrite plane samples not yet read, so the source is
        // copied first.
        std::vector<std::uint8_t> copy(out, out + 3 * pixels);
        for (std::size_t i = 0; i < pixels; ++i) {
            out[3 * i] = copy[i];
            out[3 * i + 1] = copy[pixels + i];
            out[3 * i + 2] = copy[2 * pixels + i];
        }
    }
    // Goes by the colour the frame has now and not by the header, so data a codec already turned
    // into RGB is not converted twice.
    if (pi == QLatin1String("YBR_FULL") || pi == QLatin1String("YBR_FULL_422"))
        YbrToRgb(out, pixels);
    else if (pi == QLatin1String("YBR_PARTIAL_422") || pi == QLatin1String("YBR_PARTIAL_420"))
        YbrPartialToRgb(out, pixels);
    // RGB, YBR_RCT and YBR_ICT (the codec applied the inverse transform) stay.
    return ImagingResult::Success();
}

// Builds three 8-bit lookup tables from the red, green and blue palette elements and maps the
// stored indices through them. The result is an 8-bit gray bitmap if the palette is gray, else a
// 24-bit one.
ImagingResult DicomDecoder::ToPalette(const RawFrame& raw, const gdcm::DataSet& ds, PixelBitmap* bitmap)
{
    std::vector<std::uint8_t> channel[3];
    int entries[3] = { 0, 0, 0 };
    int firstMapped = 0;
    for (int c = 0; c < 3; ++c) {
        const gdcm::ByteValue* desc = ValueOf(ds, 0x0028, std::uint16_t(0x1101 + c));
        const gdcm::ByteValue* data = ValueOf(ds, 0x0028, std::uint16_t(0x1201 + c));
        // A descriptor is three 16-bit numbers: entry count, first mapped pixel value and bits per
        // entry. Fewer than 6 bytes cannot hold them.
        if (!desc || desc->GetLength() < 6 || !data)
            return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Farbpalette fehlt."));
        std::uint16_t d[3];
        std::memcpy(d, desc->GetPointer(), 6);
        // 65536 entries do not fit into 16 bits and are written as 0.
        entries[c] = d[0] == 0 ? 65536 : d[0];
        // The red table's first mapped value is used for all three channels.
        if (c == 0)
            firstMapped = d[1];
        const int bits = d[2];
        const std::size_t length = data->GetLength();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data->GetPointer());
        channel[c].resize(std::size_t(entries[c]));
        for (int i = 0; i < entries[c]; ++i) {
            // The data length decides the entry width: 256 entries with 512 bytes are read as
            // words, with 256 bytes as single bytes. Words keep their high byte if the descriptor
            // says 16 bits, else their low byte.
            if (length >= std::size_t(entries[c]) * 2) {
                std::uint16_t w;
                std::memcpy(&w, bytes + 2 * std::size_t(i), 2);
                channel[c][std::size_t(i)] = bits == 16 ? std::uint8_t(w >> 8) : std::uint8_t(w & 0xFF);
            } else if (std::size_t(i) < length) {
                // Entries beyond the end of the data are not read and keep the 0 that resize gave
                // them.
                channel[c][std::size_t(i)] = bytes[i];
            }
        }
    }
    // The shortest table sets the limit, so one index is valid in all three.
    const int count = std::min({ entries[0], entries[1], entries[2] });
    bool gray = true;
    for (int i = 0; i < count && gray; ++i)
        gray = channel[0][std::size_t(i)] == channel[1][std::size_t(i)] && channel[1][std::size_t(i)] == channel[2][std::size_t(i)];
    if (!bitmap->Allocate(m_h.columns, m_h.rows, gray ? 1 : 3, gray ? 8 : 24))
        return Fail(ImagingCode::TooLarge);
    const std::size_t pixels = std::size_t(m_h.rows) * std::size_t(m_h.columns);
    std::uint8_t* out = bitmap->Data();
    for (std::size_t i = 0; i < pixels; ++i) {
        int index;
        if (m_h.bitsAllocated == 16) {
            std::uint16_t v;
            std::memcpy(&v, raw.data + 2 * i, 2);
            index = v;
        } else {
            index = raw.data[i];
        }
        // Values below the first mapped one use the first entry, values past the end the last.
        // With first 10 and 256 entries, pixel 5 gives 0 and pixel 300 gives 255.
        index = std::clamp(index - firstMapped, 0, count - 1);
        if (gray) {
            out[i] = channel[0][std::size_t(index)];
        } else {
            out[3 * i] = channel[0][std::size_t(index)];
            out[3 * i + 1] = channel[1][std::size_t(index)];
            out[3 * i + 2] = channel[2][std::size_t(index)];
        }
    }
    return ImagingResult::Success();
}

ImagingResult LoadDicom(DicomInput input, PixelBitmap* bitmap, ImageParams* params,
                        const ImageLoader::Options& options)
{
    // The preflight must pass before GDCM parses the file. `pre` and `input` are referenced by the
    // decoder and live until Load returns.
    DicomPreflight::Result pre;
    if (ImagingResult r = Preflight(&input, &pre); !r)
        return r;
    if (!pre.hasPixelData)
        return Fail(ImagingCode::Empty, QStringLiteral("Die DICOM-Datei enthält kein Bild."));
    if (Cancelled(options))
        return Fail(ImagingCode::Cancelled);
    DicomDecoder decoder(input, pre, options);
    return decoder.Load(bitmap, params);
}

// --- other formats ------------------------------------------------------

bool IsJpeg2000(const QByteArray& head)
{
    // Accepts either the 12-byte signature box of a JP2 file or, below, a bare codestream, which
    // opens with the markers FF 4F and FF 51.
    static const char jp2[] = { 0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, char(0x87), 0x0A };
    if (head.size() >= 12 && std::memcmp(head.constData(), jp2, 12) == 0)
        return true;
    return head.size() >= 4 && quint8(head[0]) == 0xFF && quint8(head[1]) == 0x4F && quint8(head[2]) == 0xFF
        && quint8(head[3]) == 0x51;
}

// Matches whole names only, so the suffix must come in lower case and without its dot, as Decode
// passes it.
bool IsUnsupportedExtension(const QString& suffix)
{
    static const char* const raw[] = { "psp", "pspimage", "tub", "pspbrush", "cr2", "cr3", "crw", "nef", "nrw", "arw",
                                       "srf", "sr2", "dng", "orf", "rw2", "raf", "pef", "srw", "kdc", "dcr", "mrw",
                                       "x3f", "3fr", "erf", "mef", "mos", "raw", "rwl", "iiq" };
    for (const char* r : raw) {
        if (suffix == QLatin1String(r))
            return true;
    }
    return false;
}

// Formats whose decoders hand back a partial picture without an error when
// the data ends early: their end marker (or declared size) must be there.
bool EndMarkerPresent(const QByteArray& format, const QByteArray& head, const QByteArray& tail, std::uint64_t size)
{
    if (format == "png") {
        // The last chunk's type and checksum take 4 bytes each, so at least 8 must remain from
        // where the type begins.
        const qsizetype end = tail.lastIndexOf(QByteArrayLiteral("IEND"));
        return end >= 0 && tail.size() - end >= 8; // chunk type and CRC
    }
    // Searched for anywhere in the tail, so a JPEG followed by a few extra bytes still passes.
    if (format == "jpeg" || format == "jpg")
        return tail.contains(QByteArrayLiteral("\xFF\xD9"));
    if (format == "gif")
        return tail.endsWith(';');
    if (format == "bmp" && head.size() >= 6) {
        // Bytes 2 to 5 hold the file size, lowest byte first. Extra data behind the picture is
        // accepted; a file shorter than it declares is not.
        const std::uint32_t declared = std::uint32_t(quint8(head[2])) | (std::uint32_t(quint8(head[3])) << 8)
            | (std::uint32_t(quint8(head[4])) << 16) | (std::uint32_t(quint8(head[5])) << 24);
        return declared <= size;
    }
    return true;
}

// Plugins pad palettes with colours no pixel uses: only the used entries count.
bool UsedPaletteIsGray(const QImage& image)
{
    const QList<QRgb> table = image.colorTable();
    std::vector<bool> used(std::size_t(table.size()), false);
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // Expects one byte per pixel. An index beyond the table has no colour to judge and is
            // skipped.
            if (line[x] < used.size())
                used[line[x]] = true;
        }
    }
    for (qsizetype i = 0; i < table.size(); ++i) {
        const QRgb c = table[i];
        if (used[std::size_t(i)] && (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)))
            return false;
    }
    return true;
}

// Decodes with QImageReader: settle the format, refuse oversized or truncated files, read, then
// fill in the parameters. The size and end marker are checked before read() so that no memory or
// time goes into a picture that will be refused.
ImagingResult LoadWithQt(QIODevice* device, const QString& suffix, const QByteArray& tail, const QByteArray& head,
                         std::uint64_t size, PixelBitmap* bitmap, ImageParams* params, const ImageLoader::Options& options,
                         QString* technical)
{
    QImageReader reader;
    reader.setAutoTransform(options.autoOrient);
    QByteArray format;
    if (suffix == QLatin1String("tga")) {
        // TGA has no signature; weak signatures of other formats (WBMP)
        // would claim it, so the extension goes first here.
        reader.setDecideFormatFromContent(false);
        reader.setFormat("tga");
        reader.setDevice(device);
        if (reader.canRead())
            format = "tga";
        // Probing may have moved the position, and detection by content has to start at the first
        // byte.
        device->seek(0);
    }
    if (format.isEmpty()) {
        // Takes back the settings of the TGA attempt, so the content alone decides on the format.
        reader.setDevice(nullptr);
        reader.setFormat(QByteArray());
        reader.setDecideFormatFromContent(true);
        reader.setDevice(device);
        format = reader.format();
    }
    if (format.isEmpty()) {
        if (suffix == QLatin1String("tga"))
            return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Das TGA-Bild ist beschädigt."));
        return Fail(ImagingCode::NotSupported, QStringLiteral("Das Dateiformat wurde nicht erkannt."));
    }
    params->format = QString::fromLatin1(format);
    params->isDicom = false;
    // Qt takes this from the file's header without decoding pixels. If the format gives no size,
    // the check is skipped.
    const QSize declared = reader.size();
    if (declared.isValid()) {
        QString why;
        if (!ImageLimits::Fits(std::uint64_t(std::max(0, declared.width())), std::uint64_t(std::max(0, declared.height())), 4, 1, &why))
            return Fail(ImagingCode::TooLarge, why);
    }
    if (format == "tiff")
        params->tiffPhotometric = TiffPhotometric(head, device);
    if (!EndMarkerPresent(format, head, tail, size))
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Das Bild ist unvollständig."));
    if (Cancelled(options))
        return Fail(ImagingCode::Cancelled);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        // Qt's text is English: it goes to the log, the user gets German.
        if (technical)
            *technical = reader.errorString();
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Bilddaten konnten nicht gelesen werden."));
    }
    if (Cancelled(options))
        return Fail(ImagingCode::Cancelled);
    // A palette of grays gives a gray picture, whatever format the plugin chose.
    if (image.format() == QImage::Format_Indexed8 && UsedPaletteIsGray(image))
        image = image.convertToFormat(QImage::Format_Grayscale8);
    *bitmap = PixelBitmap::FromQImage(image);
    if (bitmap->IsEmpty())
        return Fail(ImagingCode::TooLarge);
    params->width = bitmap->Width();
    params->height = bitmap->Height();
    params->samplesPerPixel = bitmap->Channels();
    // BitCount is per pixel: 24 means three samples of 8 bits, while gray depths are already per
    // sample.
    params->bitsPerSample = bitmap->BitCount() == 24 ? 8 : bitmap->BitCount();
    // Qt returns 0 when a format does not report a count, and a picture that was read has at least
    // one frame.
    params->frameCount = std::max(1, reader.imageCount());
    params->frameIndex = 0;

    // Gray of other depths than 8 bits is stretched to 0..255 for display; 8-bit gray and 24-bit
    // colour are left as they are.
    if (options.mode == ImageLoader::Mode::Display && bitmap->BitCount() != 8 && bitmap->BitCount() != 24) {
        PixelBitmap display;
        if (!display.Allocate(bitmap->Width(), bitmap->Height(), 1, 8))
            return Fail(ImagingCode::TooLarge);
        // Starting with the limits reversed lets the first pixel set both of them.
        std::uint16_t lo = 0xFFFF;
        std::uint16_t hi = 0;
        for (int y = 0; y < bitmap->Height(); ++y) {
            for (int x = 0; x < bitmap->Width(); ++x) {
                const std::uint16_t v = bitmap->GrayAt(x, y);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
        // Two levels get a fixed range. A page of only 1s would otherwise have equal limits and
        // come out black.
        if (bitmap->BitCount() == 1) {
            lo = 0;
            hi = 1;
        }
        for (int y = 0; y < bitmap->Height(); ++y) {
            std::uint8_t* line = display.Line(y);
            // With limits 1000 and 3000, the value 2000 gives 127.5, rounded to 128. Equal limits
            // would divide by zero, so a uniform picture becomes 0.
            for (int x = 0; x < bitmap->Width(); ++x)
                line[x] = hi > lo ? Clamp8((bitmap->GrayAt(x, y) - lo) * 255.0 / (hi - lo)) : 0;
        }
        *bitmap = std::move(display);
    }
    return ImagingResult::Success();
}

} // namespace

// Decodes `bytes` if given, else the file at `path`. Both outputs are reset first, so nothing of
// an earlier picture remains after a failure. The content decides before the extension does:
// DICOM, then JPEG 2000, then the refused extensions, and last Qt.
ImagingResult ImageDecoder::Decode(const QByteArray* bytes, const QString& path, const QString& nameHint,
                                   PixelBitmap* bitmap, ImageParams* params, const ImageLoader::Options& options,
                                   QString* technical)
{
    *bitmap = PixelBitmap();
    *params = ImageParams();
    if (Cancelled(options))
        return Fail(ImagingCode::Cancelled);
    // Taken from the hint and not from the path, because bytes arrive without a file name.
    const QString suffix = QFileInfo(nameHint).suffix().toLower();
    QByteArray head;
    QByteArray tail;
    QFile file;
    std::uint64_t size = 0;
    if (bytes) {
        // The head serves to recognise signatures, the tail to find end markers; neither branch
        // needs the whole picture for that.
        head = bytes->left(4096);
        tail = bytes->right(1024);
        size = std::uint64_t(bytes->size());
    } else {
        const QFileInfo info(path);
        if (!info.exists())
            return Fail(ImagingCode::FileNotFound, path);
        if (!info.isFile())
            return Fail(ImagingCode::ReadFailed, path);
        file.setFileName(path);
        if (!file.open(QIODevice::ReadOnly))
            return Fail(ImagingCode::ReadFailed, TechnicalOnly(technical, file.errorString()));
        size = std::uint64_t(file.size());
        head = file.read(4096);
        // A file of 1024 bytes or less has no earlier position to seek to, so its tail is the
        // whole file.
        if (size > 1024)
            file.seek(qint64(size - 1024));
        else
            file.seek(0);
        tail = file.read(1024);
        // Back to the start, because the Qt reader begins at the device's current position.
        file.seek(0);
    }
    if (size == 0)
        return Fail(ImagingCode::Empty, QStringLiteral("Die Datei ist leer."));

    if (ImageLoader::LooksLikeDicom(head)) {
        DicomInput input;
        input.path = path;
        input.bytes = bytes;
        // The DICOM code opens the path by itself and does not need this handle.
        file.close();
        const ImagingResult r = LoadDicom(input, bitmap, params, options);
        if (!r)
            bitmap->Clear();
        return r;
    }
    if (IsJpeg2000(head)) {
        params->format = QStringLiteral("JPEG2000");
        const uchar* data = nullptr;
        if (bytes) {
            data = reinterpret_cast<const uchar*>(bytes->constData());
        } else {
            // The mapping lasts only while `file` exists and is not unmapped, so the file object
            // must outlive the decode below.
            data = file.map(0, qint64(size));
            if (!data)
                return Fail(ImagingCode::ReadFailed, TechnicalOnly(technical, file.errorString()));
        }
        const ImagingResult r = DecodeJpeg2000(data, std::size_t(size), options.cancel, bitmap, params);
        if (!r) {
            bitmap->Clear();
            return r;
        }
        if (options.mode == ImageLoader::Mode::Display && bitmap->BitCount() == 16) {
            PixelBitmap display;
            if (!display.Allocate(bitmap->Width(), bitmap->Height(), 1, 8))
                return Fail(ImagingCode::TooLarge);
            // The same min..max stretch as in LoadWithQt, needed only for 16-bit gray here.
            std::uint16_t lo = 0xFFFF;
            std::uint16_t hi = 0;
            for (int y = 0; y < bitmap->Height(); ++y)
                for (int x = 0; x < bitmap->Width(); ++x) {
                    lo = std::min(lo, bitmap->GrayAt(x, y));
                    hi = std::max(hi, bitmap->GrayAt(x, y));
                }
            for (int y = 0; y < bitmap->Height(); ++y)
                for (int x = 0; x < bitmap->Width(); ++x)
                    display.Line(y)[x] = hi > lo ? Clamp8((bitmap->GrayAt(x, y) - lo) * 255.0 / (hi - lo)) : 0;
            *bitmap = std::move(display);
        }
        return r;
    }
    // Asked only after the content checks, so a DICOM file with such an extension is still read.
    // Several camera formats are built on TIFF, which the detection by content could otherwise
    // take for an ordinary picture.
    if (IsUnsupportedExtension(suffix))
        return Fail(ImagingCode::NotSupported, QStringLiteral("Dateien des Typs „.%1“ werden nicht unterstützt.").arg(suffix));

    QBuffer buffer;
    // Points at the opened file or at the buffer over the caller's bytes; both live until
    // LoadWithQt has returned.
    QIODevice* device = &file;
    if (bytes) {
        buffer.setData(*bytes);
        buffer.open(QIODevice::ReadOnly);
        device = &buffer;
    }
    const ImagingResult r = LoadWithQt(device, suffix, tail, head, size, bitmap, params, options, technical);
    // LoadWithQt can fail after it has filled the bitmap, so it is emptied here for each failure.
    if (!r)
        bitmap->Clear();
    return r;
}
