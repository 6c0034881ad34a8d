/*
 * Turns the request and reply structs for reading, writing and saving DICOM data sets into byte
 * bodies and back, with QDataStream held at one stream version so both ends agree on the layout.
 * FromBytes reads the fields in the order ToBytes wrote them, so a field added or moved on one
 * side must change on the other too. A FromBytes that returns false may already have overwritten
 * members, so the object means something only after true. Failure details travel as catalogue
 * numbers, not as text.
 */
#include "imaging/io/DicomSetMessages.h"

#include "imaging/io/DecoderDetailCatalogue.h"
#include "imaging/io/ImageLimits.h"
#include "imaging/io/ImageDecodeMessages.h"

#include <QDataStream>
#include <QIODevice>

#include <sys/stat.h>

namespace {

// Only a catalogue number crosses for the detail (0: none or not in it).
bool ReadCode(qint32 code, qint32 detailId, ImagingResult* result)
{
    // Checked before the cast, so a number outside Ok to Empty never becomes an ImagingCode;
    // result is untouched then.
    if (code < int(ImagingCode::Ok) || code > int(ImagingCode::Empty))
        return false;
    result->code = ImagingCode(code);
    result->detail = DecoderDetailCatalogue::Text(detailId);
    return true;
}

} // namespace

QByteArray DicomSetReadRequest::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << wholeSet << withParams;
    return body;
}

bool DicomSetReadRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    in >> wholeSet >> withParams;
    return in.status() == QDataStream::Ok;
}

QByteArray DicomSetReadReply::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(result.code) << DecoderDetailCatalogue::IdOf(result.detail) << params << tags;
    return body;
}

bool DicomSetReadReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 code = 0, detailId = 0;
    in >> code >> detailId >> params >> tags;
    return in.status() == QDataStream::Ok && ReadCode(code, detailId, &result);
}

QByteArray DicomSetBatchRequest::ToBytes() const
{
    QByteArray body = each.ToBytes();
    // Append starts writing behind the bytes of the embedded request; without it count would go
    // over them. The body reads back flat: wholeSet, withParams, count.
    QDataStream out(&body, QIODevice::WriteOnly | QIODevice::Append);
    out.setVersion(QDataStream::Qt_6_4);
    out << count;
    return body;
}

bool DicomSetBatchRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    in >> each.wholeSet >> each.withParams >> count;
    // atEnd refuses trailing bytes: two bools and a quint32 make exactly 6.
    return in.status() == QDataStream::Ok && in.atEnd();
}

QByteArray DicomSetBatchReply::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << quint32(items.size());
    // Each item goes in as a byte array with its own length, so the reader can cut the items apart
    // before it parses them.
    for (const DicomSetReadReply& item : items)
        out << item.ToBytes();
    return body;
}

bool DicomSetBatchReply::FromBytes(const QByteArray& body, std::size_t expected)
{
    items.clear();
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 count = 0;
    in >> count;
    // Compared before the resize, so the vector grows to the caller's number and not to one the
    // body names.
    if (in.status() != QDataStream::Ok || count != expected)
        return false;
    items.resize(expected);
    for (DicomSetReadReply& item : items) {
        QByteArray one;
        in >> one;
        if (in.status() != QDataStream::Ok || !item.FromBytes(one))
            return false;
    }
    return in.atEnd();
}

QByteArray DicomWriteRequest::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(operation) << tags << transferSyntax << displayValues;
    return body;
}

bool DicomWriteRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 op = 0;
    in >> op >> tags >> transferSyntax >> displayValues;
    // The bounds are the first and last Operation values; a new operation needs the upper one
    // raised.
    if (in.status() != QDataStream::Ok || op < 1 || op > 3)
        return false;
    operation = Operation(op);
    return true;
}

QByteArray DicomWriteReply::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << qint32(result.code) << DecoderDetailCatalogue::IdOf(result.detail) << quint64(size) << pixelsEncoded;
    return body;
}

bool DicomWriteReply::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    qint32 code = 0, detailId = 0;
    quint64 bytes = 0;
    in >> code >> detailId >> bytes >> pixelsEncoded;
    size = bytes;
    return in.status() == QDataStream::Ok && ReadCode(code, detailId, &result);
}

std::uint64_t DicomWriteReply::MaxFileBytes(std::uint64_t inputBytes, std::uint64_t requestBytes)
{
    // For an input of 1 MiB and a request of 10 KiB: 1,048,576 + 10,240 + 65,536 = 1,124,352
    // bytes, plus MaxDecodedBytes.
    return inputBytes + requestBytes + std::uint64_t(ImageLimits::MaxDecodedBytes) + 64 * 1024;
}

std::uint64_t InputBytes(int fd)
{
    struct stat st {};
    // An empty regular file gives 0 as well, so 0 does not tell the two cases apart.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return 0;
    return std::uint64_t(st.st_size);
}

std::uint64_t DicomSaveRequest::PixelBytes() const
{
    // Each factor is widened first, so the product is not formed in 32 bits: 512 × 512 × 1 × (16 /
    // 8) = 524,288.
    return std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(samples) * std::uint64_t(bitsAllocated / 8);
}

QByteArray DicomSaveRequest::ToBytes() const
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << width << height << samples << bitsAllocated << bitsStored << tags << transferSyntax << displayValues;
    return body;
}

bool DicomSaveRequest::FromBytes(const QByteArray& body)
{
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    in >> width >> height >> samples >> bitsAllocated >> bitsStored >> tags >> transferSyntax >> displayValues;
    // 12 bits stored in 16 allocated pass, 12 in 8 do not.
    return in.status() == QDataStream::Ok && in.atEnd() && width >= 1 && height >= 1
        && std::uint64_t(width) <= ImageLimits::MaxSide && std::uint64_t(height) <= ImageLimits::MaxSide
        && (samples == 1 || samples == 3) && (bitsAllocated == 8 || bitsAllocated == 16) && bitsStored >= 1
        && bitsStored <= bitsAllocated;
}
