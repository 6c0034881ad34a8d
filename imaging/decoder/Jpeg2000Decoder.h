#pragma once

// Private to the decoder helper (imaging/decoder): JPEG 2000 files (.jp2 boxes or a bare codestream)
// through OpenJPEG. The header's size is checked against ImageLimits after
// opj_read_header and before opj_decode allocates anything; a codestream
// that ends early is an error, never a partly decoded picture.

#include "imaging/io/ImageParams.h"
#include "imaging/io/ImagingResult.h"
#include "imaging/io/PixelBitmap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

ImagingResult DecodeJpeg2000(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                             PixelBitmap* bitmap, ImageParams* params);

// One encapsulated DICOM frame: the samples exactly as stored (signed ones in
// two's complement), components interleaved, 1 or 2 bytes each, in host byte
// order. The codestream must describe exactly columns × rows × samples with no
// more bits than a sample holds; anything else is an error, never a write past
// `target`.
ImagingResult DecodeJpeg2000Frame(const std::uint8_t* data, std::size_t size, const std::atomic_bool* cancel,
                                  int columns, int rows, int samples, int bytesPerSample, std::uint8_t* target,
                                  std::size_t targetSize);
