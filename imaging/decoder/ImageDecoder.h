#pragma once

#include "imaging/io/ImageLoader.h"

// The loader's decoders run in this process: GDCM's image codecs, OpenJPEG and
// Qt's image plugins on untrusted bytes. Only the decoder helper executable
// (and the fuzz targets and benchmarks, which need it in-process) call this;
// the program goes through ImageLoader, a client of the helper.
class ImageDecoder {
public:
    // Decodes the file at path, or bytes when bytes is not null (nameHint
    // supplies an extension where content does not decide). params gets every
    // fact of ImageLoader::Load except the DICOM tags, which the loader reads
    // in-process. technical receives an English library message for the log.
    static ImagingResult Decode(const QByteArray* bytes, const QString& path, const QString& nameHint,
                                PixelBitmap* bitmap, ImageParams* params, const ImageLoader::Options& options,
                                QString* technical = nullptr);
};
