#pragma once

#include "wizard/TfrmBRQRubricCollection.h"

// The patient-image rubric ("Patientenaufnahmen"): four patient images, on a
// DVT device four volumes each after the 2D image taken before it. It passes
// a change of the rubric's missing-image mode on to the pages it concerns.
class TfrmBRQPatientImageTestCollection : public TfrmBRQRubricCollection {
    Q_OBJECT
public:
    explicit TfrmBRQPatientImageTestCollection(QWidget* owner);
    ~TfrmBRQPatientImageTestCollection() override;

    std::vector<RubricTab> BuildTabs(bool dvt) const override;
    RubricTab TabForType(int type) const override;
    TfrmBRQTestSub* CreatePage(int type, bool dvt, QWidget* sheet) const override;

    // The page of type changed the missing-image mode: the pages after it (and
    // their 2D images) take the rubric's mode and reason.
    void SyncMissingImageState(int type);
    // The page of the 2D image taken before the volume of type (19 -> 23 ... 22 -> 26); null otherwise.
    TfrmBRQTestSub* FindPairedS2KPage(int type) const;
};
