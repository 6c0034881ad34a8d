#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QByteArray>
#include <QString>

// Reads the EXIF DateTimeOriginal (0x9003) of a JPEG or TIFF file. Every
// offset is checked against the data, so a broken file only gives 0. A file
// is read where its offsets point, a few small pieces, never as a whole:
// call it on a worker all the same (a network folder may be slow).
namespace ExifReader {

// 0 when the file holds no readable date.
TDateTime DateTimeOriginal(const QString& path);
TDateTime DateTimeOriginalFromBytes(const QByteArray& data);

} // namespace ExifReader
