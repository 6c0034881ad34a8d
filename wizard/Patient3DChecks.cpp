/*
 * Checks the volume page's fields and turns the first failure into a state code, or into a message
 * and the edit to focus. CheckVolumeAndDose judges the numbers for both Validate and
 * FirstCommitFailure, which differ in the order of their checks and in what they cover. Widgets
 * are reached only through the two lookup callbacks, whose names must match the strings in the
 * tables. State 1 means passed throughout.
 */
#include "wizard/Patient3DChecks.h"

#include "model/TBRQTestClass.h"

#include <cmath>

namespace Patient3DChecks {

namespace {

// The order decides which message appears, since the first failing row wins. The table is static,
// so callers may keep the returned pointer and must not delete it.
const IndicationRule kRows[] = {
    { QStringLiteral("cbWachstum"), QStringLiteral("edWachstum"),
      QStringLiteral("Bitte geben Sie die Regio der Wachstumsstörung an.") },
    { QStringLiteral("cbUnfall"), QStringLiteral("edUnfall"), QStringLiteral("Bitte geben Sie die Regio des Unfalls an.") },
    { QStringLiteral("cbRaum"), QStringLiteral("edRaum"),
      QStringLiteral("Bitte geben Sie die Regio des raumfordernden Prozesses an.") },
    { QStringLiteral("cbChiru"), QStringLiteral("edChirRegio"),
      QStringLiteral("Bitte geben Sie die Regio des chirurgischen Eingriffs an.") },
    // Not tied to the box: a regio without the kind of surgery fails too.
    { QString(), QStringLiteral("edChiruArt"), QStringLiteral("Bitte geben Sie die Art des chirurgischen Eingriffs an.") },
    { QStringLiteral("cbImplant"), QStringLiteral("edImplantRegio"),
      QStringLiteral("Bitte geben Sie die Regio der Implantation an.") },
    { QStringLiteral("cbBohrschablone"), QStringLiteral("edBohrschablone"),
      QStringLiteral("Bitte geben Sie die verwendete Bohrschablone an.") },
};

const IndicationRule kNoIndication {
    QString(), QStringLiteral("edIndikation"),
    QStringLiteral("Bitte geben Sie eine Indikation an.\nWenn die zutreffende Indikation nicht in der Liste aufgeführt "
                   "wird, geben Sie diese bitte im Feld 'andere Indikation' ein.")
};

// The edits that count as an indication; the drilling template does not.
const char* const kIndicationEdits[] = { "edWachstum", "edUnfall", "edRaum", "edChirRegio", "edImplantRegio",
                                         "edIndikation" };

double ParseDose(const QString& text)
{
    return TBRQTestClass::ParseDecimalText(text, 0);
}

} // namespace

// Surrounding blanks are ignored: " 80 " gives 80, while "80.5" and an empty text give 0. A
// negative number comes back as it is, so callers test for <= 0.
int ParseSide(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

int CheckVolumeAndDose(const VolumeFields& fields)
{
    const double dose = ParseDose(fields.dose);
    // As the stored check: zero, negative and non-finite doses are invalid.
    if (!(dose > 0) || !std::isfinite(dose))
        return 35;
    const int width = ParseSide(fields.width);
    if (width <= 0)
        return 32;
    const int height = ParseSide(fields.height);
    if (height <= 0)
        return 33;
    // The note is not trimmed, so a single blank already counts as a justification.
    const bool noted = !fields.note.isEmpty();
    // One short side is enough: 40 x 80 with dose 600 and no note gives 36, while 80 x 80 with 600
    // passes. Exactly 500 is still allowed.
    if ((width <= SmallSideMm || height <= SmallSideMm) && dose > SmallFieldDoseLimit && !noted)
        return 36;
    // Without a note, a field with a short side has already returned 36 above 500, so 37 comes up
    // only when both sides exceed 50: 80 x 80 with 1200.
    if ((width > SmallSideMm || height > SmallSideMm) && dose > LargeFieldDoseLimit && !noted)
        return 37;
    return 1;
}

const IndicationRule* FirstIndicationFailure(const BoxChecked& checked, const EditText& text)
{
    for (const IndicationRule& rule : kRows) {
        // The row without a box applies as soon as edChirRegio holds text. With cbChiru checked
        // and both edits empty, the regio row fails first; once the regio is filled in, the kind
        // of surgery is asked for.
        const bool applies = rule.box.isEmpty() ? !text(QStringLiteral("edChirRegio")).isEmpty() : checked(rule.box);
        if (applies && text(rule.edit).isEmpty())
            return &rule;
    }
    // Reached only when no row failed. Text counts here even if its box is unchecked; a filled
    // edBohrschablone or edChiruArt alone still ends in kNoIndication.
    for (const char* edit : kIndicationEdits) {
        if (!text(QLatin1String(edit)).isEmpty())
            return nullptr;
    }
    return &kNoIndication;
}

int Validate(const PageState& page, const BoxChecked& checked, const EditText& text)
{
    // In missing mode only the reason matters; the image state and all fields are skipped.
    if (page.missingMode)
        return page.reason.isEmpty() ? 23 : 1;
    // Also 21: a volume 101-180 days old shows that hint before any field rule.
    if (page.imageState != 1)
        return page.imageState;
    // Empty fields are caught before CheckVolumeAndDose, because an empty width parses to 0 and
    // would be reported as 32 instead of 30.
    if (page.volume.width.isEmpty())
        return 30;
    if (page.volume.height.isEmpty())
        return 31;
    if (page.volume.dose.isEmpty())
        return 34;
    const int volume = CheckVolumeAndDose(page.volume);
    if (volume != 1)
        return volume;
    if (page.patientId.isEmpty())
        return 26;
    if (!page.hasBirthday)
        return 24;
    if (FirstIndicationFailure(checked, text))
        return 27;
    return 1;
}

// Patient id and birthday come before the volume fields here, the other way round from Validate:
// with both the id and the width empty, this gives 26 and Validate 30. It reads neither
// missingMode nor imageState, so the caller has to deal with those.
CommitFailure FirstCommitFailure(const PageState& page, bool tooOld)
{
    if (tooOld)
        return { 22,
                 QStringLiteral("Die Aufnahme ist älter als 3 Monate.\nBitte prüfen Sie das Aufnahmedatum, oder "
                                "importieren Sie eine neuere Aufnahme."),
                 QStringLiteral("edDateTime") };
    if (page.patientId.isEmpty())
        return { 26, QStringLiteral("Bitte geben Sie die Patienten ID ein."), QStringLiteral("edPatID") };
    if (!page.hasBirthday)
        return { 24, QStringLiteral("Bitte geben Sie einen gültigen Geburtstag ein."), QStringLiteral("edGebTag") };
    if (page.volume.width.isEmpty())
        return { 30, QStringLiteral("Bitte geben Sie die Breite des FOV in Millimeter ein."), QStringLiteral("edVolumeX") };
    if (page.volume.height.isEmpty())
        return { 31, QStringLiteral("Bitte geben Sie die Höhe des FOV in Millimeter ein."), QStringLiteral("edVolumeY") };
    if (page.volume.dose.isEmpty())
        return { 34, QStringLiteral("Bitte geben Sie das Dosisflächenprodukt in mGycm² ein."), QStringLiteral("edDosis") };
    switch (CheckVolumeAndDose(page.volume)) {
    case 32:
        return { 32, QStringLiteral("Bitte geben Sie eine gültige Breite des FOV in Millimeter ein."),
                 QStringLiteral("edVolumeX") };
    case 33:
        return { 33, QStringLiteral("Bitte geben Sie eine gültige Höhe des FOV in Millimeter ein."),
                 QStringLiteral("edVolumeY") };
    case 35:
        return { 35, QStringLiteral("Bitte geben Sie ein gültiges Dosisflächenprodukt in mGycm² ein."),
                 QStringLiteral("edDosis") };
    case 36:
        return { 36,
                 QStringLiteral("Bitte geben Sie eine Begründung für die Überschreitung des Dosisreferenzwertes von "
                                "500 mGycm² ein."),
                 QStringLiteral("edNotiz") };
    case 37:
        return { 37,
                 QStringLiteral("Bitte geben Sie eine Begründung für die Überschreitung des Dosisreferenzwertes von "
                                "1000 mGycm² ein."),
                 QStringLiteral("edNotiz") };
    // Only 1 gets here, and the default CommitFailure carries state 1. A new code in
    // CheckVolumeAndDose needs its own case, or the commit would take it as passed.
    default:
        return {};
    }
}

} // namespace Patient3DChecks
