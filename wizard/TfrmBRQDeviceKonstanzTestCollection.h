#pragma once

#include "wizard/TfrmBRQRubricCollection.h"

// The constancy rubric ("Gerätekonstanz"): the three reports and the dose
// report on document pages, the constancy images on image pages.
class TfrmBRQDeviceKonstanzTestCollection : public TfrmBRQRubricCollection {
    Q_OBJECT
public:
    explicit TfrmBRQDeviceKonstanzTestCollection(QWidget* owner);
    ~TfrmBRQDeviceKonstanzTestCollection() override;

    std::vector<RubricTab> BuildTabs(bool dvt) const override;
    RubricTab TabForType(int type) const override;
    TfrmBRQTestSub* CreatePage(int type, bool dvt, QWidget* sheet) const override;
};
