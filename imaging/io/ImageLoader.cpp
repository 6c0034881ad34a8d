#include "imaging/io/ImageLoader.h"

#include "imaging/io/DecoderClient.h"
#include "imaging/io/DicomHeaderReader.h"
#include "imaging/io/ImageDecodeMessages.h"
#include "imaging/io/PixelDecodeCounter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <optional>

// The decoders themselves (GDCM's image codecs, OpenJPEG, Qt's image
// plugins) run in the decoder helper: see DecoderClient.h and
// imaging/decoder/ImageDecoder.cpp. Here the request is made, the reply
// checked, and the DICOM tags read by our own walk and GDCM's data set reader.

namespace {

ImagingResult Fail(ImagingCode code, const QString& detail = QString()) { return ImagingResult::Failure(code, detail); }

ImagingResult LoadThroughHelper(const QByteArray* bytes, const QString& path, const QString& nameHint,
                                PixelBitmap* bitmap, ImageParams* params, const ImageLoader::Options& options)
{
    PixelDecodeCounter::Count();
    *bitmap = PixelBitmap();
    *params = ImageParams();
    if (options.cancel && options.cancel->load())
        return Fail(ImagingCode::Cancelled);
    ImageDecodeRequest request;
    std::optional<DecoderClient::InputFile> file;
    if (bytes) {
        request.hasBytes = true;
        request.bytes = *bytes;
    } else {
        const QFileInfo info(path);
        if (!info.exists())
            return Fail(ImagingCode::FileNotFound, path);
        if (!info.isFile())
            return Fail(ImagingCode::ReadFailed, path);
        // The helper opens no file: it reads the descriptor sent with the request.
        file.emplace(path);
        if (!file->IsOpen())
            return Fail(ImagingCode::ReadFailed, path);
    }
    request.nameHint = nameHint;
    request.mode = int(options.mode);
    request.frame = options.frame;
    request.autoOrient = options.autoOrient;

    // The tags come from our own walk and GDCM's data set reader, here in the
    // program. A file that looks like DICOM has them read while the helper
    // decodes; they are used only when the helper says it is DICOM.
    DicomHeaderReader::DicomInput input;
    input.path = path;
    input.bytes = bytes;
    DicomTagList tags;
    std::optional<ImagingResult> tagsRead;
    const auto readTags = [&] {
        if (options.cancel && options.cancel->load())
            return;
        if (bytes ? ImageLoader::LooksLikeDicom(bytes->left(256)) : ImageLoader::IsDicomFile(path))
            tagsRead = DicomHeaderReader::ReadHeader(input, &tags, nullptr, false);
    };

    const QString label = bytes ? (nameHint.isEmpty() ? QStringLiteral("(bytes)") : nameHint) : path;
    DecoderClient::Reply reply;
    if (ImagingResult r = DecoderClient::Call(DecoderRequestKind::DecodeImage, request.ToBytes(),
                                              file ? file->Fd() : -1, label, options.cancel, &reply, readTags);
        !r)
        return r;
    ImageDecodeReply decoded;
    if (!decoded.FromBytes(reply.body)) {
        qWarning().noquote() << "Decoder helper: unreadable reply for" << label;
        reply.Distrust();
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Datei konnte nicht dekodiert werden."));
    }
    if (!decoded.technical.isEmpty())
        qInfo().noquote() << "Image decoder on" << label << ":" << decoded.technical;
    if (!decoded.result)
        return decoded.result;
    const std::size_t size = PixelBitmap::SizeFor(decoded.width, decoded.height, decoded.channels, decoded.bitCount);
    const std::uint8_t* pixels = size ? reply.Pixels(size) : nullptr;
    if (!pixels || !bitmap->Assign(decoded.width, decoded.height, decoded.channels, decoded.bitCount, pixels)) {
        qWarning().noquote() << "Decoder helper: pixels do not match the reply for" << label;
        reply.Distrust();
        return Fail(ImagingCode::FormatIncorrect, QStringLiteral("Die Datei konnte nicht dekodiert werden."));
    }
    *params = std::move(decoded.params);
    if (params->isDicom) {
        if (!tagsRead)
            tagsRead = DicomHeaderReader::ReadHeader(input, &tags, nullptr, false);
        if (!*tagsRead) {
            bitmap->Clear();
            return *tagsRead;
        }
        params->tags = std::move(tags);
    }
    return ImagingResult::Success();
}

} // namespace

ImagingResult ImageLoader::Load(const QString& path, PixelBitmap* bitmap, ImageParams* params, const Options& options)
{
    ImageParams local;
    PixelBitmap localBitmap;
    return LoadThroughHelper(nullptr, path, path, bitmap ? bitmap : &localBitmap, params ? params : &local, options);
}

ImagingResult ImageLoader::LoadFromBytes(const QByteArray& bytes, const QString& nameHint, PixelBitmap* bitmap,
                                         ImageParams* params, const Options& options)
{
    ImageParams local;
    PixelBitmap localBitmap;
    return LoadThroughHelper(&bytes, QString(), nameHint, bitmap ? bitmap : &localBitmap, params ? params : &local,
                             options);
}

ImagingResult ImageLoader::ReadDicomHeader(const QString& path, DicomTagList* tags, ImageParams* params)
{
    return DicomHeaderReader::ReadHeaderFromPath(path, tags, params, false);
}

ImagingResult ImageLoader::ReadDicomHeaderFromBytes(const QByteArray& bytes, DicomTagList* tags, ImageParams* params)
{
    return DicomHeaderReader::ReadHeaderFromBytes(bytes, tags, params, false);
}

ImagingResult ImageLoader::ReadDicomDataSet(const QString& path, DicomTagList* tags)
{
    return DicomHeaderReader::ReadHeaderFromPath(path, tags, nullptr, true);
}

ImagingResult ImageLoader::ReadDicomDataSetFromBytes(const QByteArray& bytes, DicomTagList* tags)
{
    return DicomHeaderReader::ReadHeaderFromBytes(bytes, tags, nullptr, true);
}

bool ImageLoader::LooksLikeDicom(const QByteArray& head)
{
    if (head.size() >= 132 && head.mid(128, 4) == "DICM")
        return true;
    if (head.size() < 8)
        return false;
    const std::uint16_t group = std::uint16_t(quint8(head[0]) | (quint8(head[1]) << 8));
    const std::uint16_t element = std::uint16_t(quint8(head[2]) | (quint8(head[3]) << 8));
    return (group == 0x0002 || group == 0x0008) && element < 0x0100;
}

bool ImageLoader::IsDicomFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return LooksLikeDicom(file.read(132));
}
