#pragma once

#include "imaging/gray/TImageDataFilterSubClass.h"
#include "imaging/io/PixelBitmap.h"

#include <memory>

// Filter base that converts between a PixelBitmap and the gray buffers. With
// the invert flag, 16-bit values are read inverted within their stored bits
// and written back as their complement (MONOCHROME1 images).
class TImageDataFilterSubExClass : public TImageDataFilterSubClass {
public:
    TImageDataFilterSubExClass(bool ownsSource, bool invert);
    ~TImageDataFilterSubExClass() override;

    // bitmap -> source buffer, then the result buffer becomes a copy of it.
    // 16-bit pixels are taken as they are, or as 2^bitsStored - 1 - v with
    // the invert flag (bitsStored outside 1..16 counts as 16, v is first
    // limited to 2^bitsStored - 1); 8- and 24-bit pixels give their first
    // channel; other depths leave zeros. False when there was nothing to
    // convert into (no bitmap, no source, no pixels) or the copy failed.
    bool LoadBitmapFromImageData(const PixelBitmap* bitmap, int bitsStored);

    // buffer -> bitmap: size and format by the buffer's bit count (8 -> 8-bit
    // gray, 16 -> 16-bit gray, 24 -> 24-bit RGB, other -> the bitmap's own
    // format, pixels left as they are). A bitmap of the same size and format
    // is written in place. False when nothing was written.
    bool ImageDataToBitmap(const TImageDataClass* buffer, PixelBitmap* bitmap) const;
    // The source buffer into bitmap, or into a new bitmap.
    bool ImageDataToBitmap(PixelBitmap* bitmap) const;
    std::unique_ptr<PixelBitmap> ImageDataToBitmap() const;

    bool Invert() const { return m_invert; }
    const PixelBitmap& WorkingBitmap() const { return *m_workingBitmap; }

private:
    std::unique_ptr<PixelBitmap> m_workingBitmap;
    bool m_invert;
};
