#pragma once

#include <QImage>
#include <QSize>
#include <QByteArray>

// Gray DICOM in lossless JPEG 2000 decoded by OpenJPEG at the deepest
// resolution level that still covers `box`, shown as ImageLoader's display
// mode shows the whole picture (8-bit gray). Null when the file is not of
// that kind or anything fails (the caller then decodes fully). Runs in the
// decoder helper (DecodeReducedPicture); the transfer report asks for it.
QImage ReducedDicomPicture(const QByteArray& file, const QSize& box);
