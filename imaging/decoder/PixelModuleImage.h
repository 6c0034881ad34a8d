#pragma once

// Private to the decoder helper (imaging/decoder): the image of a DICOM stream decoded by
// gdcm::ImageReader, which is shown only the pixel module. Besides the pixels,
// GDCM's image reader interprets geometry, rescale values, functional groups,
// overlays and ACR-NEMA marks, and aborts the process on asserts when those
// are malformed (fuzzing found several). None of them matter for the pixels,
// so the reader gets a copy of the data set with the elements that describe
// the pixels and nothing else, as Secondary Capture.

#include <gdcmFile.h>
#include <gdcmImageReader.h>

#include <istream>
#include <sstream>

class PixelModuleImage {
public:
    PixelModuleImage() = default;
    PixelModuleImage(const PixelModuleImage&) = delete;
    PixelModuleImage& operator=(const PixelModuleImage&) = delete;

    // Parses `source` (a whole DICOM stream); false when it cannot be parsed
    // or GDCM cannot make an image of its pixel module. GDCM exceptions are
    // caught.
    bool Read(std::istream& source);
    // The same for a data set already parsed by gdcm::Reader.
    bool Read(const gdcm::File& parsed);

    const gdcm::Image& Image() const { return m_reader.GetImage(); }

private:
    std::stringstream m_stream;
    gdcm::ImageReader m_reader;
};
