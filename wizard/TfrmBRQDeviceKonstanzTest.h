#pragma once

#include "wizard/TStandInTestPage.h"

// The page of one image item of the acceptance or constancy rubric.
class TfrmBRQDeviceKonstanzTest : public TStandInTestPage {
    Q_OBJECT
public:
    explicit TfrmBRQDeviceKonstanzTest(QWidget* owner);
};
