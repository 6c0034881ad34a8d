#pragma once

#include "imaging/io/DicomTagList.h"

#include <QString>

#include <QStringList>

#include <cstdint>
#include <functional>

// Value representations in the order the anonymiser's length table uses.
enum TIEDicomTagType {
    dvAE, dvAS, dvAT, dvCS, dvDA, dvDS, dvDT, dvFD, dvFL, dvIS, dvLO, dvLT, dvOB, dvOF, dvOW,
    dvPN, dvSH, dvSL, dvSQ, dvSS, dvST, dvTM, dvUI, dvUL, dvUN, dvUR, dvUS, dvUT, dvUSorSS, dvUnknown,
};

// Removes the patient's name from DICOM data: Patient's Name (0010,0010) and
// (0010,EE97) become "Anonymous^Anonymous" and Patient Identity Removed
// (0012,0062) "YES". Nothing else is replaced or removed.
class TDICOMToolsClass {
public:
    TDICOMToolsClass() = default;
    virtual ~TDICOMToolsClass() = default;

    static QString JoinPersonName(const QString& family, const QString& given);
    // Characters per value that the VR allows; 0 for no limit.
    static int GetVRMaxLength(TIEDicomTagType vr);
    // The value cut to GetVRMaxLength × (number of "\" + 1) characters,
    // counted as code points and never cut inside one.
    static QString LimitValue(TIEDicomTagType vr, const QString& value);

    // Writes the limited value; nothing (false) for a missing list or an empty value.
    bool SetTagLimited(DicomTagList* tags, std::uint16_t group, std::uint16_t element, bool replaceIfExists,
                       TIEDicomTagType vr, const QString& value) const;
    // The three anonymous values, each replaced or created. False when one
    // could not be set.
    bool AnonymizeTags(DicomTagList* tags) const;
    // Anonymises the file in place: the copy is made and read back by the
    // decoder helper, written to the staging area, synced and renamed over it
    // with mode 0600. On any failure the file stays byte for
    // byte as it was and the answer is false.
    bool AnonymizeDICOMFile(const QString& path) const;
    // The same for many files, with one flush per filesystem for all of them
    // instead of one per file: every copy is made and checked, written to the
    // staging area, all are synced together, then renamed. `proceed` runs after each file is
    // prepared (with the number prepared so far); false stops. False at the
    // first failure or stop: files not yet renamed stay byte for byte as they
    // were, earlier ones are anonymised.
    bool AnonymizeDICOMFiles(const QStringList& paths, const std::function<bool(int prepared)>& proceed = {}) const;
};
