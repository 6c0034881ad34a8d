#pragma once

#include "imaging/io/ImageParams.h"
#include "imaging/io/ImagingResult.h"

#include <QByteArray>
#include <QString>

class QDataStream;

// ImageParams without its tags, shared by the helper's reply bodies.
QDataStream& operator<<(QDataStream& out, const ImageParams& p);
QDataStream& operator>>(QDataStream& in, ImageParams& p);

// Bodies of the DecodeImage request and its reply (see DecoderClient.h).
struct ImageDecodeRequest {
    QString path;       // unused: the file travels as the request's descriptor
    bool hasBytes = false;
    QByteArray bytes;   // the input itself (LoadFromBytes)
    QString nameHint;
    int mode = 0;       // ImageLoader::Mode
    int frame = 0;
    bool autoOrient = true;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};

// The pixels travel in the memfd sent with the reply, width × height ×
// channels × bitCount as PixelBitmap lays them out.
struct ImageDecodeReply {
    ImagingResult result; // the detail crosses as a DecoderDetailCatalogue number
    QString technical; // an English library message for the log (cut and cleaned on arrival)
    ImageParams params; // without tags
    int width = 0;
    int height = 0;
    int channels = 0;
    int bitCount = 0;
    // A DICOM file's header elements (DicomTagListCodec form), read with the
    // decode so the program never reads the file for them.
    QByteArray tags;

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& body);
};
