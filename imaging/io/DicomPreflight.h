#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Walks a DICOM file's element headers (seeking past values) before any GDCM
// reader sees it, and refuses what GDCM as installed would mishandle: a length
// past the end, nesting deeper than 16, native pixel data shorter than
// rows × columns × samples × bytes × frames, dimensions above ImageLimits, a
// deflated set inflating past its limits, and the other shapes that make GDCM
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
        // A deflated set, when asked for: the file as explicit VR little
        // endian (its meta header naming that syntax, then the inflated set),
        // for readers that must not inflate it themselves. pixelDataOffset
        // refers to it.
        QByteArray inflatedFile;
    };

    // A deflated set is inflated by our own code within two limits: 512 MiB
    // in all and 64 MiB besides the top-level pixel data.
    static Result CheckFile(const QString& path, bool keepInflated = false);
    static Result CheckBytes(const QByteArray& bytes, bool keepInflated = false);
};
