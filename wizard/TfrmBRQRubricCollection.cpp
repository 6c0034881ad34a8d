/*
 * Builds the pages of a rubric on tabs that carry the rubric's own captions, either for the
 * complete item list or just for the open defects. Both builds end in AddPageOnTab, which lets the
 * base create tab and page and then renames them. The page widget comes from the factory set in
 * the constructor, which asks the derived class when no registered factory delivers one.
 */
#include "wizard/TfrmBRQRubricCollection.h"

#include "foundation/core/SharedConstants.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestRubrikSubClass.h"
#include "wizard/TfrmBRQTestSub.h"

TfrmBRQRubricCollection::TfrmBRQRubricCollection(QWidget* owner)
    : TfrmBRQTestCollectionSub(owner)
{
    // The lambda runs when a page is built, not here, so the pure virtual CreatePage and the
    // rubric's device are first needed once the object is complete.
    Factory = [this](TBRQTestClass* item, QWidget* sheet) -> TfrmBRQTestSub* {
        if (const PageFactory& registered = DefaultPageFactory())
            if (TfrmBRQTestSub* page = registered(item, sheet))
                return page;
        return CreatePage(item->TestType, IsDVTDevice(), sheet);
    };
}

bool TfrmBRQRubricCollection::IsDVTDevice() const
{
    // Without a rubric or an owning device the answer is false, which selects the tab list without
    // volumes.
    return Rubric() && Rubric()->OwnerDevice && Rubric()->OwnerDevice->IsDVT();
}

TfrmBRQTestSub* TfrmBRQRubricCollection::AddPageOnTab(TBRQTestClass* item, const RubricTab& tab)
{
    // The base lists a page only together with its own new tab; that tab gets
    // the rubric's caption and sheet name.
    TfrmBRQTestSub* page = AddPage(item);
    if (!Tabs.empty())
        Tabs.back().Caption = tab.Caption;
    if (QWidget* sheet = page->parentWidget())
        sheet->setObjectName(tab.Name);
    return page;
}

TfrmBRQTestSub* TfrmBRQRubricCollection::AddTabForType(TBRQTestClass* item)
{
    return AddPageOnTab(item, TabForType(item->TestType));
}

void TfrmBRQRubricCollection::BuildPages()
{
    if (!Rubric())
        return;
    const std::vector<RubricTab> tabs = BuildTabs(IsDVTDevice());
    for (int i = 0; i < int(Rubric()->Items.size()); ++i) {
        TBRQTestClass* item = Rubric()->Items.at(i);
        // The model fixes the items per device kind; an item beyond the list keeps its own caption.
        if (i < int(tabs.size()))
            AddPageOnTab(item, tabs[size_t(i)]);
        else
            AddPageOnTab(item, RubricTab{item->GetCaption(), QString()});
    }
    if (!Tabs.empty())
        SetActiveSheetIndex(0);
}

void TfrmBRQRubricCollection::BuildDefectPages()
{
    if (!Rubric())
        return;
    for (TBRQTestClass* item : std::as_const(Rubric()->Items))
        if (item->Mangel.status == dfDefectFound && item->Mangel.corrected_by_praxis != dfCorrectedUploaded)
            AddTabForType(item);
    if (!Tabs.empty())
        SetActiveSheetIndex(0);
}
