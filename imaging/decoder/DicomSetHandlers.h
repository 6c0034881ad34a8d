#pragma once

#include "imaging/io/DicomTagList.h"

#include <QByteArray>

// Private to the decoder helper: a tag list read here in the form the program
// decodes (DicomTagListCodec). Sequences still held as raw bytes (defined
// length, implicit VR) are parsed first, here where a GDCM assert ends only
// the helper.
QByteArray EncodeTagsForProgram(DicomTagList& tags);
