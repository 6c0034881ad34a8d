#pragma once

#include "imaging/io/DicomTagList.h"
#include "imaging/io/ImagingResult.h"
#include "imaging/io/PixelBitmap.h"

#include <QString>

#include <cstdint>
#include <functional>

// Writes DICOM files. Every file is built by GDCM in the decoder helper and
// comes back as bytes: one made from a user's file (Transcode, InjectTags),
// and one made from the program's own bitmap (Save), whose tag list may hold
// values read from a user's file. The bytes go to a temporary file
// in the staging area (see StagingArea: never beside a target in a device
// folder) with checked writes, are synced and renamed into place with mode
// 0600 (patient data); on any failure (a full disk too) the target is
// untouched and the temporary file removed.
class DicomWriter {
public:
    static constexpr const char* Jpeg2000Lossless = "1.2.840.10008.1.2.4.90";
    static constexpr const char* ExplicitVrLittleEndian = "1.2.840.10008.1.2.1";

    struct Options {
        QString transferSyntax = QString::fromLatin1(Jpeg2000Lossless);
        // The bitmap holds processed gray for display (0..65025): written with
        // Bits Stored 16, intercept 0, slope 1, and without window tags, so no
        // reader windows it twice.
        bool displayValues = false;
        // Runs on the finished temporary file before the rename; false aborts
        // the write (the target stays as it was).
        std::function<bool(const QString& temporaryPath)> verify;
        // When set, the finished (synced, verified) temporary is not renamed:
        // its path is handed back here and the caller moves it together with
        // other files (a stored file and its side file land as one).
        QString* finishedTemporary = nullptr;
    };

    // Pixel module from the bitmap (rows, columns, samples, photometric
    // MONOCHROME2 or RGB, bits allocated/stored, unsigned, planar 0, one frame),
    // every other element from the tags. SOP Class and Instance UID come from
    // the tags (made only when missing) and go into the meta header too.
    static ImagingResult Save(const QString& path, const PixelBitmap& bitmap, int bitsStored, const DicomTagList& tags,
                              const Options& options);
    static ImagingResult Save(const QString& path, const PixelBitmap& bitmap, int bitsStored, const DicomTagList& tags)
    {
        return Save(path, bitmap, bitsStored, tags, Options());
    }

    // The source file's own pixel data re-encoded losslessly (one frame or
    // all), every other element from the tags.
    static ImagingResult Transcode(const QString& sourcePath, const QString& path, const DicomTagList& tags,
                                   const Options& options);
    static ImagingResult Transcode(const QString& sourcePath, const QString& path, const DicomTagList& tags)
    {
        return Transcode(sourcePath, path, tags, Options());
    }

    // Replaces every element but the pixel data by the tags (elements missing
    // from the tags are removed, meta header rebuilt), keeping transfer
    // syntax, preamble and the pixel bytes as they are. options.transferSyntax
    // is ignored.
    static ImagingResult InjectTags(const QString& path, const DicomTagList& tags, const Options& options);
    static ImagingResult InjectTags(const QString& path, const DicomTagList& tags)
    {
        return InjectTags(path, tags, Options());
    }

    // A new UID under the "2.25." root (UUID as a decimal number).
    static QString NewUid();

    // Pixel data written from pixels (Save and Transcode) since the start, on
    // any thread: tests show that a change of tags alone encodes nothing.
    static std::uint64_t PixelEncodeCount();
};
