#pragma once

#include "foundation/core/DateTimeUtils.h"

#include <QImage>
#include <QString>

// What a test page finds out about an imported file, free of widgets so the
// rules can be checked on their own.
namespace TestPageChecks {

// Same picture: a SOP Instance UID on B decides alone when A carries one too;
// otherwise the gray values of the common area must agree to 99.5 %, and a
// UID on B then still needs the same UID on A.
bool IsSameImage(const QImage& a, const QString& uidA, const QImage& b, const QString& uidB);
// 1 - mean absolute gray difference / 255 over the common area (integer gray formula).
double Similarity(const QImage& a, const QImage& b);

// Any three-channel image whose average red, green and blue are not all equal.
bool IsColourImage(const QImage& image);

// Reads the DICOM header only (through the decoder helper: call it on a
// worker). True for more than three frames; from two frames on the study
// date (else acquisition date) goes to date.
bool IsVolumeFile(const QString& path, TDateTime& date);

// "yyyymmddhhnnss" + milliseconds, parts missing or not numbers count 0;
// 0 for no valid date-time.
TDateTime ParseCompactDateTime(const QString& text);

// "d.M.yyyy" with a four-digit year; 0 for anything else.
TDateTime ParseEnteredDate(const QString& text);
QString FormatShortDate(TDateTime date);

// The creation date of a PDF; 0 when it has none, cannot be read or is
// larger than 64 MiB. Asks the decoder helper: call it on a worker.
TDateTime PdfCreationDate(const QString& path);

// The date a file offers: for DICOM nothing here (0), for a PDF its creation
// date, for a picture its EXIF DateTimeOriginal; otherwise the earlier of the
// file's last-write and birth times (local), the one that exists when the
// other cannot be read. Reads the file (and may ask the decoder helper): call
// it on a worker.
TDateTime DetectFileDate(const QString& path);

// The help note for a state: which field it belongs to, title and text.
struct ResultHint {
    enum Anchor { None, ImageArea, DateField, PatientCallback };
    Anchor anchor = None;
    QString title;
    QString text;
};
ResultHint HintForState(int state, int testType);

} // namespace TestPageChecks
