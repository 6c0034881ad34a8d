/*
 * Builds complete DICOM files in memory and hands them back as a byte string. New or re-encoded
 * pictures go through BuildPixels, which writes the pixel element, the elements describing it and
 * any lacking UIDs. The other two paths keep the stored pixel bytes: one puts a tag list around
 * them, the other overwrites chosen values and copies the rest of the input behind them. All paths
 * end in BuildFile, which rebuilds the meta header from the data set, so the UIDs must be in place
 * before it is called.
 */
#include "imaging/decoder/DicomFileBuilder.h"

#include "imaging/io/DicomHeaderReader.h"
#include "imaging/io/DicomTagListImpl.h"
#include "imaging/io/Jpeg2000Encoder.h"

#include <gdcmFile.h>
#include <gdcmFileMetaInformation.h>
#include <gdcmImage.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmPhotometricInterpretation.h>
#include <gdcmPixelFormat.h>
#include <gdcmReader.h>
#include <gdcmTransferSyntax.h>
#include <gdcmWriter.h>

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

namespace {

const gdcm::Tag kSopClassUid(0x0008, 0x0016);
const gdcm::Tag kSopInstanceUid(0x0008, 0x0018);
const gdcm::Tag kStudyInstanceUid(0x0020, 0x000D);
const gdcm::Tag kSeriesInstanceUid(0x0020, 0x000E);
const gdcm::Tag kPixelData(0x7FE0, 0x0010);
// Secondary Capture Image Storage, the SOP class used when neither the tag list nor the source
// names one. It has 25 characters, so TextElement stores it as 26 bytes with a closing NUL.
constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

// Elements that say how the pixel bytes are to be read: they always come from
// the pixels actually written, never from a tag list that may describe others.
constexpr std::array<std::uint16_t, 25> kPixelDescription = {
    0x0002, 0x0004, 0x0006, 0x0008, 0x0010, 0x0011, 0x0100, 0x0101, 0x0102, 0x0103,
    0x1101, 0x1102, 0x1103, 0x1104, 0x1111, 0x1112, 0x1113, 0x1199,
    0x1201, 0x1202, 0x1203, 0x1204, 0x1221, 0x1222, 0x1223,
};

ImagingResult WriteFailed(const QString& detail) { return ImagingResult::Failure(ImagingCode::WriteFailed, detail); }

// Accepts the two uncompressed little endian syntaxes and lossless JPEG 2000, which are the ones
// BuildPixels can write. Any other UID, including an unknown one, gives nullopt, which the callers
// report as NotSupported together with the text asked for.
std::optional<gdcm::TransferSyntax> LosslessSyntax(const QString& uid)
{
    const QByteArray text = uid.trimmed().toLatin1();
    const gdcm::TransferSyntax::TSType type = gdcm::TransferSyntax::GetTSType(text.constData());
    switch (type) {
    case gdcm::TransferSyntax::ImplicitVRLittleEndian:
    case gdcm::TransferSyntax::ExplicitVRLittleEndian:
    case gdcm::TransferSyntax::JPEG2000Lossless:
        return gdcm::TransferSyntax(type);
    default:
        return std::nullopt;
    }
}

// BuildPixels takes false to mean JPEG 2000, because that is the one other syntax LosslessSyntax
// lets through. A syntax added there needs a branch in BuildPixels too.
bool IsNativeSyntax(const gdcm::TransferSyntax& syntax)
{
    return syntax == gdcm::TransferSyntax::ImplicitVRLittleEndian || syntax == gdcm::TransferSyntax::ExplicitVRLittleEndian;
}

// DICOM values must have even length, so an odd one gets one pad byte: NUL for a UID, a space for
// other text. "0" as DS is thus stored as the two bytes "0 ".
gdcm::DataElement TextElement(const gdcm::Tag& tag, gdcm::VR vr, QByteArray value)
{
    if (value.size() % 2 != 0)
        value.append(vr == gdcm::VR::UI ? '\0' : ' ');
    gdcm::DataElement element(tag);
    element.SetVR(vr);
    element.SetByteValue(value.constData(), gdcm::VL(std::uint32_t(value.size())));
    return element;
}

gdcm::DataElement UsElement(const gdcm::Tag& tag, std::uint16_t value)
{
    // The value bytes are put down in little endian order whatever the host uses, which fits
    // because LosslessSyntax admits little endian syntaxes only.
    const std::uint16_t little = qToLittleEndian(value);
    gdcm::DataElement element(tag);
    element.SetVR(gdcm::VR::US);
    element.SetByteValue(reinterpret_cast<const char*>(&little), 2);
    return element;
}

// An element that is present but blank counts as missing: empty, whitespace alone or NUL bytes
// alone all give false. A sequence has no byte value and gives false as well. EnsureUids relies on
// this to replace blank UIDs, not just absent ones.
bool HasValue(const gdcm::DataSet& dataSet, const gdcm::Tag& tag)
{
    if (!dataSet.FindDataElement(tag))
        return false;
    const gdcm::ByteValue* value = dataSet.GetDataElement(tag).GetByteValue();
    if (!value || !value->GetPointer())
        return false;
    const QByteArray text = QByteArray(value->GetPointer(), qsizetype(value->GetLength())).trimmed();
    return !text.isEmpty() && text != QByteArray(text.size(), '\0');
}

// The caller's elements without meta header, group lengths and pixel data.
gdcm::DataSet DataSetFromTags(const DicomTagList& tags, bool explicitVr)
{
    // An explicit syntax writes a VR with each element, so the list is first converted to carry
    // them; for an implicit one it is taken as it is.
    const gdcm::DataSet source = explicitVr ? DicomWithExplicitVr(DataSetOf(tags)) : DataSetOf(tags);
    gdcm::DataSet result;
    for (const gdcm::DataElement& element : source.GetDES()) {
        const gdcm::Tag& tag = element.GetTag();
        // Groups below 0008 include the meta header, which BuildFile creates anew. Group lengths
        // (element 0000) would be wrong once elements are added or removed, and group 7FE0 is
        // supplied by the callers.
        if (tag.GetGroup() < 0x0008 || tag.GetElement() == 0 || tag.GetGroup() == 0x7FE0)
            continue;
        result.Replace(element);
    }
    return result;
}

// UIDs that hold a value are kept. A missing SOP class gets the caller's default, while the
// instance, study and series UIDs each get a new one of their own, so a list without any of them
// yields a file in a new study and series.
void EnsureUids(gdcm::DataSet& dataSet, const QByteArray& defaultSopClass)
{
    if (!HasValue(dataSet, kSopClassUid))
        dataSet.Replace(TextElement(kSopClassUid, gdcm::VR::UI, defaultSopClass));
    for (const gdcm::Tag& tag : { kSopInstanceUid, kStudyInstanceUid, kSeriesInstanceUid })
        if (!HasValue(dataSet, tag))
            dataSet.Replace(TextElement(tag, gdcm::VR::UI, DicomWriter::NewUid().toLatin1()));
}

void RemovePixelDescription(gdcm::DataSet& dataSet)
{
    for (std::uint16_t element : kPixelDescription)
        dataSet.Remove(gdcm::Tag(0x0028, element));
}

using RawPixels = DicomFileBuilder::RawPixels;

// Compares sample by sample through At, each side with its own planar layout and bit depth.
// Interleaved and plane-by-plane buffers of the same picture are therefore equal, and bits above
// Bits Stored cannot cause a difference.
bool SamePixels(const RawPixels& a, const RawPixels& b)
{
    if (a.width != b.width || a.height != b.height || a.frames != b.frames || a.samples != b.samples)
        return false;
    for (int f = 0; f < a.frames; ++f)
        for (std::size_t i = 0; i < a.PixelsPerFrame(); ++i)
            for (int c = 0; c < a.samples; ++c)
                if (a.At(f, i, c) != b.At(f, i, c))
                    return false;
    return true;
}

// The pixel module for the pixels written; palettes are copied from the source's elements.
void PutPixelModule(gdcm::DataSet& dataSet, const RawPixels& pixels, int planar, const gdcm::DataSet* source,
                    bool keepFrameCount)
{
    // Clearing first matters: an element that is written only under a condition below, such as the
    // planar configuration or the frame count, would otherwise survive from the tag list and
    // describe another picture.
    RemovePixelDescription(dataSet);
    dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0002), std::uint16_t(pixels.samples)));
    const char* photometric = gdcm::PhotometricInterpretation::GetPIString(pixels.photometric);
    dataSet.Replace(TextElement(gdcm::Tag(0x0028, 0x0004), gdcm::VR::CS, QByteArray(photometric ? photometric : "")));
    if (pixels.samples > 1)
        dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0006), std::uint16_t(planar)));
    // A single frame normally goes without a frame count, but a source that had the element keeps
    // it, with the number taken from the pixels.
    if (pixels.frames > 1 || keepFrameCount)
        dataSet.Replace(TextElement(gdcm::Tag(0x0028, 0x0008), gdcm::VR::IS, QByteArray::number(pixels.frames)));
    dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0010), std::uint16_t(pixels.height)));
    dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0011), std::uint16_t(pixels.width)));
    dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0100), std::uint16_t(pixels.allocated)));
    dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0101), std::uint16_t(pixels.stored)));
    // High Bit is the index of the top stored bit, so 12 stored bits give 11. At reads samples the
    // same way, from bit 0 upwards.
    dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0102), std::uint16_t(pixels.stored - 1)));
    dataSet.Replace(UsElement(gdcm::Tag(0x0028, 0x0103), pixels.isSigned ? 1 : 0));
    // From 1100 upwards the list holds the palette elements, which RawPixels cannot supply. They
    // come from the source set rather than from the data set, whose own copies were removed above.
    if (source && pixels.photometric == gdcm::PhotometricInterpretation::PALETTE_COLOR) {
        for (std::uint16_t element : kPixelDescription)
            if (element >= 0x1100 && source->FindDataElement(gdcm::Tag(0x0028, element)))
                dataSet.Replace(source->GetDataElement(gdcm::Tag(0x0028, element)));
    }
}

// Writes the samples in the layout they already have, so the planar configuration passed to
// PutPixelModule must be that of the pixels. Surplus bytes behind the last frame are cut off, and
// an odd total is padded: 3 x 3 pixels of 8 bits are 9 bytes and become 10.
gdcm::DataElement NativePixelElement(const RawPixels& pixels)
{
    std::vector<char> bytes = pixels.data;
    bytes.resize(pixels.Size());
    if (bytes.size() % 2 != 0)
        bytes.push_back(0);
    gdcm::DataElement element(kPixelData);
    element.SetVR(pixels.allocated > 8 ? gdcm::VR::OW : gdcm::VR::OB);
    element.SetByteValue(bytes.data(), gdcm::VL(std::uint32_t(bytes.size())));
    return element;
}

// Every frame as one lossless JPEG 2000 fragment. Our own encoder: GDCM's
// writes past its buffer when a codestream is larger than the raw frame.
std::optional<gdcm::DataElement> Jpeg2000PixelElement(const RawPixels& pixels, QString* error)
{
    auto fragments = gdcm::SmartPointer<gdcm::SequenceOfFragments>(new gdcm::SequenceOfFragments);
    for (int f = 0; f < pixels.frames; ++f) {
        Jpeg2000Encoder::Frame frame;
        frame.width = pixels.width;
        frame.height = pixels.height;
        frame.components = pixels.samples;
        // The precision is Bits Stored, not Bits Allocated. This fits because At has already
        // masked or sign-extended each sample to that range.
        frame.precision = pixels.stored;
        frame.isSigned = pixels.isSigned;
        frame.samples.resize(pixels.PixelsPerFrame() * std::size_t(pixels.samples));
        for (std::size_t i = 0; i < pixels.PixelsPerFrame(); ++i)
            for (int c = 0; c < pixels.samples; ++c)
                frame.samples[i * std::size_t(pixels.samples) + std::size_t(c)] = pixels.At(f, i, c);
        // Samples are stored interleaved whatever the source layout: pixel 2, component 1 of an
        // RGB frame lands at 2 * 3 + 1 = 7. For this reason BuildPixels sets the planar
        // configuration to 0 after encoding.
        std::string reason;
        auto code = Jpeg2000Encoder::EncodeLossless(frame, &reason);
        if (!code) {
            *error = QStringLiteral("Die Bilddaten konnten nicht kodiert werden: %1").arg(QString::fromStdString(reason));
            return std::nullopt;
        }
        // Fragments must have even length too; the zero byte lies behind the end of the
        // codestream.
        if (code->size() % 2 != 0)
            code->push_back(0);
        gdcm::Fragment fragment;
        fragment.SetByteValue(code->data(), gdcm::VL(std::uint32_t(code->size())));
        fragments->AddFragment(fragment);
    }
    gdcm::DataElement element(kPixelData);
    element.SetVR(gdcm::VR::OB);
    element.SetValue(*fragments); // takes the sequence's undefined length
    return element;
}

// Decodes the written element with GDCM, as every reader will, and compares.
bool DecodesBackTo(const RawPixels& pixels, const gdcm::DataElement& element, const gdcm::TransferSyntax& syntax)
{
    // Anything thrown while decoding counts as a mismatch, so a picture that cannot be read back
    // is refused just like one that comes back different.
    try {
        gdcm::SmartPointer<gdcm::Image> image = new gdcm::Image;
        image->SetNumberOfDimensions(pixels.frames > 1 ? 3 : 2);
        image->SetDimension(0, unsigned(pixels.width));
        image->SetDimension(1, unsigned(pixels.height));
        if (pixels.frames > 1)
            image->SetDimension(2, unsigned(pixels.frames));
        image->SetPixelFormat(gdcm::PixelFormat(std::uint16_t(pixels.samples), std::uint16_t(pixels.allocated),
                                                std::uint16_t(pixels.stored), std::uint16_t(pixels.stored - 1),
                                                pixels.isSigned ? 1 : 0));
        image->SetPhotometricInterpretation(pixels.photometric);
        image->SetPlanarConfiguration(0);
        image->SetTransferSyntax(syntax);
        image->SetDataElement(element);
        // The copy takes over size, depth and sign from the original; only layout and data are
        // replaced. The buffer has the length GDCM asks for, and a length below the size of the
        // original is refused before SamePixels indexes into it.
        RawPixels decoded = pixels;
        decoded.planar = 0;
        decoded.data.assign(image->GetBufferLength(), 0);
        if (decoded.data.size() < pixels.Size() || !image->GetBuffer(decoded.data.data()))
            return false;
        return SamePixels(pixels, decoded);
    } catch (...) {
        return false;
    }
}

// GDCM writes into memory, never to a file: its writer asserts when a stream
// reports a failed write, so a full disk must be met by our own checked writes.
ImagingResult BuildFile(gdcm::DataSet dataSet, const gdcm::TransferSyntax& syntax, std::string* out)
{
    // Every file built here carries elements from a caller's tag list.
    DicomHeaderReader::CountUserDataWrite();
    gdcm::Writer writer;
    gdcm::File& file = writer.GetFile();
    file.SetDataSet(dataSet);
    // An emptied header makes GDCM derive the SOP class and instance UIDs from the data set, so
    // nothing from a former file can disagree with it. The caller must have filled in those UIDs.
    file.GetHeader().Clear();
    file.GetHeader().SetDataSetTransferSyntax(syntax);
    writer.SetCheckFileMetaInformation(true);
    std::ostringstream stream(std::ios::binary);
    writer.SetStream(stream);
    try {
        // Both are checked, the writer's own result and the state of the stream. The output string
        // is assigned only after both are good, so a failure here leaves it as it was.
        if (!writer.Write() || !stream)
            return WriteFailed(QStringLiteral("Die DICOM-Daten konnten nicht geschrieben werden."));
    } catch (const std::bad_alloc&) {
        return ImagingResult::Failure(ImagingCode::TooLarge);
    } catch (...) {
        return WriteFailed(QStringLiteral("Die DICOM-Daten konnten nicht geschrieben werden."));
    }
    *out = std::move(stream).str();
    return ImagingResult::Success();
}

// Pixel module, pixel data and UIDs into the data set, then the file's bytes.
ImagingResult BuildPixels(gdcm::DataSet dataSet, const RawPixels& pixels, const gdcm::TransferSyntax& syntax,
                          const gdcm::DataSet* source, bool keepFrameCount, const QByteArray& defaultSopClass,
                          std::string* out)
{
    gdcm::DataElement element;
    int planar = pixels.planar;
    if (IsNativeSyntax(syntax)) {
        element = NativePixelElement(pixels);
    } else {
        QString error;
        auto encoded = Jpeg2000PixelElement(pixels, &error);
        if (!encoded)
            return WriteFailed(error);
        element = *encoded;
        planar = 0;
        // Encoded pixels are decoded again before a file is built, so an encoding that loses or
        // alters a sample ends as an error and not as a file. Uncompressed pixels are copied as
        // bytes and skip this step.
        if (!DecodesBackTo(pixels, element, syntax))
            return WriteFailed(QStringLiteral("Die kodierten Bilddaten weichen vom Original ab."));
    }
    PutPixelModule(dataSet, pixels, planar, source, keepFrameCount);
    EnsureUids(dataSet, defaultSopClass);
    dataSet.Replace(element);
    return BuildFile(dataSet, syntax, out);
}

// Removes the padding at the end, NUL or space, so that TextElement can pad afresh and an empty
// result can be recognised. A null value gives an empty array.
QByteArray TrimmedUid(const gdcm::ByteValue* value)
{
    QByteArray uid = value && value->GetPointer() ? QByteArray(value->GetPointer(), qsizetype(value->GetLength()))
                                                  : QByteArray();
    while (uid.endsWith('\0') || uid.endsWith(' '))
        uid.chop(1);
    return uid;
}

} // namespace

// Layout 0 interleaves the components, layout 1 stores one whole plane per component within each
// frame. With 100 pixels per frame and 3 samples, frame 1, pixel 5, component 2 is sample (100 +
// 5) * 3 + 2 = 317 in layout 0 and (3 + 2) * 100 + 5 = 505 in layout 1. Indices are not checked
// here, and stored must be at least 1.
std::int32_t DicomFileBuilder::RawPixels::At(int frame, std::size_t pixel, int component) const
{
    // One sample reduced to Bits Stored (sign-extended when signed), so bits
    // above Bits Stored never count.
    const std::size_t index = planar == 0
        ? (std::size_t(frame) * PixelsPerFrame() + pixel) * std::size_t(samples) + std::size_t(component)
        : (std::size_t(frame) * std::size_t(samples) + std::size_t(component)) * PixelsPerFrame() + pixel;
    std::uint32_t value = 0;
    if (allocated == 16) {
        std::uint16_t v;
        std::memcpy(&v, data.data() + index * 2, 2);
        value = qFromLittleEndian(v);
    } else {
        value = static_cast<unsigned char>(data[index]);
    }
    // With 12 stored bits the mask is 0x0FFF. A signed 0x0FFF has bit 11 set and becomes 4095 -
    // 4096 = -1; unsigned it stays 4095.
    const std::uint32_t mask = stored >= 32 ? 0xFFFFFFFFu : ((1u << stored) - 1u);
    value &= mask;
    if (isSigned && (value & (1u << (stored - 1))))
        return std::int32_t(value) - std::int32_t(1u << stored);
    return std::int32_t(value);
}

// Writes existing pixels in another syntax with the elements of the tag list. The source set
// contributes just its palettes, its SOP class as a default and whether it had a frame count.
ImagingResult DicomFileBuilder::Transcode(const gdcm::DataSet& sourceSet, RawPixels pixels, const DicomTagList& tags,
                                          const DicomWriter::Options& options, std::string* file)
{
    const auto syntax = LosslessSyntax(options.transferSyntax);
    if (!syntax)
        return ImagingResult::Failure(ImagingCode::NotSupported, options.transferSyntax);
    // These limits are what At and the encoder loop count on: one or two bytes per sample, a shift
    // by stored - 1 that is not negative, and a layout of 0 or 1.
    if ((pixels.allocated != 8 && pixels.allocated != 16) || pixels.stored < 1 || pixels.stored > pixels.allocated
        || (pixels.samples != 1 && pixels.samples != 3) || pixels.width < 1 || pixels.height < 1 || pixels.frames < 1
        || (pixels.planar != 0 && pixels.planar != 1))
        return ImagingResult::Failure(ImagingCode::NotSupported, QStringLiteral("Pixelformat"));
    // JPEG 2000 colour transforms are undone by the decoder: the buffer holds RGB.
    if (pixels.photometric == gdcm::PhotometricInterpretation::YBR_ICT
        || pixels.photometric == gdcm::PhotometricInterpretation::YBR_RCT)
        pixels.photometric = gdcm::PhotometricInterpretation::RGB;
    // Palette pictures count as gray here because they have one sample per pixel, the palette
    // index. Other colour spaces, such as YBR_FULL, are refused, as their samples would need
    // converting first.
    const bool gray = pixels.photometric == gdcm::PhotometricInterpretation::MONOCHROME1
        || pixels.photometric == gdcm::PhotometricInterpretation::MONOCHROME2
        || pixels.photometric == gdcm::PhotometricInterpretation::PALETTE_COLOR;
    const bool colour = pixels.photometric == gdcm::PhotometricInterpretation::RGB;
    if ((pixels.samples == 1 && !gray) || (pixels.samples == 3 && !colour))
        return ImagingResult::Failure(ImagingCode::NotSupported,
                                      QString::fromLatin1(gdcm::PhotometricInterpretation::GetPIString(pixels.photometric)));
    // A longer buffer is accepted, since NativePixelElement cuts it and the encoder reads by
    // index; a shorter one would be read past its end.
    if (pixels.data.size() < pixels.Size())
        return ImagingResult::Failure(ImagingCode::FormatIncorrect);
    QByteArray sourceClass(kSecondaryCapture);
    if (HasValue(sourceSet, kSopClassUid))
        sourceClass = TrimmedUid(sourceSet.GetDataElement(kSopClassUid).GetByteValue());
    return BuildPixels(DataSetFromTags(tags, syntax->IsExplicit()), pixels, *syntax, &sourceSet,
                       sourceSet.FindDataElement(gdcm::Tag(0x0028, 0x0008)), sourceClass, file);
}

// Takes a freshly made picture, so the rules are narrower than in Transcode: one unsigned
// interleaved frame, either MONOCHROME2 with 8 or 16 bits or RGB with 8, and a buffer of exactly
// the right size.
ImagingResult DicomFileBuilder::Save(const RawPixels& pixels, const DicomTagList& tags, const DicomWriter::Options& options,
                                     std::string* file)
{
    const auto syntax = LosslessSyntax(options.transferSyntax);
    if (!syntax)
        return ImagingResult::Failure(ImagingCode::NotSupported, options.transferSyntax);
    const bool gray = pixels.samples == 1 && pixels.photometric == gdcm::PhotometricInterpretation::MONOCHROME2;
    const bool colour = pixels.samples == 3 && pixels.photometric == gdcm::PhotometricInterpretation::RGB
        && pixels.allocated == 8;
    if (!(gray || colour) || (pixels.allocated != 8 && pixels.allocated != 16) || pixels.stored < 1
        || pixels.stored > pixels.allocated || pixels.width < 1 || pixels.height < 1 || pixels.frames != 1
        || pixels.planar != 0 || pixels.isSigned)
        return ImagingResult::Failure(ImagingCode::NotSupported, QStringLiteral("Pixelformat"));
    if (pixels.data.size() != pixels.Size())
        return ImagingResult::Failure(ImagingCode::FormatIncorrect);

    gdcm::DataSet dataSet = DataSetFromTags(tags, syntax->IsExplicit());
    // A new bitmap: the extremes of an older image no longer apply.
    dataSet.Remove(gdcm::Tag(0x0028, 0x0106));
    dataSet.Remove(gdcm::Tag(0x0028, 0x0107));
    // The samples are already what is to be shown. Window and lookup table elements would change
    // them a second time, so they go, and intercept 0 with slope 1 leaves each value as it is.
    if (options.displayValues) {
        for (std::uint16_t element : { 0x1050, 0x1051, 0x1055, 0x3000, 0x3010 })
            dataSet.Remove(gdcm::Tag(0x0028, element));
        dataSet.Replace(TextElement(gdcm::Tag(0x0028, 0x1052), gdcm::VR::DS, "0"));
        dataSet.Replace(TextElement(gdcm::Tag(0x0028, 0x1053), gdcm::VR::DS, "1"));
    }
    // No source is needed, as palette pictures were refused above, and the single frame is written
    // without a frame count.
    return BuildPixels(dataSet, pixels, *syntax, nullptr, false, kSecondaryCapture, file);
}

// Keeps the stored pixels untouched, so any valid syntax will do, compressed ones included.
// Outside the pixel description and group 7FE0, an element of the source that is not in the tag
// list is dropped; only the SOP class is looked up again if the list lacks it.
ImagingResult DicomFileBuilder::InjectTags(const gdcm::File& source, const gdcm::TransferSyntax& syntax,
                                           const QByteArray& preamble, const DicomTagList& tags, std::string* file)
{
    const gdcm::DataSet& sourceSet = source.GetDataSet();
    if (!syntax.IsValid())
        return ImagingResult::Failure(ImagingCode::FormatIncorrect);

    gdcm::DataSet dataSet = DataSetFromTags(tags, syntax.IsExplicit());
    // How the kept pixel bytes are read stays as the file says.
    RemovePixelDescription(dataSet);
    for (std::uint16_t element : kPixelDescription) {
        const gdcm::Tag tag(0x0028, element);
        if (sourceSet.FindDataElement(tag))
            dataSet.Replace(sourceSet.GetDataElement(tag));
    }
    // The whole group is taken over, not just the pixel data element, in the encoding it has. The
    // file must therefore be written in the syntax of the source.
    for (const gdcm::DataElement& element : sourceSet.GetDES())
        if (element.GetTag().GetGroup() == 0x7FE0)
            dataSet.Replace(element);
    // Order of choice for the SOP class: the tag list, the source's data set, its meta header,
    // then Secondary Capture.
    const gdcm::DataElement& metaClass = source.GetHeader().GetDataElement(gdcm::Tag(0x0002, 0x0002));
    QByteArray fallbackClass(kSecondaryCapture);
    if (HasValue(sourceSet, kSopClassUid))
        fallbackClass = TrimmedUid(sourceSet.GetDataElement(kSopClassUid).GetByteValue());
    else if (metaClass.GetByteValue() && metaClass.GetByteValue()->GetPointer())
        fallbackClass = TrimmedUid(metaClass.GetByteValue());
    EnsureUids(dataSet, fallbackClass);
    if (ImagingResult built = BuildFile(dataSet, syntax, file); !built)
        return built;
    // GDCM writes a zero preamble; the file's own one is put back.
    if (preamble.size() == 128 && file->size() >= 128)
        std::memcpy(file->data(), preamble.constData(), 128);
    return ImagingResult::Success();
}

// Overwrites the given values in a copy of the input and leaves all other elements in place. When
// the final check fails, the output string already holds the rejected bytes, so the caller must go
// by the result and not by the string.
ImagingResult DicomFileBuilder::Anonymise(const QByteArray& input, const DicomTagList& values,
                                          const std::function<bool(const DicomTagList& written)>& verify,
                                          std::string* file)
{
    const auto damaged = [] { return ImagingResult::Failure(ImagingCode::FormatIncorrect); };
    DicomHeaderReader::DicomInput source;
    source.bytes = &input;
    DicomPreflight::Result pre;
    if (ImagingResult r = DicomHeaderReader::Preflight(&source, &pre); !r)
        return r;
    // The pixel data and whatever follows it are copied as bytes, never
    // decoded; a deflated set is rewritten whole.
    const bool deflated = source.bytes != &input;
    const bool copyTail = !deflated && pre.hasPixelData && pre.pixelDataOffset > 0;
    const std::uint64_t tailOffset = pre.pixelDataOffset;
    if (copyTail) {
        if (tailOffset + 4 > std::uint64_t(input.size()))
            return damaged();
        // The tail must begin with the tag 7FE0,0010, which is E0 7F 10 00 in little endian and 7F
        // E0 00 10 in big endian. With a wrong offset, the bytes appended later would not continue
        // the data set.
        const auto* tag = reinterpret_cast<const unsigned char*>(input.constData() + tailOffset);
        const bool little = tag[0] == 0xE0 && tag[1] == 0x7F && tag[2] == 0x10 && tag[3] == 0x00;
        const bool big = tag[0] == 0x7F && tag[1] == 0xE0 && tag[2] == 0x00 && tag[3] == 0x10;
        if (!little && !big)
            return damaged();
    }
    DicomHeaderReader::DicomInput::Stream stream;
    if (!source.Open(&stream))
        return damaged();
    gdcm::Reader reader;
    DicomHeaderReader::CountUserDataRead();
    reader.SetStream(*stream.stream);
    if (!(copyTail ? reader.ReadUpToTag(kPixelData) : reader.Read()))
        return damaged();
    gdcm::File& sourceFile = reader.GetFile();
    // A deflated file was read from its inflated copy; it is written deflated again.
    const gdcm::TransferSyntax syntax = DicomHeaderReader::StoredSyntax(pre, sourceFile);
    if (!syntax.IsValid())
        return damaged();
    gdcm::DataSet& dataSet = sourceFile.GetDataSet();
    if (copyTail) {
        // The reader stops at the pixel data but may keep its element header.
        std::vector<gdcm::Tag> fromPixelData;
        // The tags are collected first, because removing an element while walking the set would
        // invalidate the iterator. Whatever is at or behind the pixel data comes back with the
        // tail and would otherwise appear twice.
        for (const gdcm::DataElement& element : dataSet.GetDES())
            if (!(element.GetTag() < kPixelData))
                fromPixelData.push_back(element.GetTag());
        for (const gdcm::Tag& tag : fromPixelData)
            dataSet.Remove(tag);
    }
    if (dataSet.IsEmpty())
        return damaged();
    // The file's own Specific Character Set (0008,0005) stays, because the text elements that are
    // not replaced are still encoded in it.
    for (const DicomTagList::Key& key : values.Keys()) {
        if (key.group == 0x0008 && key.element == 0x0005)
            continue;
        const QByteArray bytes = values.GetTagBytes(key.group, key.element);
        gdcm::DataElement element(gdcm::Tag(key.group, key.element));
        if (syntax.IsExplicit())
            element.SetVR(gdcm::VR::GetVRType(values.GetTagVR(key.group, key.element).toLatin1().constData()));
        element.SetByteValue(bytes.constData(), gdcm::VL(std::uint32_t(bytes.size())));
        dataSet.Replace(element);
        // A group length would no longer match its group.
        dataSet.Remove(gdcm::Tag(key.group, 0x0000));
    }
    // Values of odd length get their pad, so the meta header can be rebuilt.
    const gdcm::DataSet unpadded = dataSet;
    for (const gdcm::DataElement& element : unpadded.GetDES()) {
        const gdcm::ByteValue* value = element.GetByteValue();
        if (!value || !value->GetPointer() || value->GetLength() % 2 == 0 || element.GetTag() == kPixelData)
            continue;
        QByteArray bytes(value->GetPointer(), qsizetype(value->GetLength()));
        const gdcm::VR vr = DicomEffectiveVr(element);
        bytes.append(vr == gdcm::VR::UI || !(gdcm::VR::VRType(vr) & gdcm::VR::VRASCII) ? '\0' : ' ');
        gdcm::DataElement padded = element;
        padded.SetByteValue(bytes.constData(), gdcm::VL(std::uint32_t(bytes.size())));
        dataSet.Replace(padded);
    }
    // The meta header is rebuilt from the data set, which needs its UIDs.
    if (!HasValue(dataSet, kSopClassUid)) {
        const QByteArray fallback = TrimmedUid(sourceFile.GetHeader().GetDataElement(gdcm::Tag(0x0002, 0x0002)).GetByteValue());
        dataSet.Replace(TextElement(kSopClassUid, gdcm::VR::UI, fallback.isEmpty() ? QByteArray(kSecondaryCapture) : fallback));
    }
    for (const gdcm::Tag& tag : { kSopInstanceUid, kStudyInstanceUid, kSeriesInstanceUid })
        if (!HasValue(dataSet, tag))
            dataSet.Replace(TextElement(tag, gdcm::VR::UI, DicomWriter::NewUid().toLatin1()));
    QByteArray preamble;
    if (!sourceFile.GetHeader().GetPreamble().IsEmpty())
        preamble = QByteArray(sourceFile.GetHeader().GetPreamble().GetInternal(), 128);
    if (ImagingResult built = BuildFile(dataSet, syntax, file); !built)
        return built;
    // The set just written ends where the pixel data began, so the tail continues it directly.
    // With 10000 input bytes and an offset of 2000, 8000 bytes are added. This holds only while
    // BuildFile writes in the syntax of the input.
    if (copyTail)
        file->append(input.constData() + tailOffset, std::size_t(std::uint64_t(input.size()) - tailOffset));
    if (preamble.size() == 128 && file->size() >= 128)
        std::memcpy(file->data(), preamble.constData(), 128);
    // The copy only counts once it reads back anonymised.
    const QByteArray written = QByteArray::fromRawData(file->data(), qsizetype(file->size()));
    DicomTagList writtenTags;
    if (!DicomHeaderReader::ReadHeaderFromBytes(written, &writtenTags, nullptr, false) || (verify && !verify(writtenTags)))
        return WriteFailed(QStringLiteral("Die anonymisierte Kopie hat die Prüfung nicht bestanden."));
    return ImagingResult::Success();
}
