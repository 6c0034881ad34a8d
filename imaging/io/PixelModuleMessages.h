#pragma once

#include "imaging/io/ImagingResult.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Body of the DecodePixelModule reply: a DICOM file's pixel module decoded
// raw by GDCM (all frames, as GDCM's image buffer lays them out), for
// DicomWriter::Transcode. The request body is the file's path (QString, for
// messages); the file is the descriptor sent with the request.
// The bytes travel in the memfd sent with the reply.
struct PixelModuleDecodeReply {
    ImagingResult result;
    int width = 0;
    int height = 0;
    int frames = 1;
    int samples = 1;
    int allocated = 8;
    int stored = 8;
    bool isSigned = false;
    int planar = 0;
    int photometric = 0; // gdcm::PhotometricInterpretation::PIType
    std::uint64_t size = 0;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};
