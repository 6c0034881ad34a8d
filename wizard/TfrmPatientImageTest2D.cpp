#include "wizard/TfrmPatientImageTest2D.h"

TfrmPatientImageTest2D::TfrmPatientImageTest2D(QWidget* owner)
    : TStandInTestPage(owner)
{
}
