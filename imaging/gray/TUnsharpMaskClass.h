#pragma once

#include "imaging/gray/TImageDataFilterSubExClass.h"

// Unsharp mask of the source buffer: v = (v - 0.6 × blurred) / 0.4, limited
// to the value range of its bit count (16 -> 65535, else 255), rounded half
// to even.
class TUnsharpMaskClass : public TImageDataFilterSubExClass {
public:
    TUnsharpMaskClass(bool ownsSource, bool invert);
    ~TUnsharpMaskClass() override;

    static constexpr double kWeight = 0.6;

    // The blur's sigma is the radius; nothing for a radius below 1.
    void Apply(int threadCount, int radius);
};
