#pragma once

#include "wizard/TfrmBRQRubricCollection.h"

// The acceptance rubric ("Geräteabnahme"): reports on document pages, the
// reference and the DVT test images on image pages.
class TfrmBRQAbnahmeTestCollection : public TfrmBRQRubricCollection {
    Q_OBJECT
public:
    explicit TfrmBRQAbnahmeTestCollection(QWidget* owner);
    ~TfrmBRQAbnahmeTestCollection() override;

    std::vector<RubricTab> BuildTabs(bool dvt) const override;
    RubricTab TabForType(int type) const override;
    TfrmBRQTestSub* CreatePage(int type, bool dvt, QWidget* sheet) const override;
};
