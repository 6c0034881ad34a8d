#pragma once

// The decoder helper's own: the DICOM files that DicomWriter and the
// anonymiser make (from a user's file, or from the program's pixels with a
// tag list that may hold a user's values), built by GDCM into memory; the
// program writes the bytes (see DicomWriter). Built into the helper's
// library only, so no GDCM reader or writer of these runs in the program.

#include "imaging/io/DicomTagList.h"
#include "imaging/io/DicomWriter.h"
#include "imaging/io/ImagingResult.h"

#include <QByteArray>

#include <gdcmDataSet.h>
#include <gdcmFile.h>
#include <gdcmPhotometricInterpretation.h>

#include <cstdint>
#include <string>
#include <vector>

namespace DicomFileBuilder {

// Decoded pixels, little-endian, as a native pixel data element holds them.
struct RawPixels {
    int width = 0;
    int height = 0;
    int frames = 1;
    int samples = 1;
    int allocated = 8;
    int stored = 8;
    bool isSigned = false;
    int planar = 0;
    gdcm::PhotometricInterpretation::PIType photometric = gdcm::PhotometricInterpretation::MONOCHROME2;
    std::vector<char> data;

    std::size_t PixelsPerFrame() const { return std::size_t(width) * std::size_t(height); }
    std::size_t Size() const
    {
        return PixelsPerFrame() * std::size_t(frames) * std::size_t(samples) * std::size_t(allocated / 8);
    }
    std::int32_t At(int frame, std::size_t pixel, int component) const;
};

// The source's pixels (decoded by the caller) re-encoded with every other
// element from the tags; palettes and the SOP class come from sourceSet.
ImagingResult Transcode(const gdcm::DataSet& sourceSet, RawPixels pixels, const DicomTagList& tags,
                        const DicomWriter::Options& options, std::string* file);

// The program's pixels (one frame, MONOCHROME2 or 8-bit RGB, unsigned,
// Bits Stored as given) with every other element from the tags; a missing
// SOP Class is secondary capture (DicomWriter::Save).
ImagingResult Save(const RawPixels& pixels, const DicomTagList& tags, const DicomWriter::Options& options,
                   std::string* file);

// The source's pixel data kept as it is, every other element from the tags,
// written with `syntax` (the source file's own, see
// DicomHeaderReader::StoredSyntax); the preamble (128 bytes or empty) is put
// back.
ImagingResult InjectTags(const gdcm::File& source, const gdcm::TransferSyntax& syntax, const QByteArray& preamble,
                         const DicomTagList& tags, std::string* file);

// The anonymised copy of `input` (a whole DICOM file, preflight passed):
// `values` replace their elements, every other element, the preamble and
// the pixel bytes go out as read, in the input's transfer syntax (a
// deflated file stays deflated); the copy is read back and must hold the
// values. `verify` checks the read-back tags.
ImagingResult Anonymise(const QByteArray& input, const DicomTagList& values,
                        const std::function<bool(const DicomTagList& written)>& verify, std::string* file);

} // namespace DicomFileBuilder
