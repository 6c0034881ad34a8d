#include "wizard/TfrmPatientImageTest3D.h"

TfrmPatientImageTest3D::TfrmPatientImageTest3D(QWidget* owner)
    : TStandInTestPage(owner)
{
}
