#pragma once

#include "model/TBRQTestClass.h"

// A PDF document of the checklist: acceptance reports, constancy reports and,
// on volume devices, the yearly aperture and dose report.
class TBRQDokuTestClass : public TBRQTestClass {
public:
    using TBRQTestClass::TBRQTestClass;
    ~TBRQDokuTestClass() override;
    bool Check() override;

    // Whether the yearly aperture and dose report is asked for yet: once the
    // acceptance report (in the regular folder) is 13 months old.
    bool IsDosisBlendenDue() const;
};
