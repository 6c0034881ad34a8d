/*
 * Builds the patient-image checklist of a device and switches it as a whole into or out of the
 * missing-images mode. The typed arrays give access by slot, while Items holds the same pointers
 * and is what the base class checks, counts and deletes.
 */
#include "model/TBRQTestPatientImagesClass.h"

#include "model/TBRQTestDeviceClass.h"
#include "model/TBRQTestPatientImageClass.h"

TBRQTestPatientImagesClass::TBRQTestPatientImagesClass(TBRQTestDeviceClass* owner, int kind)
    : TBRQTestRubrikSubClass(owner, kind)
{
    const bool volumeDevice = owner && owner->IsDVT();
    QString patientText = QStringLiteral("Patientenaufnahme aus den letzten 3 Monaten.\nMit der rechtfertigenden Indikation");
    if (owner && owner->IsIntraoralDevice())
        patientText += QStringLiteral(",\nder entsprechenden Zahnangabe");
    patientText += QStringLiteral(" und dem Aufnahmedatum.");
    const QString guidelineText = QStringLiteral(
        "Nach der S2K Leitlinie für die dentale Volumentomographie werden im Allgemeinen dann DVT angefertigt, "
        "wenn die 2D Bildgebung nicht aussagekräftig genug ist.");

    for (int i = 0; i < 4; ++i) {
        PatientImages[size_t(i)] = Create<TBRQTestPatientImageClass>(
            ttPatient1 + i, QString::number(i + 1) + QStringLiteral(". ") + patientText);
        if (volumeDevice)
            GuidelineImages[size_t(i)] = Create<TBRQTestPatientImageClass>(ttS2K2D1 + i, guidelineText);
    }
    // An item left out of Items would be neither checked nor deleted. A volume device gets eight
    // entries (guideline 1, patient 1, guideline 2, and so on), other devices four.
    for (int i = 0; i < 4; ++i) {
        if (GuidelineImages[size_t(i)])
            Items.append(GuidelineImages[size_t(i)]);
        Items.append(PatientImages[size_t(i)]);
    }
}

TBRQTestPatientImagesClass::~TBRQTestPatientImagesClass() = default;

void TBRQTestPatientImagesClass::SetMissingImagesMode(bool on)
{
    // The reason is looked at only when the mode really changes, so MissingImagesReason has to be
    // set before this call.
    if (on == MissingImagesMode)
        return;
    MissingImagesMode = on;
    int state = tsNotDone;
    if (on)
        state = MissingImagesReason.isEmpty() ? tsMissingReason : tsPassed;
    for (TBRQTestClass* item : Items)
        item->SetState(state);
}
