#pragma once

#include "imaging/io/DicomTagList.h"

#include <QString>

// What a load found out about a file besides its pixels: stands in for the
// imaging pack's I/O parameters.
struct ImageParams {
    // Recognised by content: "DICOM", "JPEG2000", or Qt's format name ("png",
    // "jpeg", "tiff", "bmp", "gif", "tga", ...).
    QString format;
    bool isDicom = false;

    int width = 0;  // of the image as loaded (after EXIF rotation)
    int height = 0;
    int samplesPerPixel = 1;
    // Bits per sample of the source; for DICOM Bits Stored (0028,0101).
    int bitsPerSample = 8;
    bool isSigned = false; // DICOM Pixel Representation 1
    // Number of frames in the file (1 for single images); which one was loaded.
    int frameCount = 1;
    int frameIndex = 0;

    // DICOM: Photometric Interpretation as stored, trimmed ("MONOCHROME2", ...).
    QString photometric;
    // DICOM: first value of Window Width/Center (0028,1051)/(0028,1050); 0 when
    // absent. Rescale Intercept/Slope (0028,1052)/(0028,1053), default 0 and 1.
    double windowWidth = 0;
    double windowCenter = 0;
    double rescaleIntercept = 0;
    double rescaleSlope = 1;
    // Signed DICOM data is shifted into unsigned range on load by
    // 2^(bitsStored - 1); rescaleIntercept above is already lowered by that
    // amount, the tags keep the file's values.
    double signedOffset = 0;

    // TIFF Photometric Interpretation (tag 262) of the first page; -1 when not TIFF.
    int tiffPhotometric = -1;

    // DICOM elements of the file without pixel data; empty for other formats.
    DicomTagList tags;
};
