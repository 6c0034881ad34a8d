#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Walks a DICOM file's element headers (seeking past values) before any GDCM
// reader sees it, and refuses what GDCM as installed would mishandle: a length
// past the end, nesting deeper than 16, native pixel data shorter than
// rows × columns × samples × bytes × frames, dimensions above ImageLimits, a
// deflated set inflating past the limits, and the other shapes that make GDCM
// allocate a declared length or abort. Never allocates more than the file's
// own size.
class DicomPreflight {
public:
    struct Result {
        bool ok = false;
        QString reason;                  // German, for the user, when not ok
        bool hasPreamble = false;        // "DICM" at 128
        QString transferSyntax;          // from the meta header; empty when none
        bool hasPixelData = false;
        std::uint64_t pixelDataOffset = 0; // of the (7FE0,0010) element header
    };

    static Result CheckFile(const QString& path);
    static Result CheckBytes(const QByteArray& bytes);
};
