#pragma once

#include <QString>

// Tooth and region texts as the patient pages show them, and the SNOMED code
// values that the stored DICOM image carries in its anatomic structure.
namespace ToothCodes {

// The code to write for a tooth text (upper case); empty when the text names
// no tooth or region.
QString ToothToSnomed(const QString& tooth);
// The tooth text of a code (any case) with the image laterality ("L", "R" or
// empty); empty for an unknown code.
QString SnomedToTooth(const QString& code, const QString& laterality);

} // namespace ToothCodes
