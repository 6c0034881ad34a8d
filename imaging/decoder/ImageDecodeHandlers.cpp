/*
 * Answers requests to decode a picture, a raw DICOM pixel module or a reduced DICOM preview. Each
 * handler unpacks the body, decodes from the input descriptor (DecodeImage also accepts bytes in
 * the body) and writes the pixels to shared memory. The reply body describes their layout, and the
 * descriptor goes beside it. The body is packed last, because a failure to make the shared memory
 * still changes the result.
 */
#include "imaging/decoder/DecoderHandlerRegistry.h"
#include "imaging/decoder/DicomSetHandlers.h"

#include "imaging/decoder/DecoderInput.h"
#include "imaging/decoder/ImageDecoder.h"
#include "imaging/decoder/ReducedDicomPicture.h"
#include "imaging/io/DicomHeaderReader.h"
#include "imaging/io/ImageDecodeMessages.h"
#include "imaging/io/ImageLimits.h"
#include "imaging/decoder/PixelModuleImage.h"
#include "imaging/io/PixelModuleMessages.h"
#include "imaging/io/SharedPixels.h"

#include <QDataStream>
#include <QFile>
#include <QSize>

#include <gdcmReader.h>

#include <vector>

namespace {

// Runs ImageDecoder::Decode on the request and sends back pixels, parameters and, for DICOM, the
// tags. Failures come with a technical text apart from the result.
DecoderHandlerRegistry::Reply DecodeImage(const QByteArray& body, int inputFd)
{
    ImageDecodeRequest request;
    ImageDecodeReply reply;
    DecoderHandlerRegistry::Reply out;
    if (!request.FromBytes(body)) {
        reply.result = ImagingResult::Failure(ImagingCode::FormatIncorrect);
        reply.technical = QStringLiteral("malformed request");
        out.body = reply.ToBytes();
        return out;
    }
    ImageLoader::Options options;
    // Any mode number other than that of Display is taken as Native.
    options.mode = request.mode == int(ImageLoader::Mode::Display) ? ImageLoader::Mode::Display
                                                                    : ImageLoader::Mode::Native;
    options.frame = request.frame;
    options.autoOrient = request.autoOrient;
    // The input is the descriptor sent with the request, or bytes in the body.
    const DecoderInput input(inputFd);
    // The descriptor matters only if the body brought no bytes; with bytes present an invalid one
    // is accepted.
    if (!request.hasBytes && !input.IsValid()) {
        reply.result = ImagingResult::Failure(ImagingCode::ReadFailed);
        reply.technical = QStringLiteral("no readable input descriptor");
        out.body = reply.ToBytes();
        return out;
    }
    PixelBitmap bitmap;
    // Decode always gets a byte array here, so it never uses the empty path; the name hint only
    // supplies the file extension.
    reply.result = ImageDecoder::Decode(request.hasBytes ? &request.bytes : &input.Bytes(), QString(),
                                        request.nameHint, &bitmap, &reply.params, options, &reply.technical);
    if (reply.result && !bitmap.IsEmpty()) {
        out.fd = SharedPixels::Write(bitmap.Data(), bitmap.SizeInBytes());
        if (out.fd < 0) {
            reply.result = ImagingResult::Failure(ImagingCode::TooLarge);
            reply.technical = QStringLiteral("memfd for the pixels could not be made");
        } else {
            reply.width = bitmap.Width();
            reply.height = bitmap.Height();
            reply.channels = bitmap.Channels();
            reply.bitCount = bitmap.BitCount();
        }
    } else if (reply.result) {
        // A decode that succeeds without producing pixels is reported as Empty, since there is
        // nothing to share.
        reply.result = ImagingResult::Failure(ImagingCode::Empty);
    }
    // The result is tested again because the shared memory may have failed since the decode.
    if (reply.result && reply.params.isDicom)
        reply.tags = EncodeTagsForProgram(reply.params.tags);
    // The tags travel in encoded form, so the list inside params is emptied before packing.
    reply.params.tags.Clear();
    out.body = reply.ToBytes();
    return out;
}

// The program has run the preflight on this file before asking.
DecoderHandlerRegistry::Reply DecodePixelModule(const QByteArray& body, int inputFd)
{
    DecoderHandlerRegistry::Reply out;
    PixelModuleDecodeReply reply;
    QDataStream in(body);
    // The stream format depends on this version, so the side that writes the request must use the
    // same one.
    in.setVersion(QDataStream::Qt_6_4);
    QString path;
    in >> path;
    const auto fail = [&](ImagingCode code) {
        // The path serves only as the detail of a format error; other codes go out without it.
        reply.result = ImagingResult::Failure(code, code == ImagingCode::FormatIncorrect ? path : QString());
        out.body = reply.ToBytes();
        return out;
    };
    if (in.status() != QDataStream::Ok)
        return fail(ImagingCode::FormatIncorrect);
    const DecoderInput input(inputFd);
    if (!input.IsValid())
        return fail(ImagingCode::ReadFailed);
    DicomHeaderReader::DicomInput source;
    // `source` points into `input`, which must stay alive until the reader is done.
    source.bytes = &input.Bytes();
    DicomHeaderReader::DicomInput::Stream stream;
    source.Open(&stream);
    gdcm::Reader reader;
    DicomHeaderReader::CountUserDataRead();
    reader.SetStream(*stream.stream);
    PixelModuleImage image;
    std::vector<char> buffer;
    // Exceptions of any type from the parse, the decode or the buffer's allocation end as
    // FormatIncorrect and do not leave the handler.
    try {
        if (!reader.Read() || !image.Read(reader.GetFile()))
            return fail(ImagingCode::FormatIncorrect);
        const gdcm::Image& source = image.Image();
        const gdcm::PixelFormat& format = source.GetPixelFormat();
        reply.width = int(source.GetColumns());
        reply.height = int(source.GetRows());
        reply.frames = source.GetNumberOfDimensions() > 2 ? int(source.GetDimension(2)) : 1;
        reply.samples = format.GetSamplesPerPixel();
        reply.allocated = format.GetBitsAllocated();
        reply.stored = format.GetBitsStored();
        reply.isSigned = format.GetPixelRepresentation() == 1;
        reply.planar = int(source.GetPlanarConfiguration());
        reply.photometric = int(source.GetPhotometricInterpretation());
        const std::uint64_t length = source.GetBufferLength();
        // The limit is tested before the allocation below, so an oversized declaration is refused
        // without reserving memory.
        if (length == 0 || length > ImageLimits::MaxDecodedBytes)
            return fail(ImagingCode::TooLarge);
        buffer.assign(std::size_t(length), 0);
        if (!source.GetBuffer(buffer.data()))
            return fail(ImagingCode::FormatIncorrect);
    } catch (...) {
        return fail(ImagingCode::FormatIncorrect);
    }
    out.fd = SharedPixels::Write(buffer.data(), buffer.size());
    if (out.fd < 0)
        return fail(ImagingCode::TooLarge);
    // Filled in only once the shared memory exists, so a reply with a failed write states no size.
    reply.size = buffer.size();
    out.body = reply.ToBytes();
    return out;
}

DecoderHandlerRegistry::Reply DecodeReducedPicture(const QByteArray& body, int inputFd)
{
    DecoderHandlerRegistry::Reply out;
    ImageDecodeReply reply;
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_6_4);
    QString path;
    QSize box;
    in >> path >> box;
    // The reply starts as Empty and turns to success only after the pixels are in shared memory. A
    // malformed body, an unreadable input and a picture that cannot be made therefore all report
    // Empty.
    reply.result = ImagingResult::Failure(ImagingCode::Empty);
    const DecoderInput input(inputFd);
    if (in.status() == QDataStream::Ok && input.IsValid()) {
        const PixelBitmap bitmap = PixelBitmap::FromQImage(ReducedDicomPicture(input.Bytes(), box));
        // Only 8-bit gray is passed on, which is why channels and bit count below are constants.
        if (!bitmap.IsEmpty() && bitmap.BitCount() == 8) {
            out.fd = SharedPixels::Write(bitmap.Data(), bitmap.SizeInBytes());
            if (out.fd >= 0) {
                reply.result = ImagingResult::Success();
                reply.width = bitmap.Width();
                reply.height = bitmap.Height();
                reply.channels = 1;
                reply.bitCount = 8;
            }
        }
    }
    out.body = reply.ToBytes();
    return out;
}

} // namespace

void RegisterImageDecodeHandlers(DecoderHandlerRegistry& registry)
{
    registry.Add(DecoderRequestKind::DecodeImage, DecodeImage);
    registry.Add(DecoderRequestKind::DecodePixelModule, DecodePixelModule);
    registry.Add(DecoderRequestKind::DecodeReducedPicture, DecodeReducedPicture);
}
