/*
 * Checks one stored image against the documents it depends on and reduces the result to a single
 * state. Check returns at the first failed dependency, so a problem with a related document or
 * date is reported before a missing image. Related files are found by type through LocateRelated,
 * and their dates come from the side files beside them; dates are compared by calendar day, so the
 * time of day has no effect on the rules.
 */
#include "model/TBRQTestImageClass.h"

#include "foundation/core/SharedConstants.h"
#include "model/SidecarJson.h"
#include "model/TestCheckScope.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QFileInfo>

TBRQTestImageClass::TBRQTestImageClass(TBRQTestRubrikSubClass* owner, int testType, const QString& description)
    : TBRQTestClass(owner, testType, description)
{
}

TBRQTestImageClass::~TBRQTestImageClass() = default;

// Links each constancy image type to the report covering it, so types 13 and 14 share the report
// of type 8; 0 means the type has no report.
int TBRQTestImageClass::GetReportType(int type)
{
    switch (type) {
    case 8: case 13: case 14: return ttKonstanzReport1;
    case 9: case 15: case 16: return ttKonstanzReport2;
    case 10: case 17: case 18: return ttKonstanzReport3;
    default: return 0;
    }
}

QString TBRQTestImageClass::LocateRelated(int type) const
{
    QString path = GetTestFilePath(type, false);
    if (!path.isEmpty() && TestCheckScope::IsFile(path))
        return path;
    // A corrected item may rely on documents that were only sent with the first
    // submission; that holds for a confirmed correction as much as for an open one.
    if (Mangel.status == dfDefectFound || Mangel.status == dfCorrectionConfirmed) {
        path = GetTestFilePath(type, true);
        if (!path.isEmpty() && TestCheckScope::IsFile(path))
            return path;
    }
    return QString();
}

TDateTime TBRQTestImageClass::RelatedDate(const QString& storedFilePath)
{
    TDateTime date = 0;
    QString source;
    if (!ReadSidecarJson(SidecarPath(storedFilePath), date, source))
        return 0;
    return date;
}

bool TBRQTestImageClass::Check()
{
    const TestCheckScope scope;
    if (const TBRQZyklusDeviceEntryClass* entry = Entry()) {
        // An exempt rubric passes without touching State, so the last state stays visible.
        if (IsKonstanzRubrikType() && !entry->IsKonstanzRequired())
            return true;
        if (IsAbnahmeRubrikType() && !entry->IsAbnahmeRequired())
            return true;
    }

    if (MissingImage) {
        if (MissingReason.isEmpty()) {
            SetState(tsMissingReason);
            return false;
        }
        SetState(tsPassed);
        return true;
    }

    SetState(tsPassed);
    CheckTestDate();

    if (TestType == ttUraufnahme || TestType == ttAbnahmeKontrast || TestType == ttAbnahmeHomogen) {
        const QString document = LocateRelated(ttAbnahmeXray);
        if (document.isEmpty()) {
            SetState(tsAbnahmeDocumentMissing);
            return false;
        }
        const TDateTime documentDate = RelatedDate(document);
        // Seven calendar days are still accepted. From eight on, an image later than the document
        // gives tsAbnahmeDocBeforeReference, the other order tsAbnahmeDocTooFar.
        if (WholeDaysApart(documentDate, Date) > 7) {
            SetState(Date > documentDate ? tsAbnahmeDocBeforeReference : tsAbnahmeDocTooFar);
            return false;
        }
    }

    if (IsKonstanzImageType()) {
        const TBRQTestDeviceClass* device = TestDevice();
        const int referenceType = device && device->IsDVT() ? ttAbnahmeKontrast : ttUraufnahme;
        const QString reference = LocateRelated(referenceType);
        if (reference.isEmpty()) {
            // Without a required acceptance rubric the wizard offers no page for
            // the reference: only a reference that is there is checked.
            if (IsReferenceRequired()) {
                SetState(tsReferenceImageMissing);
                return false;
            }
        } else if (DayNumber(RelatedDate(reference)) > DayNumber(Date)) {
            SetState(tsKonstanzBeforeReference);
            return false;
        }
        const QString report = LocateRelated(GetReportType(TestType));
        if (report.isEmpty()) {
            SetState(tsDocumentMissing);
            return false;
        }
        // Together with the reference test this demands reference day <= image day <= report day:
        // for an image of 10 May a report of the same day passes, one of 9 May does not. An
        // unreadable report date is 0 and fails as well.
        if (DayNumber(RelatedDate(report)) < DayNumber(Date)) {
            SetState(tsKonstanzDocBeforeImage);
            return false;
        }
        // The page refuses a day a sibling constancy image already holds; so
        // must the device state and the summary.
        if (const int used = SiblingDateState(); used != tsPassed) {
            SetState(used);
            return false;
        }
    }

    if (!StoredItemExists()) {
        SetState(Date != 0 ? tsImageMissing : tsNotDone);
        return false;
    }

    // Decides the final state; the three-month hint is shown but still counts as passed.
    CheckTestDate();
    return State == tsPassed || State == tsOlderThan3MonthsHint;
}

bool TBRQTestImageClass::IsReferenceRequired() const
{
    const TBRQZyklusDeviceEntryClass* entry = Entry();
    // Without an entry the stricter answer applies.
    return !entry || entry->IsAbnahmeRequired();
}

int TBRQTestImageClass::SiblingDateState() const
{
    if (!IsKonstanzImageType() || Date == 0)
        return tsPassed;
    _BRQ_FILE_TIME_STAMP first;
    _BRQ_FILE_TIME_STAMP second;
    GetSiblingStamps(first, second, false);
    // A sibling without a date is skipped; the first one on the same day decides which state is
    // returned.
    for (const _BRQ_FILE_TIME_STAMP* sibling : {&first, &second})
        if (sibling->date > 0 && DayNumber(sibling->date) == DayNumber(Date))
            return DateUsedState(sibling->testtyp);
    return tsPassed;
}
