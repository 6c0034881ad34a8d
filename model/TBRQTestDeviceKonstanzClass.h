#pragma once

#include "model/TBRQTestRubrikSubClass.h"

class TBRQDokuTestClass;

// Constancy rubric base: creates the three constancy reports; the derived
// rubric lists them between its images.
class TBRQTestDeviceKonstanzClass : public TBRQTestRubrikSubClass {
public:
    TBRQTestDeviceKonstanzClass(TBRQTestDeviceClass* owner, int kind);
    ~TBRQTestDeviceKonstanzClass() override;

    TBRQDokuTestClass* KonstanzReport1 = nullptr; // type 3
    TBRQDokuTestClass* KonstanzReport2 = nullptr; // type 4
    TBRQDokuTestClass* KonstanzReport3 = nullptr; // type 5
};
