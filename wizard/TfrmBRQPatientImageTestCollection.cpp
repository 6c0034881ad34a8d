/*
 * Gives the shared rubric container the tabs and page widgets of a patient-image rubric, while the
 * base class drives the building. On a DVT device a guideline 2D image precedes each volume. Both
 * groups of type numbers run consecutively, so tab numbers and pairs come from plain offsets. A
 * change on one patient page is later carried forward to the pages behind it.
 */
#include "wizard/TfrmBRQPatientImageTestCollection.h"

#include "model/TestEnums.h"
#include "wizard/PaintBox.h"
#include "wizard/TfrmBRQTestSub.h"
#include "wizard/TfrmPatientImageTest2D.h"
#include "wizard/TfrmPatientImageTest3D.h"

namespace {

RubricTab PatientTab(int n)
{
    return {QStringLiteral("%1. Patientenaufnahme").arg(n), QStringLiteral("tsPat%1").arg(n)};
}

RubricTab GuidelineTab(int n)
{
    return {QStringLiteral("%1. Primärdiagnostik").arg(n), QStringLiteral("tsS2K%1").arg(n)};
}

void Mirror(TfrmBRQTestSub* page)
{
    // A page may be absent, as in a defect build, so the lookups can hand in null.
    if (page)
        page->SyncMissingImageState();
}

} // namespace

TfrmBRQPatientImageTestCollection::TfrmBRQPatientImageTestCollection(QWidget* owner)
    : TfrmBRQRubricCollection(owner)
{
}

TfrmBRQPatientImageTestCollection::~TfrmBRQPatientImageTestCollection() = default;

std::vector<RubricTab> TfrmBRQPatientImageTestCollection::BuildTabs(bool dvt) const
{
    std::vector<RubricTab> tabs;
    for (int n = 1; n <= 4; ++n) {
        // With dvt the order is guideline 1, patient 1, guideline 2 and so on, eight tabs. It must
        // match the order of the rubric's items, since item i gets tab i.
        if (dvt) {
            tabs.push_back(GuidelineTab(n));
            tabs.push_back({QStringLiteral("%1. Patientenaufnahme").arg(n), QStringLiteral("tsPatDVT%1").arg(n)});
        } else {
            tabs.push_back(PatientTab(n));
        }
    }
    return tabs;
}

RubricTab TfrmBRQPatientImageTestCollection::TabForType(int type) const
{
    if (type >= ttPatient1 && type <= ttPatient4)
        return PatientTab(type - ttPatient1 + 1);
    if (type >= ttS2K2D1 && type <= ttS2K2D4)
        return GuidelineTab(type - ttS2K2D1 + 1);
    return {};
}

TfrmBRQTestSub* TfrmBRQPatientImageTestCollection::CreatePage(int type, bool dvt, QWidget* sheet) const
{
    if (dvt && type >= ttPatient1 && type <= ttPatient4)
        return new TfrmPatientImageTest3D(sheet);
    return new TfrmPatientImageTest2D(sheet);
}

TfrmBRQTestSub* TfrmBRQPatientImageTestCollection::FindPairedS2KPage(int type) const
{
    if (type < ttPatient1 || type > ttPatient4)
        return nullptr;
    return FindPageByType(type - ttPatient1 + ttS2K2D1);
}

void TfrmBRQPatientImageTestCollection::SyncMissingImageState(int type)
{
    if (type < ttPatient1 || type > ttPatient4)
        return;
    // For type 21 this reaches 25, then 22 and 26; the changed page itself and the earlier ones
    // are left alone.
    Mirror(FindPairedS2KPage(type));
    for (int t = type + 1; t <= ttPatient4; ++t) {
        Mirror(FindPageByType(t));
        Mirror(FindPairedS2KPage(t));
    }
    pbTabs->update();
}
