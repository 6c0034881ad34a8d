// libFuzzer target: bytes into the image loader in every mode. Built only
// with -DTERVAN_BUILD_FUZZ=ON (clang). The decoders run in-process here, as
// the decoder helper runs them (ImageDecoder), for speed; the corpus replay
// test drives the real helper.

#include "imaging/decoder/ImageDecoder.h"
#include "imaging/io/ImageLoader.h"
#include "imaging/io/ImagingLibrary.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QCoreApplication* app = [] {
        static int argc = 1;
        static char name[] = "imaging_load_fuzzer";
        static char* argv[] = { name, nullptr };
        auto* a = new QCoreApplication(argc, argv);
        ImagingLibrary::Initialise();
        return a;
    }();
    (void)app;
    static const char* const names[] = { "x.dcm", "x.png", "x.tga", "x.jp2" };
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QString::fromLatin1(names[size % 4]);
    for (auto mode : { ImageLoader::Mode::Native, ImageLoader::Mode::Display }) {
        PixelBitmap bitmap;
        ImageParams params;
        ImageLoader::Options options;
        options.mode = mode;
        const ImagingResult r = ImageDecoder::Decode(&bytes, QString(), name, &bitmap, &params, options);
        if (r.ok() && bitmap.IsEmpty())
            __builtin_trap();
        if (r.ok() && params.frameCount > 1) {
            options.frame = params.frameCount - 1;
            ImageDecoder::Decode(&bytes, QString(), name, &bitmap, &params, options);
        }
    }
    DicomTagList tags;
    ImageParams params;
    ImageLoader::ReadDicomHeaderFromBytes(bytes, &tags, &params);
    ImageLoader::ReadDicomDataSetFromBytes(bytes, &tags);
    return 0;
}
