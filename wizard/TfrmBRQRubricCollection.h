#pragma once

#include "wizard/TfrmBRQTestCollectionSub.h"

#include <QString>

#include <vector>

class TBRQTestClass;
class TfrmBRQTestSub;

// Caption and sheet name of one tab of a rubric.
struct RubricTab {
    QString Caption;
    QString Name;
    bool operator==(const RubricTab&) const = default;
};

// What the three rubric containers share: the fixed tab list of a full build
// per device kind, one tab per open defect in a defect build, and a page kind
// per test type. A page kind registered in DefaultPageFactory wins (tests
// record through it); a null answer from it falls back to the rubric's own kind.
class TfrmBRQRubricCollection : public TfrmBRQTestCollectionSub {
    Q_OBJECT
public:
    explicit TfrmBRQRubricCollection(QWidget* owner);

    // Full build: the tab list of the device kind, page i on tab i, tab 0 active.
    void BuildPages() override;
    // Defect build: a tab and page per item with an open, uncorrected defect.
    void BuildDefectPages() override;

    // The tabs of a full build, in the order the model creates the rubric's items.
    virtual std::vector<RubricTab> BuildTabs(bool dvt) const = 0;
    // The tab of one test type; empty for a type outside this rubric.
    virtual RubricTab TabForType(int type) const = 0;
    // A new page of the kind that serves the type, owned by sheet.
    virtual TfrmBRQTestSub* CreatePage(int type, bool dvt, QWidget* sheet) const = 0;

    // Builds the item's page on a new tab carrying the tab of its type.
    TfrmBRQTestSub* AddTabForType(TBRQTestClass* item);

    bool IsDVTDevice() const;

protected:
    TfrmBRQTestSub* AddPageOnTab(TBRQTestClass* item, const RubricTab& tab);
};
