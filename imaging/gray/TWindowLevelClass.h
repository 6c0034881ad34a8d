#pragma once

#include "imaging/gray/TImageDataFilterSubExClass.h"

// Window/level of the source buffer's region into display brightness:
// 0 … 255 for an 8-bit buffer, 0 … 65025 (255 × 255) for a 16-bit one.
// Values are read from the buffer's snapshot, so applying it again starts
// from the same values.
class TWindowLevelClass : public TImageDataFilterSubExClass {
public:
    TWindowLevelClass(bool ownsSource, bool invert);
    ~TWindowLevelClass() override;

    // A snapshot is taken when there is none or when the pixels were
    // re-allocated to another size since; nothing when that fails.
    // threads: at most that many (0: as many as the picture's size pays for).
    void Apply(double intercept, double centre, double width, int threads = 0);
};
