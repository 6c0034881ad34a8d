#pragma once

#include "model/TBRQTestRubrikSubClass.h"

#include <array>

class TBRQTestPatientImageClass;

// The patient-image rubric: four patient images, on a volume device four
// volumes each preceded by its 2D guideline image, and the rubric-wide
// missing-images mode.
class TBRQTestPatientImagesClass : public TBRQTestRubrikSubClass {
public:
    TBRQTestPatientImagesClass(TBRQTestDeviceClass* owner, int kind);
    ~TBRQTestPatientImagesClass() override;

    void SetMissingImagesMode(bool on);

    bool MissingImagesMode = false;
    std::array<TBRQTestPatientImageClass*, 4> PatientImages {};   // types 19-22
    std::array<TBRQTestPatientImageClass*, 4> GuidelineImages {}; // types 23-26, volume devices only
    QString MissingImagesReason;
    // Set once the wizard has read mode and reason back from disk for this device.
    bool MissingStateRestored = false;
};
