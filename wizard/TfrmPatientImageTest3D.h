#pragma once

#include "wizard/TStandInTestPage.h"

// The page of one patient volume of a DVT device.
class TfrmPatientImageTest3D : public TStandInTestPage {
    Q_OBJECT
public:
    explicit TfrmPatientImageTest3D(QWidget* owner);
};
