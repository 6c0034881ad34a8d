#pragma once

#include "imaging/io/DicomTagList.h"

#include <QByteArray>

// Our own serialised form of a DicomTagList, the only way a data set read
// from a user's file reaches the program: the decoder helper reads the file
// with GDCM and encodes the list; the program decodes it with this
// bounds-checked reader and never parses DICOM bytes with GDCM itself.
//
// Form (little endian): "TTL1", then a set: u32 count, per element u16
// group, u16 element, two VR letters ("  " when the data carries none), u8
// kind (0 bytes: u32 length and the value; 1 sequence: u32 items, each a set;
// 2 no value). Sequences nest at most MaxDepth deep.
namespace DicomTagListCodec {

constexpr int MaxDepth = 16;

// Helper side: every sequence must already be held as items (see the
// helper's own parse); an element still holding raw bytes goes out as bytes.
QByteArray Encode(const DicomTagList& tags);

// Program side: false on any fault (short, trailing bytes, too deep, a count
// past the end). A value of odd length gets its pad (NUL for UI and binary
// VRs, a space for texts), so whatever the program writes from the list is
// sound.
bool Decode(const QByteArray& bytes, DicomTagList* tags);

} // namespace DicomTagListCodec
