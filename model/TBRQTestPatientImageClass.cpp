/*
 * Adds the patient data of one image to the inherited image check. The side file beside the stored
 * image is the source: ReadSidecar copies it into the fields, CheckPatientData turns the first gap
 * it meets into a state, and RecheckPatientData starts both, also as the OnChange callback. Check
 * runs this before the inherited rules, which need the date and the missing-image flag, and again
 * after them, so the patient data has the last word on the state.
 */
#include "model/TBRQTestPatientImageClass.h"

#include "foundation/core/JsonAccessors.h"
#include "model/SidecarJson.h"
#include "model/TestCheckScope.h"
#include "model/TBRQIndikationClass.h"
#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQZyklusDeviceEntryClass.h"

#include <QFileInfo>

TBRQTestPatientImageClass::TBRQTestPatientImageClass(TBRQTestRubrikSubClass* owner, int testType,
                                                     const QString& description)
    : TBRQTestImageClass(owner, testType, description)
{
    // This order is also the display order in GetIndicationsText, and the first kind, 1, becomes
    // the free-text indication.
    for (int kind : {1, 2, 3, 4, 5, 6, 11, 12, 7, 8, 9, 10})
        Indications.append(new TBRQIndikationClass(kind));
    FreeIndication = Indications.first();
    OnChange = [this] { RecheckPatientData(); };
}

TBRQTestPatientImageClass::~TBRQTestPatientImageClass()
{
    // The callback walks Indications, so it is cut off before they are deleted.
    OnChange = nullptr;
    qDeleteAll(Indications);
    Indications.clear();
}

TBRQIndikationClass* TBRQTestPatientImageClass::Indication(int kind) const
{
    for (TBRQIndikationClass* indication : Indications) {
        if (indication->typ == kind)
            return indication;
    }
    return nullptr;
}

bool TBRQTestPatientImageClass::Check()
{
    const TestCheckScope scope;
    if (const TBRQZyklusDeviceEntryClass* entry = Entry()) {
        if (!entry->IsPatientImagesRequired())
            return true;
    }
    RecheckPatientData();
    if (!TBRQTestImageClass::Check())
        return false;
    SetState(tsPassed);
    RecheckPatientData();
    return State == tsPassed;
}

void TBRQTestPatientImageClass::RecheckPatientData()
{
    if (FilePath.isEmpty()) {
        for (TBRQIndikationClass* indication : Indications)
            indication->Reset();
        SetState(tsNotDone);
        return;
    }
    CheckPatientData(SidecarPath(FilePath));
}

void TBRQTestPatientImageClass::CheckPatientData(const QString& sidecarPath)
{
    for (TBRQIndikationClass* indication : Indications)
        indication->Reset();
    if (!TestCheckScope::IsFile(sidecarPath) || !ReadSidecar(sidecarPath)) {
        SetState(tsNotDone);
        return;
    }
    // A declared missing image needs only a reason; no patient data, tooth or dose is asked for.
    if (MissingImage) {
        SetState(MissingReason.isEmpty() ? tsMissingReason : tsPassed);
        return;
    }
    const bool volume = IsVolumeItem();
    if (volume && Birthday == 0) {
        SetState(tsInvalidBirthday);
        return;
    }
    if (PatientId.isEmpty()) {
        SetState(tsPatientIdMissing);
        return;
    }
    if (!IsAnyIndicationGiven()) {
        SetState(tsIndicationMissing);
        return;
    }
    if (Zahnnr.isEmpty() && IsIntraoralDevice()) {
        SetState(tsToothMissing);
        return;
    }
    if (volume) {
        if (Dosis.isEmpty()) {
            SetState(tsDoseMissing);
            return;
        }
        // A dose must be a positive plain decimal number; nan, inf or a
        // negative value would otherwise slip past both limits.
        if (!(GetDoseValue() > 0)) {
            SetState(tsDoseInvalid);
            return;
        }
        if (VolumeWidth <= 0) {
            SetState(tsVolumeWidthMissing);
            return;
        }
        if (VolumeHeight <= 0) {
            SetState(tsVolumeHeightMissing);
            return;
        }
        // CheckDose comes last because its limits assume a positive dose and known sizes; a width
        // of 0 would count as small.
        const int dose = CheckDose();
        if (dose != tsPassed) {
            SetState(dose);
            return;
        }
    }
    SetState(tsPassed);
}

bool TBRQTestPatientImageClass::ReadSidecar(const QString& sidecarPath)
{
    // Held for the whole method, because root is a bare pointer to this object.
    const std::shared_ptr<const JsonValue> object = SidecarJson::Load(sidecarPath);
    if (!object)
        return false;
    const JsonValue* root = object.get();

    SetDate(GetJsonDateTime(root, QStringLiteral("imagedate")));
    SourceFileName = GetJsonString(root, QStringLiteral("importsourcefilename"));

    if (const JsonValue* missing = FindJsonPair(root, QStringLiteral("missing_image"))) {
        // Any number other than 0 counts as missing; an absent value counts as present.
        MissingImage = GetJsonInt(missing, QStringLiteral("missing"), 0) != 0;
        MissingReason = GetJsonString(missing, QStringLiteral("reason"));
    }
    if (const JsonValue* patient = FindJsonPair(root, QStringLiteral("patient"))) {
        Birthday = GetJsonDateTime(patient, QStringLiteral("gebdate"));
        // The caret is written even when both names are empty, so the name then reads "^" and is
        // not empty.
        PatientName = GetJsonString(patient, QStringLiteral("nachname")) + QLatin1Char('^')
            + GetJsonString(patient, QStringLiteral("vorname"));
        PatientId = GetJsonString(patient, QStringLiteral("patientid"));
    }
    if (const JsonValue* imageinfo = FindJsonPair(root, QStringLiteral("imageinfo"))) {
        Note = GetJsonString(imageinfo, QStringLiteral("note"));
        Zahnnr = GetJsonString(imageinfo, QStringLiteral("zahnnr"));
        for (TBRQIndikationClass* indication : Indications)
            indication->ReadFromJSON(imageinfo);
        Dosis = GetJsonString(imageinfo, QStringLiteral("dosis"));
        Bohrschablone = GetJsonString(imageinfo, QStringLiteral("bohrschablone"));
        if (const JsonValue* volume = FindJsonPair(imageinfo, QStringLiteral("volume"))) {
            // An absent size becomes 0, which CheckPatientData reports as missing.
            VolumeWidth = GetJsonInt(volume, QStringLiteral("x"), 0);
            VolumeHeight = GetJsonInt(volume, QStringLiteral("y"), 0);
        }
    }
    return true;
}

int TBRQTestPatientImageClass::CheckDose() const
{
    const double dose = GetDoseValue();
    const int w = VolumeWidth;
    const int h = VolumeHeight;
    // One side of at most 50 is enough for the lower limit: 40 by 80 with a dose of 600 gives
    // tsDoseAbove500, while 80 by 80 passes up to and including 1000. Exactly 500 is still
    // accepted. A note, whatever its text, lifts both limits.
    if ((w <= 50 || h <= 50) && dose > 500 && Note.isEmpty())
        return tsDoseAbove500;
    if ((w > 50 || h > 50) && dose > 1000 && Note.isEmpty())
        return tsDoseAbove1000;
    return tsPassed;
}

double TBRQTestPatientImageClass::GetDoseValue() const
{
    // Text that cannot be read as a number yields 0, which the positive-dose test rejects.
    return ParseDecimalText(Dosis, 0);
}

bool TBRQTestPatientImageClass::IsAnyIndicationGiven() const
{
    // Free text alone is enough, even when the indication itself is not marked as set.
    if (FreeIndication && !FreeIndication->inditext.isEmpty())
        return true;
    for (const TBRQIndikationClass* indication : Indications) {
        if (indication->isset)
            return true;
    }
    return false;
}

bool TBRQTestPatientImageClass::IsIntraoralDevice() const
{
    const TBRQTestDeviceClass* device = TestDevice();
    // Without a device the answer is false, so no tooth number is demanded.
    return device && device->IsIntraoralDevice();
}

QString TBRQTestPatientImageClass::GetIndicationsText() const
{
    QStringList parts;
    for (const TBRQIndikationClass* indication : Indications) {
        if (!indication->IsGiven())
            continue;
        const QString text = indication->GetDisplayText(QStringLiteral(" "));
        // An indication with nothing to show would leave an empty "; " segment.
        if (!text.isEmpty())
            parts.append(text);
    }
    // Two given indications read "A; B", and none gives an empty string.
    return parts.join(QStringLiteral("; "));
}
