#pragma once

#include "model/TBRQTestRubrikSubClass.h"

class TBRQDokuTestClass;

// Acceptance rubric: the monitor and the device acceptance reports.
class TBRQTestDeviceAbnahmeClass : public TBRQTestRubrikSubClass {
public:
    TBRQTestDeviceAbnahmeClass(TBRQTestDeviceClass* owner, int kind);
    ~TBRQTestDeviceAbnahmeClass() override;

    TBRQDokuTestClass* AbnahmeMonitor = nullptr; // type 2
    TBRQDokuTestClass* AbnahmeXray = nullptr;    // type 1
};
