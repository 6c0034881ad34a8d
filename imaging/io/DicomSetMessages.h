#pragma once

#include "imaging/io/ImageParams.h"
#include "imaging/io/ImagingResult.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// Bodies of the ReadDicomSet and WriteDicom requests (see DecoderClient.h).
// Both take the user's file as the descriptor sent with the request.

// Bytes of the regular file behind a descriptor, 0 when it is none.
std::uint64_t InputBytes(int fd);

// A DICOM file's data set: header elements (up to the pixel data) or the
// whole set (a DICOMDIR), as a DicomTagListCodec form.
struct DicomSetReadRequest {
    bool wholeSet = false;
    bool withParams = false;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

struct DicomSetReadReply {
    ImagingResult result;
    ImageParams params; // without tags; only when asked
    QByteArray tags;    // DicomTagListCodec form

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

// ReadDicomSetBatch: the headers of several files, one descriptor each, in
// the order sent; one result per file, each with its own failure.
struct DicomSetBatchRequest {
    DicomSetReadRequest each;
    quint32 count = 0; // must match the descriptors that came with the request

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

struct DicomSetBatchReply {
    std::vector<DicomSetReadReply> items;

    QByteArray ToBytes() const;
    // False unless the body holds exactly `expected` readable results.
    bool FromBytes(const QByteArray& body, std::size_t expected);
};

// A DICOM file made from the input file by the helper's GDCM; the file's
// bytes come back in the memfd sent with the reply.
struct DicomWriteRequest {
    enum class Operation : std::int32_t {
        Transcode = 1,  // the input's pixels re-encoded, every other element from tags
        InjectTags = 2, // the input's pixel bytes kept, every other element from tags
        Anonymise = 3,  // the input with the elements of tags replaced, verified
    };
    Operation operation = Operation::Transcode;
    QByteArray tags; // DicomTagListCodec form
    QString transferSyntax;
    bool displayValues = false;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

struct DicomWriteReply {
    ImagingResult result;
    std::uint64_t size = 0; // bytes of the file in the memfd
    bool pixelsEncoded = false;

    // The largest file a helper may answer with: the input's bytes, the
    // request's tags and the pixels decoded within ImageLimits. A larger
    // size is a helper's fault.
    static std::uint64_t MaxFileBytes(std::uint64_t inputBytes, std::uint64_t requestBytes);

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

// A DICOM file built by the helper's GDCM from the program's own pixels (the
// request's input descriptor, a sealed memfd holding them little-endian as a
// native pixel data element does, one frame) and a tag list that may hold a
// user's values; the reply is a DicomWriteReply.
struct DicomSaveRequest {
    qint32 width = 0;
    qint32 height = 0;
    qint32 samples = 1;       // 1: MONOCHROME2, 3: RGB
    qint32 bitsAllocated = 8; // 8 or 16
    qint32 bitsStored = 8;
    QByteArray tags; // DicomTagListCodec form
    QString transferSyntax;
    bool displayValues = false;

    // Bytes of the pixels the input must hold exactly.
    std::uint64_t PixelBytes() const;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};
