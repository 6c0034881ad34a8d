#pragma once

#include "model/TBRQTestDeviceAbnahmeClass.h"

class TBRQTestImageClass;

// Acceptance rubric of a volume device: the two reports, the contrast and the
// homogeneity image.
class TBRQTest3DDeviceAbnahmeClass : public TBRQTestDeviceAbnahmeClass {
public:
    TBRQTest3DDeviceAbnahmeClass(TBRQTestDeviceClass* owner, int kind);
    ~TBRQTest3DDeviceAbnahmeClass() override;

    TBRQTestImageClass* AbnahmeKontrast = nullptr; // type 11
    TBRQTestImageClass* AbnahmeHomogen = nullptr;  // type 12
};
