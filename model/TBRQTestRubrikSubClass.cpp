/*
 * Implements the checklist shared by the rubrics of a device: it owns the items, derives a state
 * from their checks and answers questions about their defects. RubrikState and CountPassed run the
 * checks themselves, while the defect queries just read what the items already hold.
 */
#include "model/TBRQTestRubrikSubClass.h"

#include "foundation/core/SharedConstants.h"
#include "model/SidecarJson.h"
#include "model/TestCheckScope.h"
#include "model/TBRQTestClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

TBRQTestRubrikSubClass::TBRQTestRubrikSubClass(TBRQTestDeviceClass* owner, int kind)
    : Kind(kind)
    , OwnerDevice(owner)
{
}

TBRQTestRubrikSubClass::~TBRQTestRubrikSubClass()
{
    for (TBRQTestClass* item : Items)
        delete item;
    Items.clear();
}

int TBRQTestRubrikSubClass::RubrikState()
{
    const TestCheckScope scope;
    // An open defect on the device outranks the items: correction is reported even if all of them
    // would pass.
    if (OwnerDevice && OwnerDevice->EntryCopy && OwnerDevice->EntryCopy->HasOpenDefect())
        return dsCorrectionRequired;
    // The first failing item ends the loop, so later ones are not checked here. An empty list
    // counts as ready for upload.
    for (TBRQTestClass* item : Items) {
        if (!item->Check())
            return dsInProgress;
    }
    return dsReadyForUpload;
}

void TBRQTestRubrikSubClass::CountPassed(int& passed, int& total)
{
    const TestCheckScope scope;
    total = int(Items.size());
    passed = 0;
    for (TBRQTestClass* item : Items)
        item->Check();
    // Counting waits until all checks have run, so each State is read as the checks left it.
    for (TBRQTestClass* item : Items) {
        if (item->State == tsPassed)
            ++passed;
    }
}

TBRQTestClass* TBRQTestRubrikSubClass::FindTestByType(int type) const
{
    for (TBRQTestClass* item : Items) {
        if (item->TestType == type)
            return item;
    }
    return nullptr;
}

QString TBRQTestRubrikSubClass::RubrikName(int kind)
{
    switch (kind) {
    case rkUndef: return QStringLiteral("undef");
    case rkAbnahme2D:
    case rkAbnahme3D: return QStringLiteral("Geräteabnahme");
    case rkKonstanz2D:
    case rkKonstanz3D: return QStringLiteral("Gerätekonstanz");
    case rkPatient2D:
    case rkPatient3D: return QStringLiteral("Patientaufnahmen");
    default: return QString();
    }
}

bool TBRQTestRubrikSubClass::HasOpenDefect() const
{
    for (const TBRQTestClass* item : Items) {
        // A defect corrected but not yet uploaded is still open here, whereas AllDefectsCorrected
        // accepts it.
        if (item->Mangel.status == dfDefectFound && item->Mangel.corrected_by_praxis != dfCorrectedUploaded)
            return true;
    }
    return false;
}

bool TBRQTestRubrikSubClass::AllDefectsCorrected() const
{
    for (const TBRQTestClass* item : Items) {
        if (item->Mangel.status == dfDefectFound && item->Mangel.corrected_by_praxis != dfCorrectedUploaded
            && item->Mangel.corrected_by_praxis != dfCorrectedNotUploaded)
            return false;
    }
    return true;
}
