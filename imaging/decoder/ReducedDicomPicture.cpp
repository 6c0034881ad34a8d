#include "imaging/decoder/ReducedDicomPicture.h"

#include "imaging/io/DicomHeaderReader.h"
#include "imaging/io/DicomPreflight.h"
#include "imaging/io/GrayDisplayTable.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/decoder/Jpeg2000Source.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::uint32_t Le32(const QByteArray& bytes, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The fragments of an encapsulated single-frame pixel data element joined
// into one codestream; empty when the encapsulation is not well formed.
QByteArray JoinedFragments(const QByteArray& file, std::uint64_t elementOffset)
{
    // Tag, "OB", two reserved bytes, undefined length.
    qsizetype at = qsizetype(elementOffset);
    if (elementOffset + 12 > std::uint64_t(file.size()) || Le32(file, at + 8) != 0xFFFFFFFFu)
        return QByteArray();
    at += 12;
    QByteArray codestream;
    bool offsetTable = true;
    while (at + 8 <= file.size()) {
        const std::uint32_t tag = Le32(file, at);
        const std::uint32_t length = Le32(file, at + 4);
        at += 8;
        if (tag == 0xE0DDFFFEu)
            return codestream;
        if (tag != 0xE000FFFEu || length == 0xFFFFFFFFu || qint64(length) > file.size() - at)
            return QByteArray();
        if (!offsetTable)
            codestream.append(file.constData() + at, qsizetype(length));
        offsetTable = false;
        at += qsizetype(length);
    }
    return QByteArray();
}

// Gray DICOM in lossless JPEG 2000, decoded at resolution level `reduce` and
// shown as ImageLoader's display mode shows the whole picture. Null when the
// file is not of that kind or anything fails (the caller then decodes fully).
} // namespace

QImage ReducedDicomPicture(const QByteArray& file, const QSize& box)
{
    if (box.width() <= 0 || box.height() <= 0 || !ImageLoader::LooksLikeDicom(file.left(132)))
        return QImage();
    const DicomPreflight::Result pre = DicomPreflight::CheckBytes(file);
    if (!pre.ok || !pre.hasPixelData
        || (pre.transferSyntax != QLatin1String("1.2.840.10008.1.2.4.90")
            && pre.transferSyntax != QLatin1String("1.2.840.10008.1.2.4.91")))
        return QImage();
    DicomTagList tags;
    ImageParams params;
    // Here in the helper the header is walked directly, not sent to another helper.
    DicomHeaderReader::DicomInput input;
    input.bytes = &file;
    if (!DicomHeaderReader::ReadHeader(input, &tags, &params, false).ok())
        return QImage();
    const int bitsAllocated = tags.GetTagText(0x0028, 0x0100).toInt();
    const int bitsStored = params.bitsPerSample;
    bool highBitOk = false;
    int highBit = tags.GetTagText(0x0028, 0x0102).toInt(&highBitOk);
    if (!highBitOk)
        highBit = bitsStored - 1;
    if (params.frameCount != 1 || params.samplesPerPixel != 1 || (bitsAllocated != 8 && bitsAllocated != 16)
        || bitsStored < 1 || bitsStored > bitsAllocated
        || (params.photometric != QLatin1String("MONOCHROME1") && params.photometric != QLatin1String("MONOCHROME2")))
        return QImage();

    // The deepest level whose size still covers the fitted box.
    const QSize fitted = QSize(params.width, params.height).scaled(box, Qt::KeepAspectRatio);
    int reduce = 0;
    while (reduce < 8) {
        const int next = 1 << (reduce + 1);
        if ((params.width + next - 1) / next < fitted.width() || (params.height + next - 1) / next < fitted.height())
            break;
        ++reduce;
    }
    if (reduce == 0)
        return QImage();

    const QByteArray codestream = JoinedFragments(file, pre.pixelDataOffset);
    if (codestream.size() < 12)
        return QImage();

    const auto* data = reinterpret_cast<const std::uint8_t*>(codestream.constData());
    // One thread each: the report already loads its pictures in parallel.
    Jpeg2000Source source = Jpeg2000Source::Open(data, std::size_t(codestream.size()), 1);
    Jpeg2000Source::Image image;
    if (!source.codec || !source.ReadHeader(&image))
        return QImage();
    if (image->numcomps != 1 || image->x1 - image->x0 != OPJ_UINT32(params.width)
        || image->y1 - image->y0 != OPJ_UINT32(params.height))
        return QImage();
    // A codestream has fewer levels than the largest reduction asked for.
    int levels = 1;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(source.codec.get())) {
        if (info->m_default_tile_info.tccp_info)
            levels = int(info->m_default_tile_info.tccp_info[0].numresolutions);
        opj_destroy_cstr_info(&info);
    }
    reduce = std::min(reduce, levels - 1);
    if (reduce <= 0 || !opj_set_decoded_resolution_factor(source.codec.get(), OPJ_UINT32(reduce)))
        return QImage();
    if (!opj_decode(source.codec.get(), source.stream.get(), image.get())
        || !opj_end_decompress(source.codec.get(), source.stream.get()))
        return QImage();
    const opj_image_comp_t& comp = image->comps[0];
    const int width = int(comp.w);
    const int height = int(comp.h);
    if (!comp.data || width <= 0 || height <= 0)
        return QImage();

    // As ImageLoader shows gray: stored bits, signed shifted to unsigned,
    // the header's first window, else min..max; MONOCHROME1 inverted.
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const int shift = std::max(0, highBit + 1 - bitsStored);
    const std::uint32_t mask = (std::uint32_t(1) << bitsStored) - 1;
    const std::uint32_t signBit = std::uint32_t(1) << (bitsStored - 1);
    std::vector<std::uint32_t> values(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint32_t v = (std::uint32_t(comp.data[i]) >> shift) & mask;
        if (params.isSigned)
            v ^= signBit;
        values[i] = v;
    }
    const std::uint32_t count = std::uint32_t(1) << std::min(bitsStored, 16);
    const std::vector<std::uint8_t> table
        = GrayDisplayTable(params, bitsStored, params.photometric == QLatin1String("MONOCHROME1"), [&] {
              return GrayDisplayRange(count, values.size(), [&](std::size_t i) { return values[i]; });
          });
    QImage result(width, height, QImage::Format_Grayscale8);
    if (result.isNull())
        return QImage();
    for (int y = 0; y < height; ++y) {
        uchar* line = result.scanLine(y);
        const std::uint32_t* row = values.data() + std::size_t(y) * std::size_t(width);
        for (int x = 0; x < width; ++x)
            line[x] = table[std::min(row[x], count - 1)];
    }
    return result;
}
