#pragma once

#include "model/TBRQTestDeviceKonstanzClass.h"

class TBRQDokuTestClass;
class TBRQTestImageClass;

// Constancy rubric of a volume device: per test a report, a contrast and a
// homogeneity image, then the yearly aperture and dose report.
class TBRQTest3DDeviceKonstanzClass : public TBRQTestDeviceKonstanzClass {
public:
    TBRQTest3DDeviceKonstanzClass(TBRQTestDeviceClass* owner, int kind);
    ~TBRQTest3DDeviceKonstanzClass() override;

    TBRQTestImageClass* KonstanzKontrast1 = nullptr; // type 13
    TBRQTestImageClass* KonstanzHomogen1 = nullptr;  // type 14
    TBRQTestImageClass* KonstanzKontrast2 = nullptr; // type 15
    TBRQTestImageClass* KonstanzHomogen2 = nullptr;  // type 16
    TBRQTestImageClass* KonstanzKontrast3 = nullptr; // type 17
    TBRQTestImageClass* KonstanzHomogen3 = nullptr;  // type 18
    TBRQDokuTestClass* DosisBlenden = nullptr;       // type 6
};
