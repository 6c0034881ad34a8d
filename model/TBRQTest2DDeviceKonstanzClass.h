#pragma once

#include "model/TBRQTestDeviceKonstanzClass.h"

class TBRQTestImageClass;

// Constancy rubric of a 2D device: each report follows its image's predecessor
// in the order 3, 8, 4, 9, 5, 10.
class TBRQTest2DDeviceKonstanzClass : public TBRQTestDeviceKonstanzClass {
public:
    TBRQTest2DDeviceKonstanzClass(TBRQTestDeviceClass* owner, int kind);
    ~TBRQTest2DDeviceKonstanzClass() override;

    TBRQTestImageClass* KonstanzImage1 = nullptr; // type 8
    TBRQTestImageClass* KonstanzImage2 = nullptr; // type 9
    TBRQTestImageClass* KonstanzImage3 = nullptr; // type 10
};
