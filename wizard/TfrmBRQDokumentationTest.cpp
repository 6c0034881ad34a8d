#include "wizard/TfrmBRQDokumentationTest.h"

TfrmBRQDokumentationTest::TfrmBRQDokumentationTest(QWidget* owner)
    : TStandInTestPage(owner)
{
}
