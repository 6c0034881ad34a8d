#include "imaging/gray/TUnsharpMaskClass.h"

#include "imaging/gray/TGaussFilterClass.h"

#include <algorithm>

TUnsharpMaskClass::TUnsharpMaskClass(bool ownsSource, bool invert)
    : TImageDataFilterSubExClass(ownsSource, invert)
{
}

TUnsharpMaskClass::~TUnsharpMaskClass() = default;

void TUnsharpMaskClass::Apply(int threadCount, int radius)
{
    TImageDataClass* source = Source();
    if (radius < 1 || !source || !source->HasPixels())
        return;
    const double range = source->BitCount() == 16 ? 65535 : 255;
    // The blur works on a copy; the source itself keeps the unblurred values
    // until each is replaced, so it serves as the snapshot.
    TImageDataClass blurred;
    blurred.Assign(source);
    if (blurred.PixelCount() != source->PixelCount())
        return;
    TGaussFilterClass gauss(threadCount, false, Invert());
    gauss.GaussianBlur(&blurred, 0.01, radius, radius);
    const std::uint16_t* smooth = blurred.Pixels();
    std::uint16_t* pixels = source->Pixels();
    const std::size_t count = source->PixelCount();
    for (std::size_t i = 0; i < count; ++i) {
        const double v = (pixels[i] - kWeight * smooth[i]) / (1 - kWeight);
        pixels[i] = TImageDataClass::RoundToPixel(std::clamp(v, 0.0, range));
    }
}
