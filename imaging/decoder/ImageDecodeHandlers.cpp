#include "imaging/decoder/DecoderHandlerRegistry.h"

#include "imaging/decoder/ImageDecoder.h"
#include "imaging/io/ImageDecodeMessages.h"
#include "imaging/io/SharedPixels.h"

namespace {

DecoderHandlerRegistry::Reply DecodeImage(const QByteArray& body)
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
    options.mode = request.mode == int(ImageLoader::Mode::Display) ? ImageLoader::Mode::Display
                                                                    : ImageLoader::Mode::Native;
    options.frame = request.frame;
    options.autoOrient = request.autoOrient;
    PixelBitmap bitmap;
    reply.result = ImageDecoder::Decode(request.hasBytes ? &request.bytes : nullptr, request.path, request.nameHint,
                                        &bitmap, &reply.params, options, &reply.technical);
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
        reply.result = ImagingResult::Failure(ImagingCode::Empty);
    }
    out.body = reply.ToBytes();
    return out;
}

} // namespace

void RegisterImageDecodeHandlers(DecoderHandlerRegistry& registry)
{
    registry.Add(DecoderRequestKind::DecodeImage, DecodeImage);
}
