#pragma once

#include "imaging/io/ImageParams.h"
#include "imaging/io/ImagingResult.h"
#include "imaging/io/PixelBitmap.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

// Loads pictures and DICOM files into a PixelBitmap, by content first and by
// extension only where the content does not say (TGA). Any thread may call
// it. The decoding runs in the decoder helper process (DecoderClient): a
// decoder that crashes, aborts or hangs on a malformed file costs a "damaged
// file" result, and options.cancel ends a load at once. Every DICOM file
// passes DicomPreflight before GDCM sees it; every decoder checks ImageLimits
// before allocating. The header reads below run in this process.
// A file that cannot be decoded completely is an error, never a cut image.
class ImageLoader {
public:
    enum class Mode {
        // DICOM: values masked to Bits Stored (signed data shifted to unsigned);
        // 8 bits stay 8-bit gray, 9-16 bits become 16-bit gray; colour becomes
        // 24-bit RGB. Pictures keep 1/8/16-bit gray or become RGB.
        Native,
        // 8-bit for thumbnails and previews: DICOM gray windowed by the
        // header's first window (else min..max), MONOCHROME1 inverted;
        // 16-bit pictures scaled by min..max.
        Display,
    };

    struct Options {
        Mode mode = Mode::Native;
        int frame = 0;            // frame of a multi-frame file (0-based)
        bool autoOrient = true;   // apply EXIF/TIFF orientation
        const std::atomic_bool* cancel = nullptr; // checked between stages
    };

    static ImagingResult Load(const QString& path, PixelBitmap* bitmap, ImageParams* params, const Options& options);
    static ImagingResult Load(const QString& path, PixelBitmap* bitmap, ImageParams* params)
    {
        return Load(path, bitmap, params, Options());
    }
    // Same from memory; nameHint supplies an extension where content does not decide.
    static ImagingResult LoadFromBytes(const QByteArray& bytes, const QString& nameHint, PixelBitmap* bitmap,
                                       ImageParams* params, const Options& options);

    // DICOM header only: every element before the pixel data, and the pixel
    // module's facts in params (size, bits, frames, window, photometric).
    // Fails for files that are not DICOM or fail the preflight.
    static ImagingResult ReadDicomHeader(const QString& path, DicomTagList* tags, ImageParams* params = nullptr);
    static ImagingResult ReadDicomHeaderFromBytes(const QByteArray& bytes, DicomTagList* tags,
                                                  ImageParams* params = nullptr);
    // Several files' headers (as ReadDicomHeader, params with their tags), in
    // one helper request per DecoderClient::MaxInputsPerRequest files; one
    // result per path, in order, each with its own failure. A helper that
    // dies or hangs on a batch costs no other file its header: the batch is
    // then asked file by file. Call it inside an import (DecoderClient::Import).
    struct HeaderRead {
        ImagingResult result;
        ImageParams params; // with the tags
    };
    static std::vector<HeaderRead> ReadDicomHeaders(const QStringList& paths, const std::atomic_bool* cancel = nullptr);
    // A whole DICOM data set without pixel data (for a DICOMDIR, which has
    // none): sequences included, read after the preflight.
    static ImagingResult ReadDicomDataSet(const QString& path, DicomTagList* tags);
    static ImagingResult ReadDicomDataSetFromBytes(const QByteArray& bytes, DicomTagList* tags);

    // True when the bytes (at least the first 132 of a file) look like DICOM:
    // "DICM" at 128, or a first element of group 0002 or 0008 without preamble.
    static bool LooksLikeDicom(const QByteArray& head);
    static bool IsDicomFile(const QString& path);
};
