#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QString>

#include <cstdint>

class DicomTagList;

// The patient data of a patient page on its way into and out of the image's
// DICOM tags, free of widgets.
namespace PatientTags {

// Typed text made fit for a DICOM text value: "\" (the value separator)
// becomes "/", control characters become blanks.
QString CleanDicomText(const QString& text);

// Splits a person name at the first "^"; further "^" are dropped. Without
// "^" the family name is the whole name and the given name stays as it was;
// an empty name changes nothing.
void SplitDicomName(const QString& name, QString& family, QString& given);

// Full years between birthday and today from their "yyyymmdd" numbers; 0
// without a birthday, negative for a birthday more than a year ahead.
int PatientAge(TDateTime birthday, TDateTime today);
// The caption of the birthday field: the age part only for an age above 0.
QString BirthdayCaption(int age, bool required);

// The tooth text of a code sequence tag: each item's code value converted
// and joined with ";". Without the tag the top-level code value counts; a
// tag that is no sequence gives nothing.
QString ReadTooth(const DicomTagList& tags, std::uint16_t group, std::uint16_t element);

// What a 2D patient page writes into the image it stores.
struct Values {
    QString patientId;
    TDateTime birthday = 0; // 0: no birthday, the element is written empty
    QString indication;
    bool toothShown = false; // the tooth field is part of the page
    QString tooth;
};

// Sets the character set to UTF-8 (texts already present are re-encoded),
// the patient ID, birth date and reason for the procedure as typed (empty
// values replace the source's), anonymises the name, and with a shown tooth
// field the laterality of a bitewing and the anatomic structure sequence.
// False when an element could not be set; the caller must not store then.
// Texts the source's set cannot decode are removed (and logged by tag) first;
// when the move to UTF-8 still fails, `reason` says so.
bool Write(DicomTagList& tags, const Values& values, QString* reason = nullptr);

} // namespace PatientTags
