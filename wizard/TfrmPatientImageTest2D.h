#pragma once

#include "wizard/TStandInTestPage.h"

// The page of one 2D patient image.
class TfrmPatientImageTest2D : public TStandInTestPage {
    Q_OBJECT
public:
    explicit TfrmPatientImageTest2D(QWidget* owner);
};
