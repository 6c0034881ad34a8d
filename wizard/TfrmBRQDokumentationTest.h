#pragma once

#include "wizard/TStandInTestPage.h"

// The page of one document item: the reports kept as PDF.
class TfrmBRQDokumentationTest : public TStandInTestPage {
    Q_OBJECT
public:
    explicit TfrmBRQDokumentationTest(QWidget* owner);
};
