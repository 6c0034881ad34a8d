#pragma once

// Private to imaging/io: Photometric Interpretation (tag 262) of a TIFF
// file's first page, read by our own small parser; -1 when absent or the
// structure is damaged.

#include <QByteArray>
#include <QIODevice>

int TiffPhotometric(const QByteArray& head, QIODevice* device);
