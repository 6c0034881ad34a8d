#pragma once

#include <QString>

#include <functional>

// The rules of the volume page, free of widgets: field of view and dose,
// the indication rows, and the order in which the page's state and its
// commit look at them. Nothing here asks, shows or focuses anything.
namespace Patient3DChecks {

// Millimetres and mGy·cm²: a side of at most 50 mm makes a field of view
// small, a side above 50 mm large (it can be both); the note lifts the limit.
constexpr int SmallSideMm = 50;
constexpr double SmallFieldDoseLimit = 500;
constexpr double LargeFieldDoseLimit = 1000;

// The texts of the volume fields as typed.
struct VolumeFields {
    QString width;  // edVolumeX
    QString height; // edVolumeY
    QString dose;   // edDosis, "." or "," as decimal separator
    QString note;   // edNotiz, the justification
};

// 1, or 35 (dose not a positive number), 32 / 33 (width / height not a
// positive whole number), 36 (above 500 on a small field without note),
// 37 (above 1000 on a large field without note). The 500 rule comes first.
int CheckVolumeAndDose(const VolumeFields& fields);

// One indication row: the box (empty: none), the edit that must hold text,
// the message and the edit to focus.
struct IndicationRule {
    QString box;
    QString edit;
    QString message;
};

// Looks a check box's state or an edit's text up by name.
using BoxChecked = std::function<bool(const QString& box)>;
using EditText = std::function<QString(const QString& edit)>;

// The first failing row, or null when every row passes.
const IndicationRule* FirstIndicationFailure(const BoxChecked& checked, const EditText& text);

// What the page's state and commit read besides the edits above.
struct PageState {
    bool missingMode = false;
    QString reason;       // edMissingImage
    int imageState = 1;   // the image page's own state (slice, date, age)
    VolumeFields volume;
    QString patientId;
    bool hasBirthday = false;
};

// The page's state code: 23 / 1 in missing mode; the image state; 30, 31,
// 34 for empty fields; CheckVolumeAndDose; 26; 24; 27; else 1.
int Validate(const PageState& page, const BoxChecked& checked, const EditText& text);

// The first check of the commit table that fails: its state and message;
// state 1 when all pass (the indication rows follow separately).
struct CommitFailure {
    int state = 1;
    QString message;
    QString focus; // the edit to go to
};
// tooOld: the image is more than 180 days old, or has no date.
CommitFailure FirstCommitFailure(const PageState& page, bool tooOld);

// Whole millimetres of a field (0 when not a number).
int ParseSide(const QString& text);

} // namespace Patient3DChecks
