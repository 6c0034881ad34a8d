/*
 * Turns the data set of a DICOM input into image parameters and a tag list. ReadHeader runs
 * Preflight first, which may redirect the input to an inflated copy, then lets GDCM parse either
 * the header part or the whole set, and drops the pixel data before filling the outputs. The value
 * helpers feed HeaderOf, whose result FillParams maps to ImageParams. Two process-wide counters
 * record reads and writes of data sets.
 */
#include "imaging/io/DicomHeaderReader.h"

#include "imaging/io/DicomTagListImpl.h"
#include "imaging/io/ImageLoader.h"

#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <cstring>

namespace DicomHeaderReader {

namespace {
// Relaxed order is enough for both counters: they are plain totals and no other data is published
// through them.
std::atomic<std::uint64_t> g_userDataReads { 0 };
std::atomic<std::uint64_t> g_userDataWrites { 0 };

ImagingResult Fail(ImagingCode code, const QString& detail = QString()) { return ImagingResult::Failure(code, detail); }
} // namespace

void CountUserDataRead() { g_userDataReads.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t UserDataReads() { return g_userDataReads.load(std::memory_order_relaxed); }

void CountUserDataWrite() { g_userDataWrites.fetch_add(1, std::memory_order_relaxed); }

std::uint64_t UserDataWrites() { return g_userDataWrites.load(std::memory_order_relaxed); }

const gdcm::ByteValue* ValueOf(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element)
{
    const gdcm::Tag tag(group, element);
    if (!ds.FindDataElement(tag))
        return nullptr;
    return ds.GetDataElement(tag).GetByteValue();
}

int UsValue(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element, int fallback)
{
    const gdcm::ByteValue* bv = ValueOf(ds, group, element);
    if (!bv || bv->GetLength() < 2)
        return fallback;
    // Copied bytewise because the value's pointer need not be aligned for a 16-bit read; of
    // several values only the first is taken.
    std::uint16_t v = 0;
    std::memcpy(&v, bv->GetPointer(), 2);
    return v;
}

QString TextValue(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element)
{
    const gdcm::ByteValue* bv = ValueOf(ds, group, element);
    if (!bv || !bv->GetPointer())
        return QString();
    QString text = QString::fromLatin1(bv->GetPointer(), int(bv->GetLength()));
    // NUL is not white space to trimmed(), so padding NULs become spaces first.
    text.replace(QChar(0), QChar(' '));
    return text.trimmed();
}

double FirstNumber(const gdcm::DataSet& ds, std::uint16_t group, std::uint16_t element, double fallback)
{
    const QString text = TextValue(ds, group, element);
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    // Of several values separated by backslashes the first counts: 40\400 gives 40. Infinity and
    // NaN fall back like unreadable text.
    const double value = text.section(QLatin1Char('\\'), 0, 0).trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

DicomHeader HeaderOf(const gdcm::DataSet& ds)
{
    DicomHeader h;
    h.rows = UsValue(ds, 0x0028, 0x0010, 0);
    h.columns = UsValue(ds, 0x0028, 0x0011, 0);
    h.samples = UsValue(ds, 0x0028, 0x0002, 1);
    h.bitsAllocated = UsValue(ds, 0x0028, 0x0100, 0);
    // Absent elements derive from the one before: 16 bits allocated alone give 16 stored bits and
    // high bit 15.
    h.bitsStored = UsValue(ds, 0x0028, 0x0101, h.bitsAllocated);
    h.highBit = UsValue(ds, 0x0028, 0x0102, h.bitsStored - 1);
    h.isSigned = UsValue(ds, 0x0028, 0x0103, 0) == 1;
    h.planar = UsValue(ds, 0x0028, 0x0006, 0);
    bool ok = false;
    const int frames = TextValue(ds, 0x0028, 0x0008).toInt(&ok);
    h.frames = ok && frames > 0 ? frames : 1;
    h.photometric = TextValue(ds, 0x0028, 0x0004);
    if (h.photometric.isEmpty())
        h.photometric = h.samples == 3 ? QStringLiteral("RGB") : QStringLiteral("MONOCHROME2");
    h.windowCenter = FirstNumber(ds, 0x0028, 0x1050, 0);
    h.windowWidth = FirstNumber(ds, 0x0028, 0x1051, 0);
    h.intercept = FirstNumber(ds, 0x0028, 0x1052, 0);
    h.slope = FirstNumber(ds, 0x0028, 0x1053, 1);
    // A zero slope would map every stored value to the same output value.
    if (h.slope == 0)
        h.slope = 1;
    return h;
}

void FillParams(const DicomHeader& h, const gdcm::DataSet& ds, ImageParams* params, bool withTags)
{
    params->format = QStringLiteral("DICOM");
    params->isDicom = true;
    params->width = h.columns;
    params->height = h.rows;
    params->samplesPerPixel = h.samples;
    params->bitsPerSample = h.bitsStored;
    params->isSigned = h.isSigned;
    params->frameCount = h.frames;
    params->photometric = h.photometric;
    params->windowCenter = h.windowCenter;
    params->windowWidth = h.windowWidth;
    params->rescaleSlope = h.slope;
    // For signed pixels the intercept makes up for an offset of half the value range. With 12
    // stored bits the offset is 2048; slope 2 and intercept 0 then give an intercept of -4096, so
    // 2 * (v + 2048) - 4096 is again 2 * v.
    params->signedOffset = h.isSigned ? std::ldexp(1.0, h.bitsStored - 1) : 0.0;
    params->rescaleIntercept = h.intercept - params->signedOffset * h.slope;
    params->tiffPhotometric = -1;
    if (!withTags)
        return;
    gdcm::DataSet copy = ds;
    copy.Remove(PixelDataTag);
    params->tags = DicomTagListFromDataSet(copy);
}

namespace {
// The preflight's result is told apart by its text alone, so rewording that message changes the
// code the caller gets.
bool IsTooLargeReason(const QString& reason)
{
    return reason.contains(QStringLiteral("zu groß"));
}

} // namespace

ImagingResult Preflight(DicomInput* input, DicomPreflight::Result* pre)
{
    *pre = input->bytes ? DicomPreflight::CheckBytes(*input->bytes, true) : DicomPreflight::CheckFile(input->path, true);
    if (!pre->ok)
        return Fail(IsTooLargeReason(pre->reason) ? ImagingCode::TooLarge : ImagingCode::FormatIncorrect, pre->reason);
    // From here on the input points into *pre, so *pre must outlive every use of *input.
    if (!pre->inflatedFile.isEmpty()) {
        input->path.clear();
        input->bytes = &pre->inflatedFile;
        pre->transferSyntax = QStringLiteral("1.2.840.10008.1.2.1");
    }
    return ImagingResult::Success();
}

// The inflated copy names explicit little endian in its own header, so only a non-empty
// inflatedFile still shows that the source was deflated.
gdcm::TransferSyntax StoredSyntax(const DicomPreflight::Result& pre, const gdcm::File& read)
{
    if (!pre.inflatedFile.isEmpty())
        return gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian;
    return read.GetHeader().GetDataSetTransferSyntax();
}

// Reads the data set up to (not including) the pixel data.
ImagingResult ReadHeaderDataSet(const DicomInput& input, gdcm::Reader* reader)
{
    DicomInput::Stream s;
    if (!input.Open(&s))
        return Fail(ImagingCode::ReadFailed);
    // Counted before parsing, so a read that fails counts too.
    CountUserDataRead();
    reader->SetStream(*s.stream);
    try {
        // The pixel data's value is skipped, not read: the decoders take it from the input themselves.
        if (!reader->ReadUpToTag(PixelDataTag, { PixelDataTag }))
            return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Der DICOM-Kopf konnte nicht gelesen werden."));
    } catch (const std::exception&) {
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Der DICOM-Kopf konnte nicht gelesen werden."));
    }
    return ImagingResult::Success();
}

ImagingResult ReadHeader(const DicomInput& original, DicomTagList* tags, ImageParams* params, bool wholeSet)
{
    // Preflight may redirect this copy into `pre`; both live until the function returns, and the
    // caller's input stays unchanged.
    DicomInput input = original;
    DicomPreflight::Result pre;
    if (ImagingResult r = Preflight(&input, &pre); !r)
        return r;
    gdcm::Reader reader;
    if (wholeSet) {
        // The stream ends with this block; afterwards the reader is only asked for the file it has
        // already parsed.
        DicomInput::Stream s;
        if (!input.Open(&s))
            return Fail(ImagingCode::ReadFailed);
        CountUserDataRead();
        reader.SetStream(*s.stream);
        try {
            if (!reader.Read())
                return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die DICOM-Datei konnte nicht gelesen werden."));
        } catch (const std::exception&) {
            return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die DICOM-Datei konnte nicht gelesen werden."));
        }
    } else if (ImagingResult r = ReadHeaderDataSet(input, &reader); !r) {
        return r;
    }
    gdcm::DataSet ds = reader.GetFile().GetDataSet();
    ds.Remove(PixelDataTag);
    if (params) {
        *params = ImageParams();
        FillParams(HeaderOf(ds), ds, params);
    }
    if (tags)
        *tags = DicomTagListFromDataSet(ds);
    return ImagingResult::Success();
}

ImagingResult ReadHeaderFromBytes(const QByteArray& bytes, DicomTagList* tags, ImageParams* params, bool wholeSet)
{
    if (!ImageLoader::LooksLikeDicom(bytes.left(256)))
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Daten sind keine DICOM-Datei."));
    DicomInput input;
    input.bytes = &bytes;
    return ReadHeader(input, tags, params, wholeSet);
}
} // namespace DicomHeaderReader
