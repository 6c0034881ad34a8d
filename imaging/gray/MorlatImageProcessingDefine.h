#pragma once

#include <cstdint>
#include <vector>

// Records that describe the processing of a loaded image: the filter steps
// and the colour, geometry and gray-window settings around them.
namespace MorlatImageProcessingDefine {

// Kinds of filter step. Gray images know equalisation, 3×3 mean, invert and
// stretch; colour images the others.
enum FilterKind : std::int32_t {
    FilterAutoEnhance = 1, // gray: histogram equalisation
    FilterSharpen = 2,
    FilterSharpenStrong = 3,
    FilterMedian = 5, // gray: 3×3 mean
    FilterBumpMap = 7,
    FilterNegative = 8, // gray: invert between minimum and maximum
    FilterFalseColour = 10,
    FilterWallis = 11,
    FilterStretch = 12, // gray only: contrast stretch
};

// One filter step on a rectangle (right and bottom exclusive).
struct _MULTIPLE_BIG_WIN_FILTER {
    std::int32_t Id = 0; // not read by the image processing
    std::int32_t Kind = 0;
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
    std::int32_t Extra1 = 0; // not read by the image processing
    std::int32_t Extra2 = 0;

    // A step works on its rectangle when its width or its height lies
    // strictly between 0 and the image's; otherwise on the whole image.
    bool UsesRectangle(std::int64_t imageWidth, std::int64_t imageHeight) const
    {
        const std::int64_t w = std::int64_t(Right) - Left;
        const std::int64_t h = std::int64_t(Bottom) - Top;
        return (w > 0 && w < imageWidth) || (h > 0 && h < imageHeight);
    }
};

struct _IMAGE_FILTER_STRUCT {
    std::int32_t Contrast = 0; // colour images
    std::int32_t Brightness = 0; // colour images
    double Gamma = 1.0; // colour images: red, green and blue
    double RotationAngle = 0; // degrees; rotate when not 0
    std::vector<_MULTIPLE_BIG_WIN_FILTER> FilterSteps; // applied in order
    bool FlipHorizontal = false;
    bool FlipVertical = false;
    std::int32_t Reserved1 = 0; // not read by the image processing
    std::int32_t Reserved2 = 0;
    double WindowWidth = 0; // gray: below 2 takes the window from the image; holds the width used
    double WindowCenter = 0; // gray: holds the centre used
    std::int32_t UnsharpRadius = 0; // gray: unsharp mask with this sigma when at least 1
    double CropRotationAngle = 0; // degrees; rotate and crop when not 0
    double CropRate = 0;
    bool Flag = false; // not read by the image processing
    double RescaleIntercept = 0; // gray: the image's rescale intercept
    std::int32_t Hue = 0; // colour images: HSL variation
    std::int32_t Saturation = 0;
    std::int32_t Luminance = 0;
    std::int32_t Temperature = 0; // colour images: colour temperature when above 0
    // Not read by the image processing.
    std::int32_t OutputBits = 16;
    std::uint32_t InputLow = 0;
    std::uint32_t InputHigh = 65535;
    std::uint32_t OutputLow = 0;
    std::uint32_t OutputHigh = 65535;
    double Scale = 1.0;
};

} // namespace MorlatImageProcessingDefine
