#pragma once

#include "model/TBRQTestDeviceAbnahmeClass.h"

class TBRQTestImageClass;

// Acceptance rubric of a 2D device: the two reports and the reference image.
class TBRQTest2DDeviceAbnahmeClass : public TBRQTestDeviceAbnahmeClass {
public:
    TBRQTest2DDeviceAbnahmeClass(TBRQTestDeviceClass* owner, int kind);
    ~TBRQTest2DDeviceAbnahmeClass() override;

    TBRQTestImageClass* Uraufnahme = nullptr; // type 7
};
