#include "wizard/TfrmBRQDeviceKonstanzTest.h"

TfrmBRQDeviceKonstanzTest::TfrmBRQDeviceKonstanzTest(QWidget* owner)
    : TStandInTestPage(owner)
{
}
